// The report window on a real display (Xvfb): the loading window, the modal
// window over the work area, and the close box, with the recording engine
// (which paints its drawing area green) beside these tests.
#include "host/fuReport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "host/trRecordingEngine.h"
#include "platform/ui/MainLoop.h"
#include "tests/TestSupport.h"
#include "tests/XvfbFixture.h"

// Xlib's macros (None, Status) last: gtest and the rest use those names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using namespace tulka::ui;
using tulka::com::makeObject;

namespace {

constexpr uint32_t kGreen = 0x2E7D32;

int CountOf(const std::string& journal, const std::string& member) {
  std::ifstream in(journal);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find("\"member\":\"" + member + "\"") != std::string::npos;
  return n;
}

double Share(const test::Screenshot& s, uint32_t colour) {
  size_t n = 0;
  for (uint32_t p : s.pixels) n += p == colour;
  return s.pixels.empty() ? 0 : double(n) / s.pixels.size();
}

// What a window manager sends when the user presses the close box.
void PressCloseBox(GtkDesktop& d, WindowHandle window) {
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = d.xWindowOf(window);
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, ev.xclient.window, False, NoEventMask, &ev);
  XFlush(dpy);
}

TEST(ReportWindowOnADisplay, LoadsInASmallWindowThenShowsOverTheWorkArea) {
  GtkDesktop* d = test::xvfbDesktop();
  ASSERT_TRUE(d);
  const std::string dir = tulka::test::KeptFolder("reportwindow");
  std::string journal = dir + "/engine.txt";
  const tulka::test::ScopedEnv journalSetting("TULKA_RECORDING_JOURNAL", journal);
  // The Facade comes late: the loading window stays up a while.
  const tulka::test::ScopedEnv faults("TULKA_RECORDING_FAULTS", "Facade=late,Preview=stay");
  TfmReport::SetServiceCreator([] { return makeObject<tulka::host::RecordingEngine>(); });

  TfmReport window;
  std::vector<std::string> captions;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (std::string(gtk_window_get_title(GTK_WINDOW(l->data)) ?: "") == "fmReport")
      g_signal_connect(l->data, "notify::title", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer data) {
                         static_cast<std::vector<std::string>*>(data)->push_back(gtk_window_get_title(GTK_WINDOW(w)));
                       }),
                       &captions);
  g_list_free(all);
  Rect loading;
  test::Screenshot loadingShot;
  unsigned watch = addTimeout(20, [&] {
    // The last look before the window hides: painted by then.
    if (d->isWindowVisible(window.Handle())) {
      loading = d->clientRect(window.Handle());
      loadingShot = test::grabScreen(loading);
    }
    return true;
  });
  window.Load();
  removeSource(watch);
  EXPECT_EQ(loading.width, 180);
  EXPECT_EQ(loading.height, 95);
  Rect screen = d->screenRect();
  EXPECT_EQ(loading.left, (screen.width - 180) / 2);
  EXPECT_GT(Share(loadingShot, kGreen), 0.95);  // the engine painted its area
  EXPECT_EQ(captions, (std::vector<std::string>{"正在加载 ..", "文多打印管理器V11"}));
  EXPECT_FALSE(d->isWindowVisible(window.Handle()));  // hidden once connected

  // Shown modally for the preview: the whole work area, the engine's area in
  // it; each press of the close box asks the engine, which agrees the second time.
  test::Screenshot shown;
  int presses = 0;
  unsigned closer = addTimeout(100, [&] {
    if (!d->isWindowVisible(window.Handle())) return false;
    // One press at a time: the next once the engine was asked.
    if (CountOf(journal, "QueryClose") < presses) return true;
    if (shown.pixels.empty()) shown = test::grabScreen(d->workArea());
    if (Share(shown, kGreen) < 0.9) {  // not painted yet
      shown = {};
      return true;
    }
    PressCloseBox(*d, window.Handle());
    ++presses;
    return presses < 5;
  });
  window.ShowWithAction(2);
  removeSource(closer);
  EXPECT_EQ(presses, 2);
  EXPECT_EQ(CountOf(journal, "QueryClose"), 2);
  EXPECT_EQ(CountOf(journal, "Preview"), 1);
  Rect area = d->workArea();
  EXPECT_EQ(d->clientRect(window.Handle()).width, area.width);
  EXPECT_GT(Share(shown, kGreen), 0.9);
  shown.save(dir + "/modal.png");
  loadingShot.save(dir + "/loading.png");
  std::cout << "screenshots in " << dir << "\n";
  TfmReport::SetServiceCreator(nullptr);
}

}  // namespace
