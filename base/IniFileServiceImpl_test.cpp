#include "base/IniFileServiceImpl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "lib/tkUtils.h"
#include "tests/TestSupport.h"

using tulka::com::ComPtr;
using tulka::com::IDispatch;
using tulka::com::makeObject;

namespace {

using tulka::test::ErrorOf;

}  // namespace

namespace {

// The module settings folder of the test: `dir` for as long as it lives.
struct SettingsFolder {
  explicit SettingsFolder(const std::string& dir) : setting("TULKA_POS_SETTINGS_DIR", dir) {}
  tulka::test::ScopedEnv setting;
};

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string out = real ? real : path;
  free(real);
  return out;
}

}  // namespace

TEST(IniFileService, NamesReachTheDataFolderAndTheModuleSettings) {
  const tulka::test::TempFolder temp("inisvc");
  const std::string dir = RealPath(temp.path());
  const SettingsFolder settings(dir);
  const std::string data = RealPath(DataPath());
  // A name of the current folder is no longer taken from there.
  std::ofstream(dir + "/here.ini") << "";
  char* before = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  struct Case {
    std::string name, file;  // file empty: refused
  } cases[] = {
      {"pos_bare.ini", data + "/pos_bare.ini"},
      {"sub\\x.ini", data + "/sub/x.ini"},
      {"here.ini", data + "/here.ini"},
      {dir + "/TicketPrint.ini", dir + "/TicketPrint.ini"},  // a module's settings by its full path
      {dir + "/sub/x.ini", ""},                               // only the settings folder's own ini files
      {dir + "/TicketPrint.dll", ""},
      {dir + "/.x.ini", ""},
      {"/etc/x.ini", ""},
  };
  for (const Case& c : cases) {
    TIniFileService ini;
    bool id = false;
    if (c.file.empty()) {
      EXPECT_NE(ErrorOf([&] { ini.Open(c.name, id); }).find("拒绝访问"), std::string::npos) << c.name;
      EXPECT_EQ(ini.FileName(), "") << c.name;  // a refused name leaves it closed
    } else {
      ini.Open(c.name, id);
      EXPECT_EQ(ini.FileName(), c.file) << c.name;
    }
  }
  EXPECT_EQ(chdir(before), 0);  // the folder goes with the test
  free(before);
}

TEST(IniFileService, OpenCloseAndErrors) {
  const tulka::test::TempFolder temp("inisvc");
  const std::string dir = RealPath(temp.path());
  const SettingsFolder settings(dir);
  TIniFileService ini;
  EXPECT_EQ(ErrorOf([&] { ini.ReadString("S", "k", "d"); }), "ini文件没有打开！");
  EXPECT_EQ(ErrorOf([&] { ini.WriteInteger("S", "k", 1); }), "ini文件没有打开！");
  bool id = true;
  ini.Open(dir + "/a.ini", id);
  EXPECT_TRUE(id);  // never set: the caller gets back what it passed
  EXPECT_EQ(ErrorOf([&] { ini.Open(dir + "/b.ini", id); }), "Ini文件已被打开");
  EXPECT_EQ(ini.FileName(), dir + "/a.ini");  // the first file stays open
  ini.Close();
  ini.Close();  // closing twice is harmless
  const std::string missing = "missing_" + std::to_string(getpid()) + "/c.ini";
  ini.Open(missing, id);
  const std::string path = RealPath(DataPath()) + "/" + missing;
  EXPECT_EQ(ErrorOf([&] { ini.WriteString("S", "k", "v"); }), "Unable to write to " + path);
  EXPECT_EQ(ini.FileName(), path);  // a failed write leaves it open
}

TEST(IniFileService, ValuesAndFile) {
  const tulka::test::TempFolder temp("inisvc");
  const std::string dir = RealPath(temp.path());
  const SettingsFolder settings(dir);
  std::string path = dir + "/pos.ini";
  std::ofstream(path, std::ios::binary) << "[Pos]\r\nHex=0x1F\r\nDollar=$10\r\nWord=abc\r\nTwo=2\r\nBig=99999999999\r\n"
                                           "Neg=-12\r\nF=1.5\r\nE=\r\nAllBits=0xFFFFFFFF\r\n";
  TIniFileService ini;
  bool id = false;
  ini.Open(path, id);
  struct IntCase {
    const char* key;
    int32_t expected;
  } ints[] = {{"Hex", 31}, {"Dollar", 16}, {"Word", 7}, {"Two", 2}, {"Big", 7}, {"Neg", -12}, {"Missing", 7}, {"AllBits", -1}};
  for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("pos", c.key, 7), c.expected) << c.key;
  EXPECT_TRUE(ini.ReadBool("Pos", "Two", false));
  EXPECT_FALSE(ini.ReadBool("Pos", "Word", false));
  EXPECT_DOUBLE_EQ(ini.ReadFloat("Pos", "F", 0), 1.5);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("Pos", "E", 9), 9);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("Pos", "Word", 9), 9);
  EXPECT_EQ(ini.ReadString("Pos", "Missing", "默认"), "默认");

  ini.WriteBool("Pos", "Flag", true);
  EXPECT_EQ(ini.ReadInteger("Pos", "Flag", 0), 1);
  ini.WriteBool("Pos", "Flag", false);
  EXPECT_EQ(ini.ReadString("Pos", "Flag", ""), "0");
  ini.WriteFloat("Pos", "Rate", 0.1);
  ini.WriteFloat("Pos", "Huge", 1e20);
  ini.WriteFloat("Pos", "Tiny", 1.5e-7);
  EXPECT_EQ(ini.ReadString("Pos", "Rate", ""), "0.1");
  EXPECT_EQ(ini.ReadString("Pos", "Huge", ""), "1E20");
  EXPECT_EQ(ini.ReadString("Pos", "Tiny", ""), "1.5E-7");
  ini.WriteString("收银", "标题", "欢迎光临");
  EXPECT_EQ(ini.ReadString("收银", "标题", ""), "欢迎光临");
  // The file holds code-page bytes.
  EXPECT_NE(tulka::test::ReadFile(path).find("[\xCA\xD5\xD2\xF8]\r\n\xB1\xEA\xCC\xE2=\xBB\xB6\xD3\xAD\xB9\xE2\xC1\xD9\r\n"), std::string::npos);
}

TEST(IniFileService, DispatchTableMatchesInterface) {
  ComPtr<IDispatch> obj = makeObject<TIniFileService>();
  const auto* info = obj->GetTypeInfo();
  EXPECT_EQ(info->iid.toString(), "{7E9A2D1A-F78F-4889-9163-329FC9E63304}");
  struct Member {
    const char* name;
    int id;
  } members[] = {{"Open", 0xC9},        {"Close", 0xCA},      {"WriteString", 0xCB}, {"WriteInteger", 0xCC},
                 {"WriteBool", 0xCD},   {"ReadBool", 0xCE},   {"ReadInteger", 0xCF}, {"ReadString", 0xD0},
                 {"ReadFloat", 0xD1},   {"WriteFloat", 0xD2}};
  for (const auto& m : members) {
    tulka::com::DispId id = 0;
    EXPECT_EQ(obj->GetIDsOfNames(m.name, id), tulka::com::S_OK) << m.name;
    EXPECT_EQ(id, m.id) << m.name;
  }
}
