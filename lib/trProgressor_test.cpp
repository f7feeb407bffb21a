#include "lib/trProgressor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/tkUtils.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/TestSupport.h"
#include "tests/XvfbFixture.h"

using namespace tulka::ui;

namespace {

HeadlessDesktop& freshHeadless() {
  setDesktop(std::make_unique<HeadlessDesktop>());
  return dynamic_cast<HeadlessDesktop&>(desktop());
}

std::vector<std::string> kinds(const std::vector<JournalEntry>& j) {
  std::vector<std::string> out;
  for (const auto& e : j) out.push_back(e.kind + ":" + (e.kind == "setText" ? e.text : e.detail));
  return out;
}

bool isNavy(uint32_t c) {
  int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return b >= 96 && r < 80 && g < 80;
}

}  // namespace

TEST(Progressor, BuildsTheFixedWindowHidden) {
  auto& d = freshHeadless();
  TtrProgressor p;
  auto j = d.journal();
  ASSERT_EQ(j.size(), 5u);
  EXPECT_EQ(j[0].kind, "createWindow");
  EXPECT_EQ(j[0].text, "TfmProgressor");
  EXPECT_EQ(j[0].detail,
            "name=fmProgressor client=295x65 border=2 at=362,349 borderless topmost alpha=200 centred font=宋体/12");
  struct Control {
    const char* name;
    const char* detail;
  } controls[] = {
      {"pMain", "Panel TPanel 0,0 295x65 bevel=1"},
      {"Image1", "Picture TImage 2,8 32x32 picture=217"},
      {"lbMain", "Label TLabel 43,18 246x24 wordwrap transparent font=宋体/12 bold color=800000"},
      {"pbMain", "ProgressBar TProgressBar 1,47 293x17"},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(j[i + 1].kind, "addControl");
    EXPECT_EQ(j[i + 1].caption, controls[i].name);
    EXPECT_EQ(j[i + 1].detail, controls[i].detail) << controls[i].name;
  }
  EXPECT_EQ(j[3].text, "正在执行数据处理，请稍等");
  EXPECT_FALSE(p.Form().Visible());
}

TEST(Progressor, RunsAStepWithTheBusyCursor) {
  auto& d = freshHeadless();
  {
    TtrProgressor p;
    d.clearJournal();
    p.Start("正在连接打印机");
    EXPECT_EQ(BusyCount(), 1);
    EXPECT_EQ(d.cursor(), CursorShape::Hourglass);
    EXPECT_TRUE(p.Form().Visible());
    EXPECT_EQ(p.Text(), "正在连接打印机，请稍候 ...");
    p.SetMax(-5);
    EXPECT_EQ(p.Max(), 0);
    p.SetMin(2);
    p.SetMax(10);
    p.SetPosition(7);
    p.SetText("");
    EXPECT_EQ(p.Text(), "，请稍候 ...");
    p.Stop();
    EXPECT_EQ(p.Position(), 10);
    EXPECT_EQ(BusyCount(), 0);
    EXPECT_EQ(d.cursor(), CursorShape::Default);
    EXPECT_FALSE(p.Form().Visible());
    auto progress = d.progress(p.Form().pbMain);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->position, 10);
    EXPECT_EQ(kinds(d.journal()),
              (std::vector<std::string>{"cursor:", "setText:正在连接打印机，请稍候 ...", "showWindow:",
                                        "progress:min=0 max=0 position=0", "progress:min=0 max=0 position=0",
                                        "progress:min=2 max=0 position=0", "progress:min=2 max=10 position=0",
                                        "progress:min=2 max=10 position=7", "setText:，请稍候 ...",
                                        "progress:min=2 max=10 position=10", "cursor:", "hideWindow:"}));
    d.clearJournal();
  }
  // Freeing it stops it again: one more step down, and the window goes.
  EXPECT_EQ(BusyCount(), -1);
  auto j = d.journal();
  ASSERT_FALSE(j.empty());
  EXPECT_EQ(j.back().kind, "destroyWindow");
  BeginBusy();  // a negative nesting starts again from 0
  EXPECT_EQ(BusyCount(), 1);
  EndBusy();
}

TEST(Progressor, NestsInsideAnOuterBusyStep) {
  auto& d = freshHeadless();
  BeginBusy();
  {
    TtrProgressor p;
    p.Start("读取数据");
    EXPECT_EQ(BusyCount(), 2);
  }
  EXPECT_EQ(BusyCount(), 1);
  EXPECT_EQ(d.cursor(), CursorShape::Hourglass) << "the outer step still runs";
  EndBusy();
  EXPECT_EQ(d.cursor(), CursorShape::Default);
}

TEST(Progressor, IsARealWindowOnTheDisplay) {
  GtkDesktop* d = test::xvfbDesktop();
  ASSERT_NE(d, nullptr);
  TtrProgressor p;
  p.SetMax(10);
  p.Start("正在打印第1页");
  p.SetPosition(5);
  GdkWindow* gw = nullptr;
  ASSERT_TRUE(test::pumpUntil(*d, [&] { return (gw = test::shownWindowTitled("fmProgressor")) != nullptr; }));

  // Centred, 295 x 65 inside its border of 2, on top, 200 of 255 opaque, no frame.
  GdkRectangle frame;
  gdk_window_get_frame_extents(gw, &frame);
  EXPECT_EQ(frame.width, 299);
  EXPECT_EQ(frame.height, 69);
  EXPECT_EQ(frame.x, (1024 - 299) / 2);
  EXPECT_EQ(frame.y, (768 - 69) / 2);
  Rect client = d->clientRect(p.Form().Handle());
  EXPECT_EQ(client, (Rect{frame.x + 2, frame.y + 2, 295, 65}));
  auto property = [&](const char* name) {
    GdkAtom type;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    std::vector<uintptr_t> values;  // atoms come as GdkAtom
    if (gdk_property_get(gw, gdk_atom_intern(name, FALSE), GDK_NONE, 0, 64, FALSE, &type, &format, &length, &data)) {
      for (gint i = 0; format == 32 && i < length / static_cast<gint>(sizeof(long)); ++i)
        values.push_back(static_cast<uintptr_t>(reinterpret_cast<long*>(data)[i]));
      g_free(data);
    }
    return values;
  };
  auto opacity = property("_NET_WM_WINDOW_OPACITY");  // 32-bit values, kept in longs
  ASSERT_EQ(opacity.size(), 1u);
  EXPECT_EQ(opacity[0] & 0xFFFFFFFFu, 0xC8C8C8C8u);
  auto motif = property("_MOTIF_WM_HINTS");  // flags, functions, decorations, ...
  ASSERT_GE(motif.size(), 3u);
  EXPECT_TRUE(motif[0] & 2);
  EXPECT_EQ(motif[2] & 0xFFFFFFFFu, 0u) << "no decorations";
  auto state = property("_NET_WM_STATE");
  EXPECT_NE(std::find(state.begin(), state.end(),
                      reinterpret_cast<uintptr_t>(gdk_atom_intern("_NET_WM_STATE_ABOVE", FALSE))),
            state.end()) << "stays on top";

  // What the screen shows: the text in navy where the label is, the bar half
  // filled, the picture, and nothing of the text outside its label.
  test::Screenshot shot;
  auto navyIn = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += isNavy(shot.at(x, y));
    return n;
  };
  EXPECT_TRUE(test::pumpUntil(*d, [&] {
    shot = test::grabScreen(client);
    return shot.width == 295 && navyIn(43, 18, 289, 42) > 100;
  })) << "the label's text is drawn";
  std::string png = tulka::test::KeptFolder("progress") + "/progress.png";
  shot.save(png);
  SCOPED_TRACE("screenshot: " + png);
  ASSERT_EQ(shot.height, 65);
  EXPECT_EQ(navyIn(36, 0, 295, 18) + navyIn(36, 42, 295, 65), 0);
  uint32_t filled = shot.at(60, 56), empty = shot.at(250, 56);
  EXPECT_NE(filled, empty);
  EXPECT_EQ(shot.at(5, 56), filled);
  EXPECT_EQ(shot.at(140, 56), filled);  // half of 293
  EXPECT_EQ(shot.at(160, 56), empty);
  int pictured = 0;
  for (int y = 8; y < 40; ++y)
    for (int x = 2; x < 34; ++x) pictured += shot.at(x, y) != shot.at(38, 12);
  EXPECT_GT(pictured, 100) << "the picture is drawn";
  EXPECT_EQ(shot.at(38, 12), 0xF0F0F0u) << "the form's colour";

  // A new text is painted by SetText itself.
  int before = navyIn(43, 18, 289, 42);
  p.SetText("第二页第二页第二页第二页第二页第二页第二页第二页第二页第二页");
  shot = test::grabScreen(client);
  EXPECT_NE(navyIn(43, 18, 289, 42), before);
  EXPECT_GT(navyIn(43, 30, 289, 42), 20) << "a long text wraps onto the second line";

  p.Stop();
  EXPECT_FALSE(p.Form().Visible());
  EXPECT_TRUE(test::pumpUntil(*d, [&] { return test::shownWindowTitled("fmProgressor") == nullptr; }));
}
