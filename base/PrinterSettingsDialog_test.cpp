/*
 * Drives showSettingsDialog through two substitute desktops, one that edits the offer and one that
 * replays a script. One device mode runs through the whole test, so each step starts from what the
 * step before left: cancelled, accepted, cancelled again, then accepted without a change.
 */
#include "base/PrinterSettingsDialog.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/HeadlessDesktop.h"

using namespace tulka::print;
using tulka::base::showSettingsDialog;

namespace {

// A user who picks the second paper, the second source, landscape and 3 copies.
class ChoosingDesktop : public tulka::ui::HeadlessDesktop {
 public:
  int printerSettingsDialog(tulka::ui::WindowHandle, tulka::ui::PrinterSettings& s) override {
    // Copied before the edits, so the test sees what was offered and not what was picked.
    offered = s;
    s.paper = 1;
    s.source = 1;
    s.landscape = true;
    s.copies = 3;
    return answer;
  }
  tulka::ui::PrinterSettings offered;
  int answer = tulka::ui::IDOK;
};

}  // namespace

TEST(PrinterSettingsDialog, WritesTheChoiceBack) {
  auto owned = std::make_unique<ChoosingDesktop>();
  // The desktop moves into setDesktop, so this plain pointer is kept to switch the answer and read
  // the offer; it is not used once another desktop is installed.
  ChoosingDesktop* desk = owned.get();
  tulka::ui::setDesktop(std::move(owned));
  DriverInfo d;
  d.papers = {
      {9, "A4", {2100, 2970}, 0, 0, 0, 0, "iso_a4_210x297mm", false},
      {11, "A5", {1480, 2100}, 0, 0, 0, 0, "iso_a5_148x210mm", false},
      {301, "Receipt", {800, 2000}, 0, 0, 0, 0, "", true},
  };
  d.bins = {{7, "Auto", "auto"}, {257, "Tray 2", "tray-2"}};
  DeviceMode m;
  // Without DM_PAPERSIZE the width and length decide the paper: 2100 by 2970 matches the first
  // entry, so position 0 is offered.
  m.fields = DM_PAPERWIDTH | DM_PAPERLENGTH | DM_FORMNAME | DM_DEFAULTSOURCE;
  m.paperSize = 256;
  m.paperWidth = 2100;  // the size of A4: offered as A4
  m.paperLength = 2970;
  m.formName = "Custom";
  m.defaultSource = 7;
  DeviceMode before = m;

  desk->answer = tulka::ui::IDCANCEL;
  EXPECT_EQ(*showSettingsDialog("Printer A", d, m), tulka::ui::IDCANCEL);
  EXPECT_EQ(m, before);
  EXPECT_EQ(desk->offered.printer, "Printer A");
  EXPECT_EQ(desk->offered.paper, 0);
  EXPECT_EQ(desk->offered.source, 0);
  EXPECT_EQ(desk->offered.papers.size(), 3u);

  desk->answer = tulka::ui::IDOK;
  EXPECT_EQ(*showSettingsDialog("Printer A", d, m), tulka::ui::IDOK);
  EXPECT_EQ(m.paperSize, 11);
  EXPECT_EQ(m.fields & (DM_PAPERWIDTH | DM_PAPERLENGTH | DM_FORMNAME), 0u) << "a listed paper replaces the own size";
  EXPECT_TRUE(m.fields & DM_PAPERSIZE);
  EXPECT_EQ(m.defaultSource, 257);
  EXPECT_TRUE(m.landscape());
  EXPECT_EQ(m.copies, 3);

  // Headless, the script answers and nothing changes.
  tulka::ui::setDesktop(std::make_unique<tulka::ui::HeadlessDesktop>());
  auto& headless = static_cast<tulka::ui::HeadlessDesktop&>(tulka::ui::desktop());
  // One scripted answer serves the first call; the second finds the script used up and gets IDOK
  // with the offer as it stands.
  headless.script({tulka::ui::IDCANCEL});
  EXPECT_EQ(*showSettingsDialog("Printer A", d, m), tulka::ui::IDCANCEL);
  EXPECT_EQ(*showSettingsDialog("Printer A", d, m), tulka::ui::IDOK);
  EXPECT_EQ(m.paperSize, 11);
  auto journal = headless.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].kind, "printerSettings");
  EXPECT_EQ(journal[1].detail, "paper=A5 source=Tray 2 landscape=1 copies=3 papers=3 sources=2");
  tulka::ui::setDesktop(nullptr);
}
