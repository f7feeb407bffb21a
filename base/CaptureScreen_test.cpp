#include "base/CaptureScreen.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/fuCaptureBackground.h"
#include "base/fuCaptureManager.h"
#include "platform/ui/HeadlessDesktop.h"
#include "platform/ui/MainLoop.h"
#include "tests/TestSupport.h"
#include "tests/XvfbFixture.h"

namespace ui = tulka::ui;
using tulka::picture::Picture;

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kYellow = 0xFFFFFF00;

// Red, green / blue, yellow quadrants.
Picture Quadrants(int width, int height) {
  Picture p;
  p.width = width, p.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.pixels.push_back(y < height / 2 ? (x < width / 2 ? kRed : kGreen) : (x < width / 2 ? kBlue : kYellow));
  return p;
}

ui::HeadlessDesktop& Headless() {
  auto* d = new ui::HeadlessDesktop();
  ui::setDesktop(std::unique_ptr<ui::Desktop>(d));
  return *d;
}

ui::InputEvent Mouse(ui::InputEvent::Kind kind, int x, int y, int button = 1) {
  ui::InputEvent e;
  e.kind = kind, e.x = x, e.y = y, e.button = button;
  return e;
}

bool Near(uint32_t a, uint32_t b, int tolerance = 24) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

}  // namespace

TEST(CaptureBackground, SelectionRules) {
  using K = ui::InputEvent;
  const ui::InputEvent key{K::KeyDown, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<ui::InputEvent> events;
    std::optional<ui::Rect> selection;
  } cases[] = {
      {"drag down right", {Mouse(K::MouseDown, 1, 1), Mouse(K::MouseMove, 5, 4), Mouse(K::MouseUp, 5, 4)},
       ui::Rect{1, 1, 4, 3}},
      {"drag up left", {Mouse(K::MouseDown, 5, 4), Mouse(K::MouseMove, 1, 1), Mouse(K::MouseUp, 1, 1)},
       ui::Rect{1, 1, 4, 3}},
      {"click without moving", {Mouse(K::MouseDown, 2, 2), Mouse(K::MouseUp, 2, 2)}, std::nullopt},
      {"right click", {Mouse(K::MouseDown, 2, 2, 3)}, std::nullopt},
      {"key", {key}, std::nullopt},
      {"key while dragging", {Mouse(K::MouseDown, 1, 1), Mouse(K::MouseMove, 3, 3), key}, ui::Rect{1, 1, 2, 2}},
      {"no width", {Mouse(K::MouseDown, 2, 1), Mouse(K::MouseMove, 2, 5), Mouse(K::MouseUp, 2, 5)}, std::nullopt},
      {"past the screen's edge", {Mouse(K::MouseDown, 6, 4), Mouse(K::MouseMove, 100, 100), Mouse(K::MouseUp, 9, 9)},
       ui::Rect{6, 4, 2, 2}},
      {"moving without the button", {Mouse(K::MouseMove, 3, 3), Mouse(K::MouseUp, 3, 3), key}, std::nullopt},
  };
  ui::HeadlessDesktop& d = Headless();
  const Picture grab = Quadrants(8, 6);
  for (const Case& c : cases) {
    TfmCaptureBackground overlay(grab);
    std::optional<Picture> during;
    ui::addIdle([&] {
      for (const ui::InputEvent& e : c.events) {
        d.sendInput(overlay.Handle(), e);
        if (e.kind == K::MouseMove) during = overlay.Face();
      }
      return false;
    });
    EXPECT_EQ(overlay.ShowModal(), c.selection) << c.name;
    for (const auto& e : d.journal()) {
      if (e.kind != "createWindow") continue;
      EXPECT_EQ(e.detail.rfind("name=fmCaptureBackground client=8x6 border=0 at=0,0 borderless topmost crosshair", 0), 0u)
          << e.detail;
    }
    d.clearJournal();
    // The selection shows at full strength, the rest faded over the face colour.
    if (c.selection && during) {
      const ui::Rect& s = *c.selection;
      for (int y = 0; y < grab.height; ++y)
        for (int x = 0; x < grab.width; ++x) {
          const bool inside = x >= s.left && x < s.left + s.width && y >= s.top && y < s.top + s.height;
          const uint32_t g = grab.at(x, y);
          uint32_t faded = 0xFF000000;
          for (int shift = 0; shift < 24; shift += 8)
            faded |= ((((g >> shift) & 0xFF) * 100 + 0xF0 * 155 + 127) / 255) << shift;
          ASSERT_EQ(during->at(x, y), inside ? g : faded) << c.name << " at " << x << "," << y;
        }
    }
  }
  ui::setDesktop(nullptr);
}

// Mode 0: the host is minimised before the start dialog and restored after
// it, whatever ends the capture; declining grabs nothing. (The grab is of the
// test's X server; the windows are the headless desktop's.)
TEST(ScreenCapture, ModeZeroAsksFirstAndRestoresTheHost) {
  ASSERT_NE(ui::test::xvfbDesktop(), nullptr);
  ui::HeadlessDesktop& d = Headless();
  ui::WindowSpec host;
  host.className = "TfmHost";
  host.caption = "浏览器";
  ui::WindowHandle browser = d.createWindow(host);
  d.showWindow(browser);

  struct Case {
    const char* name;
    bool press;  // the button (then a key in the overlay), else the close box
    std::vector<std::string> windows;
  } cases[] = {{"close box", false, {"TfmCaptureManager"}},
               {"started, then a key", true, {"TfmCaptureManager", "TfmCaptureBackground"}}};
  for (const Case& c : cases) {
    d.clearJournal();
    unsigned robot = ui::addTimeout(10, [&] {
      if (ui::WindowHandle dialog = d.findWindow("TfmCaptureManager", "屏幕截图"); dialog && d.isWindowVisible(dialog)) {
        if (c.press) {
          d.sendInput(dialog, Mouse(ui::InputEvent::MouseUp, 30, 20));
        } else {
          d.pressCloseBox(dialog);
        }
      }
      if (ui::WindowHandle overlay = d.findWindow("TfmCaptureBackground", ""); overlay && d.isWindowVisible(overlay))
        d.sendInput(overlay, ui::InputEvent{ui::InputEvent::KeyDown, 0, 0, 0});
      return true;
    });
    TMemoryStream stream;
    ScreenCapture().Mode = 0;
    ScreenCapture().Capture(stream);
    ui::removeSource(robot);
    EXPECT_EQ(stream.Size(), 0) << c.name;
    std::vector<std::string> seen, windows;
    for (const auto& e : d.journal()) {
      if (e.kind == "minimize" || e.kind == "restore") seen.push_back(e.kind + (e.window == browser ? " host" : ""));
      if (e.kind == "createWindow") {
        seen.push_back(e.text);
        windows.push_back(e.text);
        if (e.text == "TfmCaptureManager") {
          EXPECT_EQ(e.caption + " " + e.detail,
                    "屏幕截图 name=fmCaptureManager client=116x53 border=0 at=648,409 topmost font=新宋体/12");
        }
      }
      if (e.kind == "addControl" && e.caption == "btnStart") {
        EXPECT_EQ(e.text + " " + e.detail, "开始截屏 Panel TButton 20,14 75x25 bevel=1");
      }
    }
    EXPECT_EQ(windows, c.windows) << c.name;
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "minimize host") << c.name;
    EXPECT_EQ(seen.back(), "restore host") << c.name;
  }

  // Without a screen to grab the capture fails before it shows or minimises anything.
  std::optional<tulka::test::ScopedEnv> noDisplay(std::in_place, "DISPLAY", nullptr);
  d.clearJournal();
  TMemoryStream stream;
  EXPECT_THROW(
      {
        try {
          ScreenCapture().Capture(stream);
        } catch (const std::exception& e) {
          EXPECT_NE(std::string(e.what()).find("截屏需要X服务器"), std::string::npos) << e.what();
          throw;
        }
      },
      std::exception);
  for (const auto& e : d.journal()) EXPECT_NE(e.kind, "minimize");
  noDisplay.reset();
  ui::setDesktop(nullptr);
}

// On a real X server: what the screen shows is what the JPEG holds, whichever
// way the selection was dragged (with XTest, through xdotool).
TEST(ScreenCapture, ModeOneGivesTheDraggedRegionAsJpeg) {
  ui::GtkDesktop* d = ui::test::xvfbDesktop();
  ASSERT_NE(d, nullptr);
  ASSERT_FALSE(ui::test::findProgram("xdotool").empty()) << "tools/setup installs the Debian package xdotool";
  ui::WindowSpec form;
  form.caption = "已知内容";
  form.className = "TfmKnown";
  form.borderless = true;
  form.left = 100, form.top = 100, form.clientWidth = 200, form.clientHeight = 100;
  ui::WindowHandle known = d->createWindow(form);
  ui::ControlSpec picture;
  picture.kind = ui::ControlKind::Picture;
  picture.name = "imgKnown";
  picture.align = ui::Align::Client;
  ui::ControlHandle image = d->addControl(known, picture);
  d->setControlPicture(image, Quadrants(200, 100));
  d->showWindow(known);
  ASSERT_TRUE(ui::test::pumpUntil(*d, [&] { return ui::test::shownWindowTitled("已知内容") != nullptr; }));
  ui::test::pumpUntil(*d, [] { return false; }, 300);  // painted

  std::vector<Picture> shots;
  for (auto drag : {std::vector<std::string>{"110", "110", "290", "190"}, {"290", "190", "110", "110"}}) {
    bool dragged = false;
    unsigned robot = ui::addTimeout(50, [&] {
      ui::WindowHandle overlay = d->findWindow("TfmCaptureBackground", "");
      if (!overlay || !d->isWindowVisible(overlay) || dragged) return true;
      dragged = true;
      std::string xdotool = ui::test::findProgram("xdotool");
      const char* argv[] = {xdotool.c_str(), "mousemove", drag[0].c_str(), drag[1].c_str(), "sleep", "0.2",
                            "mousedown", "1", "mousemove", "200", "150", "sleep", "0.1", "mousemove",
                            drag[2].c_str(), drag[3].c_str(), "sleep", "0.2", "mouseup", "1", nullptr};
      g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
      return true;
    });
    TMemoryStream stream;
    ScreenCapture().Mode = 1;
    ScreenCapture().Capture(stream);
    ui::removeSource(robot);
    ASSERT_GT(stream.Size(), 0);
    auto jpeg = tulka::picture::decodePicture(stream.Bytes());
    ASSERT_TRUE(jpeg) << jpeg.status().message();
    EXPECT_EQ(stream.Bytes()[0], 0xFF);
    EXPECT_EQ(stream.Bytes()[1], 0xD8);
    ASSERT_EQ(jpeg->width, 180);
    ASSERT_EQ(jpeg->height, 80);
    // Screen (110..289, 110..189): the quadrants meet at (200, 150).
    EXPECT_TRUE(Near(jpeg->at(10, 10), kRed)) << std::hex << jpeg->at(10, 10);
    EXPECT_TRUE(Near(jpeg->at(170, 10), kGreen)) << std::hex << jpeg->at(170, 10);
    EXPECT_TRUE(Near(jpeg->at(10, 70), kBlue)) << std::hex << jpeg->at(10, 70);
    EXPECT_TRUE(Near(jpeg->at(170, 70), kYellow)) << std::hex << jpeg->at(170, 70);
    EXPECT_TRUE(Near(jpeg->at(88, 38), kRed) && Near(jpeg->at(91, 41), kYellow));
    shots.push_back(*jpeg);
  }
  EXPECT_EQ(shots[0].pixels, shots[1].pixels);
  d->destroyWindow(known);
}

// On a real X server: the start dialog's button goes on to the overlay, where
// a key ends the capture with nothing; Control+Alt+T grabs the whole screen.
TEST(ScreenCapture, StartButtonKeysAndTheCaptureKey) {
  ui::GtkDesktop* d = ui::test::xvfbDesktop();
  ASSERT_NE(d, nullptr);
  const std::string xdotool = ui::test::findProgram("xdotool");
  ASSERT_FALSE(xdotool.empty()) << "tools/setup installs the Debian package xdotool";
  auto run = [&](std::vector<std::string> args) {
    std::vector<const char*> argv{xdotool.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                  nullptr);
  };
  bool clicked = false, pressed = false;
  unsigned robot = ui::addTimeout(50, [&] {
    ui::WindowHandle dialog = d->findWindow("TfmCaptureManager", "屏幕截图");
    if (dialog && !clicked && ui::test::shownWindowTitled("屏幕截图")) {
      clicked = true;
      const ui::Rect client = d->clientRect(dialog);
      run({"mousemove", std::to_string(client.left + 50), std::to_string(client.top + 25), "click", "1"});
    }
    ui::WindowHandle overlay = d->findWindow("TfmCaptureBackground", "");
    if (overlay && d->isWindowVisible(overlay) && !pressed) {
      pressed = true;
      run({"sleep", "0.3", "key", "Escape"});
    }
    return true;
  });
  TMemoryStream stream;
  ScreenCapture().Mode = 0;
  ScreenCapture().Capture(stream);
  ui::removeSource(robot);
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(stream.Size(), 0);

  TScreenCapture capture;  // registers the key now that there is a display
  run({"key", "ctrl+alt+t"});
  EXPECT_TRUE(ui::test::pumpUntil(*d, [&] { return capture.Buffer.width == 1024; }, 5000));
  EXPECT_EQ(capture.Buffer.height, 768);
}
