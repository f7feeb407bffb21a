/*
 * Exercises the file reading and writing against a real temporary folder, the Base64 and
 * comma-text helpers on plain strings, and the received-picture window on a headless desktop. The
 * file test builds its names through Beneath, so it covers the work done after a name has been
 * allowed and not the path rules themselves. The window test puts its own desktop in place, drives
 * the service, then compares the desktop's journal entries in order before taking the desktop away
 * again.
 */
#include "base/trFileAccess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

namespace {

// `rest` beneath the folder `dir`.
TAllowedName Beneath(const std::string& dir, const std::string& rest) {
  // The name is put together by hand instead of by ResolveFileName; `rest` may name folders that
  // do not exist yet, but `dir` must already exist to be opened.
  return {std::make_shared<const tulka::file::Descriptor>(std::move(tulka::file::openFolder(dir).value())), rest,
          dir + "/" + rest};
}

// Passed as `answerSize`, it makes the size limit apply to the file's raw byte count.
uint64_t SameSize(uint64_t bytes) { return bytes; }

// `out` is emptied first, so a false answer leaves no bytes of an earlier read behind.
bool ReadAll(const TAllowedName& name, std::string& out) {
  out.clear();
  return ReadWholeFile(name, SameSize, [&](std::string_view piece, uint64_t) { out.append(piece); });
}

}  // namespace

TEST(FileAccess, WritesCreateTheFoldersAndReadsTellMissingFromUnreadable) {
  const tulka::test::TempFolder t("access");
  const std::string dir = fs::canonical(t.path()).string();
  WriteWholeFile(Beneath(dir, "a/b/c.bin"), "xyz", 3);
  std::string bytes;
  ASSERT_TRUE(ReadAll(Beneath(dir, "a/b/c.bin"), bytes));
  EXPECT_EQ(bytes, "xyz");
  EXPECT_FALSE(ReadAll(Beneath(dir, "a/none"), bytes));
  EXPECT_FALSE(ReadAll(Beneath(dir, "a"), bytes));  // a folder is no file
  // A file where a folder should be: the folder cannot be made, the create fails.
  EXPECT_THAT([&] { WriteWholeFile(Beneath(dir, "a/b/c.bin/d.bin"), "x", 1); },
              ThrowsMessage<std::exception>(StartsWith("Cannot create file \"" + dir + "/a/b/c.bin/d.bin\". ")));
  // A pipe is no file to read: it would never end.
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
  EXPECT_THAT([&] { ReadAll(Beneath(dir, "pipe"), bytes); },
              ThrowsMessage<std::exception>(StartsWith("Cannot open file")));
  // Root reads a file whatever its permission bits say, so this check only makes sense for other
  // users.
  if (geteuid() != 0) {
    fs::permissions(dir + "/a/b/c.bin", fs::perms::none);
    EXPECT_THAT([&] { ReadAll(Beneath(dir, "a/b/c.bin"), bytes); },
                ThrowsMessage<std::exception>(StartsWith("Cannot open file")));
  }
}

TEST(FileAccess, Base64TextsOverTheLimitAreRefusedBeforeDecoding) {
  EXPECT_EQ(DecodeBase64Text("QUJD"), (std::vector<uint8_t>{'A', 'B', 'C'}));
  EXPECT_THAT([] { DecodeBase64Text("QUJ"); }, ThrowsMessage<std::exception>("Uneven size in DecodeToStream."));
  // Not a multiple of 4 and far over the limit: the size is what is reported.
  std::string huge(kMaxFileText + 1, 'A');
  EXPECT_THAT([&] { DecodeBase64Text(huge); }, ThrowsMessage<std::exception>(HasSubstr("Base64内容太长")));
  // Exactly at the limit is still accepted: 33550336 characters without padding are 8387584 groups
  // of four, three bytes each, 25162752 bytes in all.
  huge.resize(kMaxFileText);
  EXPECT_EQ(DecodeBase64Text(huge).size(), kMaxFileText / 4 * 3);
}

TEST(FileAccess, CommaTextQuotesWhatWouldSplit) {
  EXPECT_EQ(CommaText({"11.0.0.137", "2012-04-23"}), "11.0.0.137,2012-04-23");
  // The empty item is written as nothing at all, hence the two commas in a row.
  EXPECT_EQ(CommaText({"a b", "c,d", "say \"hi\"", "", "\t"}), "\"a b\",\"c,d\",\"say \"\"hi\"\"\",,\"\t\"");
}

// The received picture in a window of its own: white, its client area the
// picture and 5 pixels around it, the picture at (5, 5).
TEST(ReportServiceFiles, ReceivedImageShowsInItsWindow) {
  // The desktop passes to setDesktop; `d` is a plain second pointer for reading the journal and
  // must not be used after setDesktop(nullptr) at the end.
  auto* d = new tulka::ui::HeadlessDesktop();
  tulka::ui::setDesktop(std::unique_ptr<tulka::ui::Desktop>(d));
  // A 3 x 2 grey PNG.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAADklEQVR4nGNogAEGOAsAWhQJAbISPYcAAAAASUVORK5CYII=";
  // The picture is shown modally, so the answer has to come from an idle callback: it ends the
  // windows of the modal entries found in the journal with result 1.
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
  // Client size is the 3 x 2 picture plus 5 pixels on both sides: 3 + 10 = 13 and 2 + 10 = 12.
  EXPECT_NE(seen[0].find("createWindow 接收图片 name=fmTestReceiveImage client=13x12"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("centred"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("color=ffffff"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("addControl Image1 Picture TImage 5,5 3x2"), std::string::npos) << seen[1];
  EXPECT_EQ(seen[2].rfind("modal 接收图片", 0), 0u);
  EXPECT_EQ(seen[3].rfind("destroyWindow 接收图片", 0), 0u);
  tulka::ui::setDesktop(nullptr);
}
