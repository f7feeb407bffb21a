#include "base/trFileAccess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/ReportServiceImpl.h"
#include "lib/Base64DecodeStream.h"
#include "platform/ui/HeadlessDesktop.h"
#include "platform/ui/MainLoop.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testing::ThrowsMessage;

// What the system reaches for a name is what the check looks at: links
// followed where they stand, also dangling ones and those behind a missing part.
TEST(CanonicalPath, FollowsLinksWhereTheSystemWould) {
  const tulka::test::TempFolder t("access");
  const std::string r = fs::canonical(t.path()).string();  // the checks compare canonical names
  fs::create_directories(r + "/a/b");
  fs::create_directories(r + "/out");
  fs::create_directory_symlink(r + "/out", r + "/a/abs");
  fs::create_directory_symlink("../out", r + "/a/rel");
  fs::create_directory_symlink("b/..", r + "/a/up");
  fs::create_symlink(r + "/out/none.txt", r + "/a/dangling");
  fs::create_symlink("loop2", r + "/a/loop1");
  fs::create_symlink("loop1", r + "/a/loop2");
  struct Case {
    std::string name, expected;
  } cases[] = {
      {r + "/a/b/../b/./x", r + "/a/b/x"},
      {r + "/a/abs/x", r + "/out/x"},
      {r + "/a/rel/x", r + "/out/x"},
      {r + "/a/rel/../a", r + "/a"},  // ".." after a link leaves its target
      {r + "/a/up/b", r + "/a/b"},
      {r + "/a/dangling", r + "/out/none.txt"},
      {r + "/a/missing/../abs/y", r + "/out/y"},
      {r + "/a/missing/deeper/file", r + "/a/missing/deeper/file"},
      {"/../../" + r.substr(1) + "/a", r + "/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalPath(c.name), c.expected) << c.name;
  EXPECT_THAT([&] { CanonicalPath(r + "/a/loop1/x"); }, ThrowsMessage<std::exception>(HasSubstr("符号链接太多")));
}

TEST(CanonicalPath, FoldersContainOnlyWhatLiesInsideThem) {
  EXPECT_TRUE(IsInsideFolder("/d/Data", "/d/Data"));
  EXPECT_TRUE(IsInsideFolder("/d/Data/x", "/d/Data"));
  EXPECT_FALSE(IsInsideFolder("/d/Data2/x", "/d/Data"));
  EXPECT_FALSE(IsInsideFolder("/d", "/d/Data"));
  EXPECT_TRUE(IsInsideFolder("/x", "/"));
}

TEST(FileAccess, WritesCreateTheFoldersAndReadsTellMissingFromUnreadable) {
  const tulka::test::TempFolder t("access");
  const std::string dir = fs::canonical(t.path()).string();
  const std::string file = dir + "/a/b/c.bin";
  WriteWholeFile(file, "xyz", 3);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(file, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "xyz");
  EXPECT_FALSE(ReadWholeFile(dir + "/a/none", bytes));
  EXPECT_FALSE(ReadWholeFile(dir + "/a", bytes));  // a folder is no file
  // A file where a folder should be: the folder cannot be made, the create fails.
  EXPECT_THAT([&] { WriteWholeFile(file + "/d.bin", "x", 1); },
              ThrowsMessage<std::exception>(StartsWith("Cannot create file \"" + file + "/d.bin\". ")));
  if (geteuid() != 0) {
    fs::permissions(file, fs::perms::none);
    EXPECT_THAT([&] { ReadWholeFile(file, bytes); }, ThrowsMessage<std::exception>(StartsWith("Cannot open file")));
  }
}

TEST(FileAccess, Base64TextsOverTheLimitAreRefusedBeforeDecoding) {
  EXPECT_EQ(DecodeBase64Text("QUJD"), (std::vector<uint8_t>{'A', 'B', 'C'}));
  EXPECT_THAT([] { DecodeBase64Text("QUJ"); }, ThrowsMessage<std::exception>("Uneven size in DecodeToStream."));
  // Not a multiple of 4 and far over the limit: the size is what is reported.
  std::string huge(kMaxBase64Text + 1, 'A');
  EXPECT_THAT([&] { DecodeBase64Text(huge); }, ThrowsMessage<std::exception>(HasSubstr("Base64内容太长")));
  huge.resize(kMaxBase64Text);
  EXPECT_EQ(DecodeBase64Text(huge).size(), kMaxBase64Text / 4 * 3);
}

TEST(FileAccess, CommaTextQuotesWhatWouldSplit) {
  EXPECT_EQ(CommaText({"11.0.0.137", "2012-04-23"}), "11.0.0.137,2012-04-23");
  EXPECT_EQ(CommaText({"a b", "c,d", "say \"hi\"", "", "\t"}), "\"a b\",\"c,d\",\"say \"\"hi\"\"\",,\"\t\"");
}

// The received picture in a window of its own: white, its client area the
// picture and 5 pixels around it, the picture at (5, 5).
TEST(ReportServiceFiles, ReceivedImageShowsInItsWindow) {
  auto* d = new tulka::ui::HeadlessDesktop();
  tulka::ui::setDesktop(std::unique_ptr<tulka::ui::Desktop>(d));
  // A 3 x 2 grey PNG.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAADklEQVR4nGNogAEGOAsAWhQJAbISPYcAAAAASUVORK5CYII=";
  tulka::ui::addIdle([d] {
    for (const auto& e : d->journal())
      if (e.kind == "modal") d->endModal(e.window, 1);
    return true;
  });
  auto service = tulka::com::makeObject<TReportService>();
  auto& rs = static_cast<TReportService&>(*service.get());
  rs.TestReceiveImage(png);
  std::vector<std::string> seen;
  for (const auto& e : d->journal())
    if (e.kind == "createWindow" || e.kind == "addControl" || e.kind == "modal" || e.kind == "destroyWindow")
      seen.push_back(e.kind + " " + e.caption + " " + e.detail);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0].find("createWindow 接收图片 name=fmTestReceiveImage client=13x12"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("centred"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("color=ffffff"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("addControl Image1 Picture TImage 5,5 3x2"), std::string::npos) << seen[1];
  EXPECT_EQ(seen[2].rfind("modal 接收图片", 0), 0u);
  EXPECT_EQ(seen[3].rfind("destroyWindow 接收图片", 0), 0u);
  tulka::ui::setDesktop(nullptr);
}
