// The desktop contract, on both desktops: the headless one and GTK under a
// real X server (Xvfb, started by the test).
#include "platform/ui/Desktop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "platform/ui/GtkDesktop.h"
#include "platform/ui/HeadlessDesktop.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/WindowModel.h"
#include "tests/TestSupport.h"
#include "tests/XvfbFixture.h"

using namespace tulka::ui;

namespace {

WindowSpec progressLike() {
  WindowSpec w;
  w.name = "fmTest";
  w.className = "TfmTest";
  w.caption = "测试";
  w.clientWidth = 295;
  w.clientHeight = 65;
  w.borderWidth = 2;
  w.borderless = true;
  w.stayOnTop = true;
  w.centred = true;
  w.alpha = 200;
  return w;
}

ControlSpec control(ControlKind kind, const std::string& name, Rect bounds, Align align = Align::None,
                    ControlHandle parent = 0) {
  ControlSpec c;
  c.kind = kind;
  c.name = name;
  c.className = "T" + name;
  c.bounds = bounds;
  c.align = align;
  c.parent = parent;
  return c;
}

class DesktopContract : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "headless") {
      headless_ = std::make_unique<HeadlessDesktop>();
      d_ = headless_.get();
    } else {
      d_ = test::xvfbDesktop();
      ASSERT_NE(d_, nullptr);
    }
  }
  void TearDown() override {
    for (WindowHandle w : windows_) d_->destroyWindow(w);
  }
  WindowHandle window(const WindowSpec& form) {
    WindowHandle w = d_->createWindow(form);
    windows_.push_back(w);
    captions_[w] = form.caption;
    return w;
  }
  // Shows the window and waits until the display has it where it belongs.
  void show(WindowHandle w) {
    d_->showWindow(w);
    if (headless_) return;
    std::string caption = captions_[w];
    EXPECT_TRUE(test::pumpUntil(*d_, [&] { return test::shownWindowTitled(caption) != nullptr; })) << caption;
  }

  Desktop* d_ = nullptr;
  std::unique_ptr<HeadlessDesktop> headless_;
  std::vector<WindowHandle> windows_;
  std::map<WindowHandle, std::string> captions_;
};

}  // namespace

TEST(WindowLayout, AlignedChildrenTakeEdgesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<Align, Rect>> children;
    std::vector<Rect> placed;
  } cases[] = {
      {"client fills", {{Align::Client, {5, 5, 1, 1}}}, {{0, 0, 100, 50}}},
      {"bottom, then client takes the rest",
       {{Align::Client, {}}, {Align::Bottom, {0, 0, 10, 17}}},
       {{0, 0, 100, 33}, {0, 33, 100, 17}}},
      {"top before left and right whatever the order",
       {{Align::Right, {0, 0, 20, 0}}, {Align::Left, {0, 0, 10, 0}}, {Align::Top, {0, 0, 0, 5}}},
       {{80, 5, 20, 45}, {0, 5, 10, 45}, {0, 0, 100, 5}}},
      {"unaligned keep their bounds", {{Align::None, {43, 18, 246, 24}}}, {{43, 18, 246, 24}}},
      {"too tall for what is left", {{Align::Top, {0, 0, 0, 40}}, {Align::Top, {0, 0, 0, 40}}},
       {{0, 0, 100, 40}, {0, 40, 100, 10}}},
  };
  for (const auto& c : cases) EXPECT_EQ(arrangeChildren({0, 0, 100, 50}, c.children), c.placed) << c.name;
}

TEST_P(DesktopContract, WindowsAreCentredWithTheirClientAreaAndLayout) {
  ASSERT_EQ(d_->screenRect(), (Rect{0, 0, 1024, 768}));
  WindowHandle w = window(progressLike());
  ControlSpec panel = control(ControlKind::Panel, "pMain", {}, Align::Client);
  panel.bevelWidth = 1;
  ControlHandle p = d_->addControl(w, panel);
  ControlHandle label = d_->addControl(w, control(ControlKind::Label, "lbMain", {43, 18, 246, 24}, Align::None, p));
  ControlHandle bar = d_->addControl(w, control(ControlKind::ProgressBar, "pbMain", {0, 0, 150, 17}, Align::Bottom, p));
  EXPECT_EQ(d_->addControl(w, control(ControlKind::Label, "x", {}, Align::None, label)), 0u) << "a label holds no children";
  EXPECT_EQ(d_->addControl(999999, control(ControlKind::Label, "x", {})), 0u);
  EXPECT_FALSE(d_->isWindowVisible(w));
  show(w);
  EXPECT_TRUE(d_->isWindowVisible(w));
  EXPECT_EQ(d_->windowRect(w), (Rect{362, 349, 299, 69}));
  EXPECT_EQ(d_->clientRect(w), (Rect{364, 351, 295, 65}));
  EXPECT_EQ(d_->controlRect(p), (Rect{0, 0, 295, 65}));
  EXPECT_EQ(d_->controlRect(label), (Rect{43, 18, 246, 24}));
  EXPECT_EQ(d_->controlRect(bar), (Rect{1, 47, 293, 17}));  // inside the panel's bevel
  d_->hideWindow(w);
  EXPECT_FALSE(d_->isWindowVisible(w));
}

TEST_P(DesktopContract, ModalLoopsNest) {
  WindowSpec a = progressLike(), b = progressLike();
  a.caption = "外层";
  b.caption = "内层";
  WindowHandle outer = window(a), inner = window(b);
  std::vector<std::string> events;
  addTimeout(10, [&] {
    addTimeout(10, [&] {
      // Ending the outer loop first does not end the inner one.
      d_->endModal(outer, IDNO);
      addTimeout(10, [&] {
        events.push_back(d_->isWindowVisible(inner) ? "inner still open" : "inner closed");
        d_->endModal(inner, IDYES);
        return false;
      });
      return false;
    });
    events.push_back("inner " + std::to_string(d_->runModal(inner)));
    events.push_back(d_->isWindowVisible(inner) ? "inner shown" : "inner hidden");
    return false;
  });
  events.push_back("outer " + std::to_string(d_->runModal(outer)));
  EXPECT_EQ(events, (std::vector<std::string>{"inner still open", "inner 6", "inner hidden", "outer 7"}));
  EXPECT_FALSE(d_->isWindowVisible(outer));

  // A window destroyed while modal ends its loop with Cancel.
  WindowHandle doomed = d_->createWindow(b);
  addTimeout(10, [&] {
    d_->destroyWindow(doomed);
    return false;
  });
  EXPECT_EQ(d_->runModal(doomed), IDCANCEL);
}

TEST_P(DesktopContract, ActiveWindowFocusAndTexts) {
  WindowSpec a = progressLike(), b = progressLike();
  a.name = "fmA";
  a.caption = "甲";
  b.name = "fmB";
  b.caption = "乙";
  WindowHandle wa = window(a), wb = window(b);
  ControlSpec edit = control(ControlKind::Edit, "edCode", {10, 10, 120, 24});
  edit.text = "A01";
  ControlHandle code = d_->addControl(wa, edit);
  EXPECT_FALSE(d_->activeWindow());
  show(wa);
  show(wb);
  EXPECT_EQ(d_->activeWindow()->caption, "乙");
  d_->hideWindow(wb);
  ASSERT_TRUE(d_->activeWindow());
  EXPECT_EQ(d_->activeWindow()->name, "fmA");
  // Shown, the window gave the focus to its first edit.
  ASSERT_TRUE(d_->focusedControl());
  EXPECT_EQ(d_->focusedControl()->name, "edCode");
  ControlHandle other = d_->addControl(wa, control(ControlKind::Edit, "edName", {10, 40, 120, 24}));
  d_->focusControl(other);
  EXPECT_EQ(d_->focusedControl()->name, "edName");
  d_->focusControl(code);
  ASSERT_TRUE(d_->focusedControl());
  EXPECT_EQ(d_->focusedControl()->name, "edCode");
  EXPECT_EQ(d_->focusedControl()->className, "TedCode");
  EXPECT_EQ(d_->controlText(code), "A01");
  d_->setControlText(code, "B02");
  EXPECT_EQ(d_->controlText(code), "B02");
  EXPECT_EQ(d_->findWindow("TfmTest", "乙"), wb);  // hidden windows are found too
  EXPECT_EQ(d_->findWindow("TfmTest", "丙"), 0u);
  d_->destroyWindow(wa);
  EXPECT_FALSE(d_->activeWindow());
  EXPECT_FALSE(d_->controlText(code));
}

TEST_P(DesktopContract, ClipboardHoldsUnicodeText) {
  d_->setClipboardText("剪贴板 😀");
  EXPECT_EQ(d_->clipboardText(), "剪贴板 😀");
  d_->setClipboardText("");
  EXPECT_EQ(d_->clipboardText(), "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopContract, ::testing::Values("headless", "gtk"));

TEST(FileDialogs, FiltersAndDefaultExtensions) {
  auto filters = parseFileFilter("文本文件|*.txt; *.log|所有文件|*.*|dangling");
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].description, "文本文件");
  EXPECT_EQ(filters[0].patterns, (std::vector<std::string>{"*.txt", "*.log"}));
  EXPECT_EQ(filters[1].patterns, (std::vector<std::string>{"*.*"}));
  EXPECT_TRUE(parseFileFilter("").empty());
  struct Case {
    const char *path, *ext, *expected;
  } cases[] = {
      {"/a/报表", "xls", "/a/报表.xls"}, {"/a/报表", ".xls", "/a/报表.xls"}, {"/a/报表.txt", "xls", "/a/报表.txt"},
      {"/a.b/报表", "xls", "/a.b/报表.xls"}, {"/a/报表", "", "/a/报表"},
  };
  for (const Case& c : cases) EXPECT_EQ(withDefaultExtension(c.path, c.ext), c.expected) << c.path;
}

// The scripted answers of the headless dialogs: a path, a cancel, then none left.
TEST(HeadlessDesktop, FileDialogsAnswerFromTheirScript) {
  HeadlessDesktop d;
  d.scriptFiles({"/tmp/报表", ""});
  FileDialogSpec save;
  save.save = true;
  save.defaultExt = "xls";
  EXPECT_EQ(d.fileDialog(0, save), "/tmp/报表.xls");
  EXPECT_EQ(d.fileDialog(0, save), std::nullopt);
  EXPECT_EQ(d.fileDialog(0, FileDialogSpec{}), std::nullopt);
}

// The GTK chooser: a name typed without extension comes back with the default one.
TEST(GtkDesktop, SaveDialogAddsTheDefaultExtension) {
  GtkDesktop* d = test::xvfbDesktop();
  ASSERT_NE(d, nullptr);
  const tulka::test::TempFolder temp("chooser");
  const char* folder = temp.path().c_str();
  std::string name = temp / "报表";
  // The chooser looks at the folder before it accepts: the robot presses
  // Save until the dialog is gone.
  bool named = false;
  unsigned robot = addTimeout(100, [&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
        if (!named) {
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(l->data), folder);
          gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(l->data), "报表");
          named = true;
        } else {
          gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_ACCEPT);
        }
      }
    g_list_free(all);
    return true;
  });
  FileDialogSpec request;
  request.save = true;
  request.proposedName = "报表.txt";
  request.defaultExt = "xls";
  request.filters = parseFileFilter("表格|*.xls");
  EXPECT_EQ(d->fileDialog(0, request), name + ".xls");
  removeSource(robot);
}

// A window shown just before its desktop goes: the activation that was to
// follow from the main loop finds no desktop and does nothing.
TEST(HeadlessDesktop, AnActivationPendingWhenTheDesktopGoesDoesNothing) {
  bool heard = false;
  {
    HeadlessDesktop d;
    WindowHandle w = d.createWindow(progressLike());
    WindowEvents events;
    events.activated = [&heard] { heard = true; };
    d.setWindowEvents(w, events);
    d.showWindow(w);
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(heard);
}

TEST(HeadlessDesktop, JournalFileHoldsWindowsAndControls) {
  const tulka::test::TempFolder temp("journal");
  std::string file = temp / "journal.jsonl";
  std::optional<tulka::test::ScopedEnv> journal(std::in_place, "TULKA_DESKTOP_JOURNAL", file);
  HeadlessDesktop d;
  journal.reset();  // read when the desktop is made
  WindowHandle w = d.createWindow(progressLike());
  ControlHandle bar = d.addControl(w, control(ControlKind::ProgressBar, "pbMain", {0, 0, 10, 17}, Align::Bottom));
  d.setProgress(bar, 0, 10, 4);
  std::ifstream in(file);
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  std::getline(in, third);
  EXPECT_EQ(first,
            "{\"kind\":\"createWindow\",\"caption\":\"测试\",\"text\":\"TfmTest\",\"flags\":0,\"answer\":0,\"window\":1,"
            "\"detail\":\"name=fmTest client=295x65 border=2 at=362,349 borderless topmost alpha=200 centred "
            "font=宋体/12\"}");
  EXPECT_NE(second.find("\"detail\":\"ProgressBar TpbMain 0,48 295x17\""), std::string::npos) << second;
  EXPECT_NE(third.find("\"detail\":\"min=0 max=10 position=4\""), std::string::npos) << third;
}

namespace {

// Presses a button of the next message dialog (or closes it) from the main loop.
struct BoxRobot {
  int press;  // a response id, or 0 to close the box without a button
  std::string title, text;
  std::vector<std::string> labels;
  unsigned timer = 0;

  void arm() {
    timer = addTimeout(20, [this] {
      GList* all = gtk_window_list_toplevels();
      GtkWidget* dialog = nullptr;
      for (GList* l = all; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
      g_list_free(all);
      if (!dialog) return true;
      title = gtk_window_get_title(GTK_WINDOW(dialog));
      gchar* t = nullptr;
      g_object_get(dialog, "text", &t, nullptr);
      text = t ? t : "";
      g_free(t);
      for (int id = IDOK; id <= IDNO; ++id)
        if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), id))
          labels.push_back(gtk_button_get_label(GTK_BUTTON(b)));
      if (press)
        gtk_dialog_response(GTK_DIALOG(dialog), press);
      else
        gtk_window_close(GTK_WINDOW(dialog));
      return false;
    });
  }
};

}  // namespace

TEST(GtkDesktop, MessageBoxesHaveTheSystemsButtons) {
  GtkDesktop* d = test::xvfbDesktop();
  ASSERT_NE(d, nullptr);
  struct Case {
    unsigned flags;
    int press;
    std::vector<std::string> labels;  // in the order of their answers' codes
    int answer;
  } cases[] = {
      {MB_OK | MB_ICONERROR, IDOK, {"确定"}, IDOK},
      {MB_OK, 0, {"确定"}, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, 0, {"确定", "取消"}, IDCANCEL},
      {MB_YESNO, IDNO, {"是(_Y)", "否(_N)"}, IDNO},
      {MB_YESNO, 0, {"是(_Y)", "否(_N)"}, IDNO},
      {MB_YESNOCANCEL | MB_SYSTEMMODAL, IDYES, {"取消", "是(_Y)", "否(_N)"}, IDYES},
      {MB_ABORTRETRYIGNORE, IDIGNORE, {"中止(_A)", "重试(_R)", "忽略(_I)"}, IDIGNORE},
      {MB_ABORTRETRYIGNORE, 0, {"中止(_A)", "重试(_R)", "忽略(_I)"}, IDABORT},
      {MB_RETRYCANCEL, IDRETRY, {"取消", "重试(_R)"}, IDRETRY},
  };
  for (const auto& c : cases) {
    BoxRobot robot{c.press, {}, {}, {}};
    robot.arm();
    EXPECT_EQ(d->messageBox(0, "系统提示", "打印机缺纸\r请检查", c.flags), c.answer) << std::hex << c.flags;
    EXPECT_EQ(robot.title, "系统提示");
    EXPECT_EQ(robot.text, "打印机缺纸\r请检查");
    EXPECT_EQ(robot.labels, c.labels) << std::hex << c.flags;
  }
}

// A question on the display, answered with the keyboard (XTest, through
// xdotool): Escape and Enter refuse, Tab moves to the next button.
TEST(GtkDesktop, QuestionsAnsweredWithTheKeyboard) {
  GtkDesktop* d = test::xvfbDesktop();
  ASSERT_NE(d, nullptr);
  const std::string xdotool = test::findProgram("xdotool");
  ASSERT_FALSE(xdotool.empty()) << "tools/setup installs the Debian package xdotool";
  Question q;
  q.caption = "询问";
  q.text = "允许吗？";
  q.buttons = {"始终允许", "仅本次允许", "拒绝"};
  q.defaultButton = q.cancelButton = 2;
  struct Case {
    std::vector<const char*> keys;
    int answer;
  } cases[] = {{{"Escape"}, 2}, {{"Return"}, 2}, {{"shift+Tab", "Return"}, 1}, {{"shift+Tab", "shift+Tab", "space"}, 0}};
  for (const Case& c : cases) {
    std::optional<int> answer;
    d->ask(q, [&](int button) { answer = button; });
    // Shown without the main loop held up: the robot runs from it.
    ASSERT_TRUE(test::pumpUntil(*d, [] { return test::shownWindowTitled("询问") != nullptr; }));
    std::vector<std::string> labels;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        for (int id = 0; id < 3; ++id)
          labels.push_back(gtk_button_get_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(l->data), id))));
    g_list_free(all);
    EXPECT_EQ(labels, q.buttons);
    // The keys go where the keyboard's focus is, as a person's do.
    test::pumpUntil(*d, [] { return false; }, 200);
    std::vector<const char*> argv{xdotool.c_str(), "key", "--delay", "100"};
    argv.insert(argv.end(), c.keys.begin(), c.keys.end());
    argv.push_back(nullptr);
    g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(test::pumpUntil(*d, [&] { return answer.has_value(); }, 10000)) << c.keys[0];
    EXPECT_EQ(*answer, c.answer) << c.keys[0] << " " << c.keys.size();
    EXPECT_TRUE(test::pumpUntil(*d, [] { return test::shownWindowTitled("询问") == nullptr; }));
  }
}

namespace {

// An animated cursor file: two 32 x 32 cursor frames (red, then blue), 100 ms each.
std::string writeAnimatedCursor(const std::string& file) {
  auto le16 = [](std::string& s, uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); };
  auto le32 = [&](std::string& s, uint32_t v) { le16(s, v & 0xFFFF), le16(s, v >> 16); };
  auto frame = [&](uint32_t bgra) {
    std::string bmp;
    le32(bmp, 40), le32(bmp, 32), le32(bmp, 64), le16(bmp, 1), le16(bmp, 32);
    for (int i = 0; i < 6; ++i) le32(bmp, 0);
    for (int i = 0; i < 32 * 32; ++i) le32(bmp, bgra);
    bmp += std::string(32 * 4, '\0');  // AND mask: all shown
    std::string cur;
    le16(cur, 0), le16(cur, 2), le16(cur, 1);             // a cursor file, one image
    cur += char(32), cur += char(32), cur += '\0', cur += '\0';
    le16(cur, 3), le16(cur, 4);                           // hot spot
    le32(cur, static_cast<uint32_t>(bmp.size())), le32(cur, 22);
    return cur + bmp;
  };
  std::string frames = "fram";
  for (uint32_t c : {0xFFFF0000u, 0xFF0000FFu}) {
    std::string f = frame(c);
    frames += "icon";
    le32(frames, static_cast<uint32_t>(f.size()));
    frames += f;
  }
  std::string body = "ACON";
  body += "anih";
  le32(body, 36);
  le32(body, 36), le32(body, 2), le32(body, 2), le32(body, 0), le32(body, 0), le32(body, 0), le32(body, 0);
  le32(body, 6), le32(body, 1);  // 6 jiffies a frame; frames are icons
  body += "LIST";
  le32(body, static_cast<uint32_t>(frames.size()));
  body += frames;
  std::string riff = "RIFF";
  le32(riff, static_cast<uint32_t>(body.size()));
  std::ofstream(file, std::ios::binary) << riff + body;
  return file;
}

}  // namespace

TEST(GtkDesktop, BusyCursorsOnOurWindows) {
  GtkDesktop* d = test::xvfbDesktop();
  ASSERT_NE(d, nullptr);
  WindowHandle w = d->createWindow(progressLike());
  d->showWindow(w);
  GdkWindow* gw = nullptr;
  ASSERT_TRUE(test::pumpUntil(*d, [&] { return (gw = test::shownWindowTitled("测试")) != nullptr; }));
  d->setCursor(CursorShape::Hourglass);
  ASSERT_NE(gdk_window_get_cursor(gw), nullptr);
  EXPECT_EQ(d->cursor(), CursorShape::Hourglass);
  d->setCursor(CursorShape::Default);
  EXPECT_EQ(gdk_window_get_cursor(gw), nullptr);

  const tulka::test::TempFolder temp("cursor");
  const std::string& folder = temp.path();
  std::ofstream(folder + "/bad.ani") << "not a cursor";
  EXPECT_FALSE(d->loadCustomCursor(folder + "/bad.ani"));
  EXPECT_FALSE(d->hasCustomCursor());
  ASSERT_TRUE(d->loadCustomCursor(writeAnimatedCursor(folder + "/tkBusy.ani")));
  EXPECT_TRUE(d->hasCustomCursor());
  d->setCursor(CursorShape::Custom);
  GdkCursor* first = gdk_window_get_cursor(gw);
  ASSERT_NE(first, nullptr);
  // The animation moves on to its second frame by itself.
  EXPECT_TRUE(test::pumpUntil(*d, [&] { return gdk_window_get_cursor(gw) != first; }, 2000));
  d->setCursor(CursorShape::Default);
  EXPECT_EQ(gdk_window_get_cursor(gw), nullptr);
  d->destroyWindow(w);
}

TEST(Desktop, ChoosesGtkOnlyWithADisplayAndNotHeadless) {
  ASSERT_NE(test::xvfbDesktop(), nullptr);  // DISPLAY now names a running server
  std::string display = std::getenv("DISPLAY");
  const tulka::test::ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
  struct Case {
    const char* display;
    const char* headless;
    bool gtk;
  } cases[] = {
      {display.c_str(), nullptr, true},
      {display.c_str(), "0", true},
      {display.c_str(), "1", false},
      {nullptr, nullptr, false},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    setDesktop(nullptr);
    const tulka::test::ScopedEnv displayed("DISPLAY", c.display);
    const tulka::test::ScopedEnv headless("TULKA_HEADLESS", c.headless);
    bool gtk = dynamic_cast<GtkDesktop*>(&desktop()) != nullptr;
    EXPECT_EQ(gtk, c.gtk) << (c.display ? c.display : "(no DISPLAY)") << " " << (c.headless ? c.headless : "-");
  }
  setDesktop(nullptr);
}
