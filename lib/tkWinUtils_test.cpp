#include "lib/tkWinUtils.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/registry/Registry.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/TestSupport.h"

namespace {

tulka::ui::HeadlessDesktop& headless() {
  tulka::ui::setDesktop(std::make_unique<tulka::ui::HeadlessDesktop>());
  return dynamic_cast<tulka::ui::HeadlessDesktop&>(tulka::ui::desktop());
}

}  // namespace

TEST(DebugChannel, SendsTextWithItsZeroOnlyToAListener) {
  const tulka::test::TempFolder temp("win");
  const std::string& dir = temp.path();
  const tulka::test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir);
  EXPECT_FALSE(DebugOut("nobody listens"));

  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = DebugSocketPath();
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_TRUE(DebugOut("打印机就绪"));
  char buf[256];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string("打印机就绪", sizeof("打印机就绪")));
  EXPECT_TRUE(DebugOutFmt("%s=%d", "x", 5));
  n = recv(fd, buf, sizeof buf, 0);
  std::string text(buf, static_cast<size_t>(n) - 1);
  EXPECT_EQ(text.substr(19), " - x=5");  // "yyyy-mm-dd hh:nn:ss - "
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[13], ':');
  close(fd);
}

TEST(Files, CopyFileToReplacesAndReportsFailure) {
  const tulka::test::TempFolder temp("win");
  const std::string& dir = temp.path();
  std::ofstream(dir + "/a") << "new content";
  std::ofstream(dir + "/b") << "old";
  EXPECT_TRUE(CopyFileTo(dir + "\\a", dir + "/b"));
  EXPECT_EQ(tulka::test::ReadFile(dir + "/b"), "new content");
  EXPECT_FALSE(CopyFileTo(dir + "/missing", dir + "/c"));
  EXPECT_FALSE(CopyFileTo(dir + "/a", dir + "/no/such/dir/c"));
}

TEST(Files, OpenExcelFileChoosesTheWayBySize) {
  const tulka::test::TempRegistry registry("win");
  const std::string& dir = registry.folder().path();
  // A spreadsheet program registered the way Excel registers itself.
  std::string program = dir + "/calc.sh";
  std::ofstream(program) << "#!/bin/sh\necho \"$1\" > " << dir << "/opened\n";
  chmod(program.c_str(), 0755);
  using tulka::registry::Hive;
  ASSERT_TRUE(tulka::registry::writeValue(Hive::ClassesRoot, "Excel.Application\\CLSID", "", std::string("{C}")).ok());
  ASSERT_TRUE(tulka::registry::writeValue(Hive::ClassesRoot, "CLSID\\{C}\\LocalServer", "", program + " /automation").ok());

  auto& d = headless();
  std::string small = dir + "/small.xls", big = dir + "/big.xls";
  std::ofstream(small) << "x";
  std::ofstream(big) << std::string(6 * 1024 * 1024, 'x');

  OpenExcelFile(small);  // the registered program gets the file
  EXPECT_EQ(tulka::test::ReadFile(dir + "/opened"), small + "\n");
  // A name that reads as the program's option (a spreadsheet program's
  // remote-control socket) reaches it as a file name.
  OpenExcelFile("--accept=socket,host=0,port=2002;urp;");
  EXPECT_EQ(tulka::test::ReadFile(dir + "/opened"), "./--accept=socket,host=0,port=2002;urp;\n");

  OpenExcelFile(big);  // 5 MiB or more: the associated application, even with Excel registered
  auto j = d.journal();
  ASSERT_FALSE(j.empty());
  EXPECT_EQ(j.back().kind, "shellOpen");
  EXPECT_EQ(j.back().text, big);

  ASSERT_TRUE(tulka::registry::update(Hive::ClassesRoot, [](tulka::registry::HiveData& h) { h.deleteKey("Excel.Application"); }).ok());
  d.clearJournal();
  OpenExcelFile(program);  // a program file is never handed to the shell
  j = d.journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].kind, "messageBox");
  EXPECT_EQ(j[0].text.rfind("打开Excel文件失败：使用另一种方式打开也失败，", 0), 0u) << j[0].text;
}
