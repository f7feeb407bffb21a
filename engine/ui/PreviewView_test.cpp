// The preview and the designer on a real X server (Xvfb), checked by what
// the screen shows.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/ReportView.h"
#include "engine/ViewTestSupport.h"
#include "platform/text/Fonts.h"
#include "tests/XvfbFixture.h"

namespace tulka::engine {
namespace {

using tulka::test::ReadFile;
using test::writeFile;
using tulka::ui::test::pumpUntil;
using tulka::ui::test::xvfbDesktop;

std::vector<GtkWidget*> widgets(GtkWidget* top) { return test::widgetsUnder(top); }

GtkWidget* button(GtkWidget* top, const std::string& label) {
  for (GtkWidget* w : widgets(top))
    if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) && label == gtk_button_get_label(GTK_BUTTON(w)))
      return w;
  return nullptr;
}

// The text of the first label that begins with `prefix`.
std::string labelStarting(GtkWidget* top, const std::string& prefix) {
  for (GtkWidget* w : widgets(top))
    if (GTK_IS_LABEL(w)) {
      const std::string text = gtk_label_get_text(GTK_LABEL(w));
      if (text.rfind(prefix, 0) == 0) return text;
    }
  return {};
}

GtkWidget* drawingArea(GtkWidget* top) {
  for (GtkWidget* w : widgets(top))
    if (GTK_IS_DRAWING_AREA(w)) return w;
  return nullptr;
}

// What the screen shows of a widget, as 0xRRGGBB.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Shot shoot(GtkWidget* w) {
  Shot s;
  gdk_display_sync(gdk_display_get_default());
  GdkWindow* window = gtk_widget_get_window(w);
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  int x = 0, y = 0;
  if (!gtk_widget_get_has_window(w)) x = a.x, y = a.y;
  GdkPixbuf* p = window ? gdk_pixbuf_get_from_window(window, x, y, a.width, a.height) : nullptr;
  if (!p) return s;
  s.width = gdk_pixbuf_get_width(p), s.height = gdk_pixbuf_get_height(p);
  const int channels = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  for (int row = 0; row < s.height; ++row)
    for (int col = 0; col < s.width; ++col) {
      const guchar* px = gdk_pixbuf_get_pixels(p) + row * stride + col * channels;
      s.pixels.push_back((px[0] << 16) | (px[1] << 8) | px[2]);
    }
  g_object_unref(p);
  return s;
}

// A window of the given title holding an area (a GtkBox) for a view.
struct Window {
  GtkWidget* window;
  GtkWidget* area;
  explicit Window(const char* title) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_show_all(window);
  }
  ~Window() {
    if (window) gtk_widget_destroy(window);
  }
};

// A4 pages at 600 dpi, each filled with its own colour over its top half
// (0xBBGGRR as pages give colours).
ReportDocument colouredPages(std::vector<int32_t> colours) {
  ReportDocument d;
  d.dpiX = d.dpiY = 600;
  for (int32_t c : colours) {
    ReportPage p;
    p.ops.push_back(PageFill{0, 0, 4960, 3508, c});
    p.ops.push_back(PageLine{0, 5000, 4960, 5000, 1, 0, 0});  // a hairline across the lower half
    d.pages.push_back(p);
  }
  return d;
}

// How many pixels of the shot have that colour (within a small tolerance).
int count(const Shot& s, uint32_t rgb) {
  int n = 0;
  for (uint32_t p : s.pixels) {
    int d = 0;
    for (int shift : {0, 8, 16}) d += std::abs(int((p >> shift) & 0xFF) - int((rgb >> shift) & 0xFF));
    n += d < 24;
  }
  return n;
}

void sendKey(GtkWidget* w, guint keyval) {
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
  e->key.keyval = keyval;
  e->key.send_event = TRUE;
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(w, e);
  gdk_event_free(e);
}

TEST(PreviewView, ShowsTheFirstPageNavigatesAndEnablesOnlyWhatIsAllowed) {
  auto* desktop = xvfbDesktop();
  ASSERT_TRUE(desktop);
  tulka::text::useShippedFontAliases();
  Window win("预览测试");
  int printed = 0, exported = 0, closed = 0;
  PreviewView view(win.area, {[&] { ++printed; }, [&] { ++exported; }, [&] { ++closed; }});
  view.show(colouredPages({0x0000FF, 0x00FF00, 0xFF0000}), /*allowPrint=*/false, /*allowExport=*/true);

  GtkWidget* canvas = drawingArea(win.window);
  ASSERT_TRUE(canvas);
  // The first page: red (0x0000FF in the page's order of bytes) over its top half.
  ASSERT_TRUE(pumpUntil(*desktop, [&] { return count(shoot(canvas), 0xFF0000) > 5000; }))
      << "the first page's red half is not on the screen";
  Shot first = shoot(canvas);
  EXPECT_EQ(count(first, 0x0000FF), 0);
  EXPECT_GT(count(first, 0xFFFFFF), 5000) << "the sheet's white lower half";
  // The hairline of the lower half is at least one screen pixel wide.
  EXPECT_GT(count(first, 0x000000), 100);
  EXPECT_EQ(labelStarting(win.window, "第"), "第 1 页 / 共 3 页");

  EXPECT_FALSE(gtk_widget_get_sensitive(button(win.window, "打印")));
  EXPECT_TRUE(gtk_widget_get_sensitive(button(win.window, "导出")));
  EXPECT_FALSE(gtk_widget_get_sensitive(button(win.window, "首页")));
  gtk_button_clicked(GTK_BUTTON(button(win.window, "导出")));
  EXPECT_EQ(exported, 1);

  gtk_button_clicked(GTK_BUTTON(button(win.window, "末页")));
  EXPECT_EQ(view.pageIndex(), 2u);
  EXPECT_EQ(labelStarting(win.window, "第"), "第 3 页 / 共 3 页");
  EXPECT_FALSE(gtk_widget_get_sensitive(button(win.window, "下一页")));
  EXPECT_TRUE(pumpUntil(*desktop, [&] { return count(shoot(canvas), 0x0000FF) > 5000; }))
      << "the last page's blue half is not on the screen";
  EXPECT_EQ(count(shoot(canvas), 0xFF0000), 0);

  // Keys on the page: Home, Page Down, End, Page Up.
  sendKey(canvas, GDK_KEY_Home);
  EXPECT_EQ(view.pageIndex(), 0u);
  sendKey(canvas, GDK_KEY_Page_Down);
  EXPECT_EQ(view.pageIndex(), 1u);
  EXPECT_TRUE(pumpUntil(*desktop, [&] { return count(shoot(canvas), 0x00FF00) > 5000; }));
  sendKey(canvas, GDK_KEY_End);
  sendKey(canvas, GDK_KEY_Page_Up);
  EXPECT_EQ(view.pageIndex(), 1u);
  gtk_button_clicked(GTK_BUTTON(button(win.window, "上一页")));
  EXPECT_EQ(labelStarting(win.window, "第"), "第 1 页 / 共 3 页");

  // A fixed zoom makes the page larger than the window: it scrolls.
  for (GtkWidget* w : widgets(win.window))
    if (GTK_IS_COMBO_BOX(w)) gtk_combo_box_set_active(GTK_COMBO_BOX(w), 6);  // 200 %
  int width = 0, height = 0;
  gtk_widget_get_size_request(canvas, &width, &height);
  EXPECT_GT(width, 1500);
  EXPECT_GT(height, 2000);

  view.setLanguageKind(2);
  EXPECT_EQ(labelStarting(win.window, "Page"), "Page 1 of 3");
  EXPECT_TRUE(button(win.window, "Close"));
  gtk_button_clicked(GTK_BUTTON(button(win.window, "Close")));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(printed, 0);

  view.clear();
  EXPECT_FALSE(drawingArea(win.window));
}

TEST(PreviewView, AFailingActionIsShownNotThrownThroughGtk) {
  auto* desktop = xvfbDesktop();
  ASSERT_TRUE(desktop);
  Window win("预览测试");
  PreviewView view(win.area, {[] { throw std::runtime_error("打印机未连接"); }, {}, {}});
  view.show(colouredPages({0xFFFFFF}), true, true);
  EXPECT_TRUE(gtk_widget_get_sensitive(button(win.window, "打印")));
  EXPECT_FALSE(gtk_widget_get_sensitive(button(win.window, "导出"))) << "no export action";
  gtk_button_clicked(GTK_BUTTON(button(win.window, "打印")));
  EXPECT_EQ(labelStarting(win.window, "打印机"), "打印机未连接");
}

// A template file in a folder of its own, on the X server's desktop.
class DesignView : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = xvfbDesktop();
    ASSERT_TRUE(desktop);
    writeFile(file, "green");
  }
  tulka::ui::GtkDesktop* desktop = nullptr;
  const tulka::test::TempFolder dir{"engine"};
  const std::string file = dir.path() + "/销售.json";
};

TEST_F(DesignView, ReloadsWhenTheTemplateChangesAndShowsParseErrorsWithLineAndColumn) {
  // A stand-in for the template reader: a colour name is a one-page
  // template of that colour; "named" fails with a whole message naming the
  // file; anything else fails with a bare message at line 3, column 14.
  int loads = 0;
  auto load = [&] {
    ++loads;
    DesignResult r;
    const std::string text = ReadFile(file);
    if (text == "green" || text == "blue") {
      r.ok = true;
      r.content.name = text;
      r.document = colouredPages({text == "green" ? 0x00FF00 : 0xFF0000});
      if (text == "green") r.notes = {"文本“客户”放不下它的框（15 × 6 毫米），打印时被截去"};
    } else if (text == "named") {
      r.error = "模板文件“" + file + "”第 2 行第 5 列：缺少“]”";
      r.line = 2, r.column = 5;
    } else {
      r.error = "应为“:”，遇到“}”";
      r.line = 3, r.column = 14;
    }
    return r;
  };
  Window win("设计测试");
  int closed = 0;
  tulka::engine::DesignView view(win.area, file, {load, {}, {}, [&] { ++closed; }}, {});
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(view.editor().content().name, "green");
  // The live pages are on the preview tab.
  GtkWidget* canvas = nullptr;
  for (GtkWidget* w : widgets(win.window)) {
    if (GTK_IS_NOTEBOOK(w)) gtk_notebook_set_current_page(GTK_NOTEBOOK(w), 1);
    if (GTK_IS_DRAWING_AREA(w) && std::string(gtk_widget_get_name(w)) != "designer-canvas") canvas = w;
  }
  ASSERT_TRUE(canvas);
  ASSERT_TRUE(pumpUntil(*desktop, [&] { return count(shoot(canvas), 0x00FF00) > 3000; }))
      << "the live preview shows the template's page";
  EXPECT_FALSE(gtk_widget_get_sensitive(button(win.window, "打印")));

  // Written in place.
  writeFile(file, "blue");
  ASSERT_TRUE(pumpUntil(*desktop, [&] { return loads >= 2 && view.editor().content().name == "blue"; }, 5000))
      << "no reload after the file changed";
  EXPECT_TRUE(pumpUntil(*desktop, [&] { return count(shoot(canvas), 0x0000FF) > 3000; }));

  // A parse error: its line and column, and the last good pages stay.
  writeFile(file, "{\n  \"pages\": [\n    { \"kind\" }\n");
  ASSERT_TRUE(pumpUntil(*desktop, [&] { return !labelStarting(win.window, "模板文件").empty() &&
                                               labelStarting(win.window, "模板文件").find("无法载入") != std::string::npos; },
                        5000));
  const std::string status = labelStarting(win.window, "模板文件");
  EXPECT_NE(status.find("第 3 行第 14 列：应为“:”，遇到“}”"), std::string::npos) << status;
  EXPECT_EQ(view.editor().content().name, "blue");
  // A message that names the file already says where: it is shown once.
  writeFile(file, "named");
  ASSERT_TRUE(pumpUntil(*desktop, [&] { return labelStarting(win.window, "模板文件").find("：缺少") != std::string::npos; },
                        5000));
  EXPECT_EQ(labelStarting(win.window, "模板文件"), "模板文件“" + file + "”第 2 行第 5 列：缺少“]”");

  // Saved as editors do: a new file renamed over the old one.
  writeFile(file + ".tmp", "green");
  ASSERT_EQ(std::rename((file + ".tmp").c_str(), file.c_str()), 0);
  ASSERT_TRUE(pumpUntil(*desktop, [&] { return view.editor().content().name == "green"; }, 5000))
      << "no reload after the file was replaced";
  EXPECT_NE(labelStarting(win.window, "模板文件").find("载入"), std::string::npos);
  EXPECT_EQ(labelStarting(win.window, "模板文件").find("无法"), std::string::npos);
  // What will not print as the file says is marked under it.
  EXPECT_NE(labelStarting(win.window, "模板文件").find("\n⚠ 文本“客户”放不下它的框"), std::string::npos)
      << labelStarting(win.window, "模板文件");

  gtk_button_clicked(GTK_BUTTON(button(win.window, "关闭")));
  EXPECT_EQ(closed, 1);
}

TEST_F(DesignView, OutlivingItsWindowIsSafe) {
  // The report window can go first (the host closes it): the views then
  // stop watching and drawing, without a GTK critical warning.
  int loads = 0;
  const GLogLevelFlags fatal =
      g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL));
  {
    auto win = std::make_unique<Window>("设计测试");
    tulka::engine::DesignView design(win->area, file, {[&] {
      ++loads;
      DesignResult r;
      r.ok = true;
      r.document = colouredPages({0xFFFFFF});
      return r;
    }, {}, {}, {}}, {});
    PreviewView preview(win->area, {});
    gtk_widget_destroy(win->window);
    win->window = nullptr;
    writeFile(file, "y");
    pumpUntil(*desktop, [] { return false; }, 600);
    preview.show(colouredPages({0xFFFFFF}), true, true);
    preview.goToPage(0);
  }
  g_log_set_always_fatal(fatal);
  EXPECT_EQ(loads, 1) << "no reload after the window was destroyed";
}

}  // namespace
}  // namespace tulka::engine
