// Test support for the engine's drawing, windows and files.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace tulka::engine::test {

// What a shell command writes to its standard output.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Every widget under `top`, the containers' inner ones included, `top` first.
inline std::vector<GtkWidget*> widgetsUnder(GtkWidget* top) {
  std::vector<GtkWidget*> all{top};
  for (size_t i = 0; i < all.size(); ++i)
    if (GTK_IS_CONTAINER(all[i]))
      gtk_container_forall(
          GTK_CONTAINER(all[i]), [](GtkWidget* c, gpointer d) { static_cast<std::vector<GtkWidget*>*>(d)->push_back(c); },
          &all);
  return all;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A picture of one colour (0xRRGGBB) as Base64, encoded as "png" or "jpeg".
inline std::string pictureBase64(int width, int height, uint32_t rgb, const char* type = "png") {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(p, (rgb << 8) | 0xFF);
  gchar* bytes = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(p, &bytes, &length, type, nullptr, nullptr);
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes), length);
  std::string out = text;
  g_free(text);
  g_free(bytes);
  g_object_unref(p);
  return out;
}

}  // namespace tulka::engine::test
