#include "lib/tkUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "lib/Base64DecodeStream.h"
#include "lib/tkVersionInfo.h"
#include "platform/module/Module.h"
#include "platform/text/CodePage.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/TestSupport.h"

using tulka::com::Variant;

namespace {

tulka::ui::HeadlessDesktop& headless() {
  auto* d = dynamic_cast<tulka::ui::HeadlessDesktop*>(&tulka::ui::desktop());
  if (!d) {
    tulka::ui::setDesktop(std::make_unique<tulka::ui::HeadlessDesktop>());
    d = dynamic_cast<tulka::ui::HeadlessDesktop*>(&tulka::ui::desktop());
  }
  return *d;
}

}  // namespace

TEST(Rounding, HalfAwayAndDigits) {
  struct Case {
    double x;
    int64_t expected;
  } cases[] = {{-2.5, -3}, {2.5, 3}, {2.4999, 2}, {-0.5, -1}, {0.49999999, 0}, {0, 0}, {1e15 + 0.5, 1000000000000001},
                {1e300, INT64_MAX}, {-1e300, INT64_MIN}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfAway(c.x), c.expected) << c.x;

  struct DigitCase {
    int digit;
    double x, expected;
  } digits[] = {{-1, 0.25, 0.3}, {-2, 1.005001, 1.01}, {0, -2.5, -3}, {1, 15, 20}, {1, -14.9, -10}, {-2, 2.675, 2.68}};
  for (const auto& c : digits) EXPECT_DOUBLE_EQ(RoundToDigit(c.digit, c.x), c.expected) << c.digit << " " << c.x;
}

TEST(Numbers, IsZeroAndVarToFloatDef) {
  EXPECT_TRUE(IsZero(9.9e-12));
  EXPECT_FALSE(IsZero(1e-11));
  EXPECT_DOUBLE_EQ(VarToFloatDef(Variant::null(), 7.5), 7.5);
  EXPECT_DOUBLE_EQ(VarToFloatDef(Variant(int32_t{3}), 0), 3);
  EXPECT_DOUBLE_EQ(VarToFloatDef(Variant(" 2.5 "), 0), 2.5);
  EXPECT_DOUBLE_EQ(VarToFloatDef(Variant("abc"), -1), -1);
  EXPECT_DOUBLE_EQ(VarToFloatDef(Variant(true), 0), -1);
  try {
    VarToFloatDef(Variant(tulka::com::Bytes{1, 2}), 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "值“Array Byte”不能转为Float类型");
  }
  EXPECT_THROW(VarToFloatDef(Variant(), 0), Exception);  // empty is not null
}

TEST(Base64, RoundTripsAndRejectsBadText) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& c : cases) {
    TMemoryStream s(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    s.SetPosition(2);  // the whole stream counts, from position 0
    EXPECT_EQ(StreamToBase64(s), c.text);
    TBase64DecodeStream d(c.text);
    EXPECT_EQ(d.Position(), 0);
    EXPECT_EQ(std::string(d.Bytes().begin(), d.Bytes().end()), c.bytes);
  }
  try {
    TBase64DecodeStream bad("Zm9");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Uneven size in DecodeToStream.");
  }
  for (const char* bad : {"Zm9v\r\nZm9v", "Zm=v", "Z===", "Zm9v====", "Zm 9"}) EXPECT_THROW(TBase64DecodeStream{bad}, Exception) << bad;
}

TEST(Paths, ModuleAndDataFolders) {
  std::string file = ModuleFileName();
  EXPECT_EQ(file.substr(file.rfind('/') + 1), "lib_tests");
  EXPECT_EQ(ModulePath() + "lib_tests", file);
  std::string data = DataPath();
  // "Data" beside the program, or the log's "data" when that exists already: one folder.
  EXPECT_EQ(data, FolderEntry(ModulePath(), "Data") + "/");
  EXPECT_TRUE(tulka::text::equalsIgnoreCase(data.substr(ModulePath().size()), "Data/"));
  struct stat st;
  EXPECT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(IncludeTrailingSeparator("  /a/b "), "/a/b/");
  EXPECT_EQ(IncludeTrailingSeparator("c:\\x\\"), "c:\\x\\");
  EXPECT_EQ(NativePath("a\\b\\c.ini"), "a/b/c.ini");
}

// The data folder beside a library: "Data" as spelled when there is none, else
// the folder there whose name matches without regard to case.
TEST(Paths, DataPathMakesDataAsSpelledOrTakesTheOneThere) {
  for (const char* existing : {"", "data", "DATA", "Data"}) {
    const tulka::test::TempFolder temp("lib");
    const std::string& dir = temp.path();
    if (*existing) {
      ASSERT_EQ(mkdir((dir + "/" + existing).c_str(), 0755), 0);
    }
    const std::string copy = dir + "/fixture-" + (*existing ? existing : "none") + ".so";
    std::filesystem::copy_file(TULKA_DATAPATH_FIXTURE, copy);
    auto lib = tulka::module::Library::load(copy);
    ASSERT_TRUE(lib) << lib.status().message();
    auto dataPath = reinterpret_cast<const char* (*)()>(lib->symbol("FixtureDataPath"));
    ASSERT_TRUE(dataPath);
    const std::string expected = dir + "/" + (*existing ? existing : "Data") + "/";
    EXPECT_EQ(dataPath(), expected) << existing;
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_directory()) folders.push_back(entry.path().filename().string());
    EXPECT_EQ(folders, std::vector<std::string>{*existing ? existing : "Data"}) << existing;
  }
}

TEST(Paths, FolderNamesMatchWithoutCase) {
  const tulka::test::TempFolder temp("lib");
  const std::string dir = temp.path() + "/";
  ASSERT_EQ(mkdir((dir + "data").c_str(), 0755), 0);
  EXPECT_EQ(FolderEntry(dir, "Data"), dir + "data");
  EXPECT_EQ(FolderEntry(dir, "Other"), dir + "Other");
}

TEST(Paths, ForceFolderCreatesParentsAndReportsFailure) {
  const tulka::test::TempFolder temp("lib");
  const std::string& dir = temp.path();
  EXPECT_TRUE(ForceFolder(dir + "\\a\\b\\c"));
  struct stat st;
  EXPECT_EQ(stat((dir + "/a/b/c").c_str(), &st), 0);
  // A parent that is a file cannot hold a folder.
  std::string blocker = dir + "/file";
  fclose(fopen(blocker.c_str(), "w"));
  try {
    ForceFolder(blocker + "/sub");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "自动创建“" + blocker + "/sub”目录失败：Not a directory");
  }
  EXPECT_EQ(FileSizeOf(blocker), 0);
  EXPECT_EQ(FileSizeOf(dir + "/missing"), 0);
}

TEST(MessageBoxes, CaptionIconsAndOcxRule) {
  auto& d = headless();
  d.clearJournal();
  ShowInfo("信息");
  ShowError("错误");
  ShowMessageBoxFrom("/x/Control.OCX", "c", "t", 0x4);
  auto j = d.journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0].caption, "系统提示");
  EXPECT_EQ(j[0].flags, 0x40u);
  EXPECT_EQ(j[1].text, "错误");
  EXPECT_EQ(j[1].flags, 0x10u);
  EXPECT_EQ(j[2].flags, 0x1004u);  // system-modal, the extension compared in lower case
  EXPECT_EQ(j[2].answer, tulka::ui::IDYES);
}

TEST(BusyCursor, NestsAndRecoversFromExtraEnd) {
  auto& d = headless();
  using tulka::ui::CursorShape;
  BeginBusy();
  BeginBusy();
  EXPECT_EQ(d.cursor(), CursorShape::Hourglass);  // no tkBusy.ani beside the program
  EndBusy();
  EXPECT_EQ(d.cursor(), CursorShape::Hourglass);
  EndBusy();
  EXPECT_EQ(d.cursor(), CursorShape::Default);
  EndBusy();
  EXPECT_EQ(BusyCount(), -1);
  BeginBusy();
  EXPECT_EQ(BusyCount(), 1);
  EXPECT_EQ(d.cursor(), CursorShape::Hourglass);
  EndBusy();
  EXPECT_EQ(d.cursor(), CursorShape::Default);
}

TULKA_EXCEPTION_CLASS(EPrinterTest, Exception);
TULKA_EXCEPTION_CLASS(EPaperTest, EPrinterTest);

TEST(ClassTest, InheritsFromName) {
  EPaperTest e("x");
  EXPECT_TRUE(InheritsFromName(&e, "epapertest"));
  EXPECT_TRUE(InheritsFromName(&e, "EPrinterTest"));
  EXPECT_TRUE(InheritsFromName(&e, "Exception"));
  EXPECT_FALSE(InheritsFromName(&e, "EOleSysError"));
  EXPECT_FALSE(InheritsFromName(nullptr, "Exception"));
  std::runtime_error r("y");
  EXPECT_TRUE(InheritsFromName(&r, "Exception"));
  EXPECT_TRUE(InheritsFromName(&r, "runtime_error"));
}

TEST(ErrorHandler, ReportsOnlyWhenSet) {
  std::string got;
  ReportError("lost");  // no handler: nothing happens
  SetErrorHandler([&](const std::string& t) { got = t; });
  ReportErrorFmt("打印机%s错误%d", "A", 3);
  EXPECT_EQ(got, "打印机A错误3");
  SetErrorHandler(nullptr);
}

TEST(Text, StartsTextAndCharPos) {
  EXPECT_TRUE(StartsText("Hello", "hE"));
  EXPECT_FALSE(StartsText("He", "Hello"));
  EXPECT_EQ(CharPos('b', "abc"), 2);
  EXPECT_EQ(CharPos('z', "abc"), 0);
}

TEST(VersionInfo, ReadsOwnBlockAndRejectsThreeParts) {
  TtkVersionInfo own;
  EXPECT_EQ(own.TranslationKey(), "080403a8");
  EXPECT_EQ(own.Value(6), "lib_tests");
  EXPECT_EQ(own.Value(2).substr(0, 2), "1.");

  try {
    TtkVersionInfo bad(TULKA_VERSION_FIXTURE_3);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "“1.0.3”不是正确的版本号");
  }

  TtkVersionInfo none("/bin/sh");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(none.Value(i), "");
  EXPECT_EQ(GetFileVersion("/no/such/file"), "");
}

TEST(ListTextItems, ReadsWhatTheListTextWrites) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"\"\"", {""}},
      {"默认打印机;虚拟打印机", {"默认打印机", "虚拟打印机"}},
      {"\"收银 打印机\";A", {"收银 打印机", "A"}},
      {"\"Letter 8 1/2 x 11\"\"\"", {"Letter 8 1/2 x 11\""}},
      {"\"a;b\";c", {"a;b", "c"}},
      {";x;", {"", "x", ""}},
  };
  for (const auto& [text, items] : cases) EXPECT_EQ(ListTextItems(text), items) << text;
}
