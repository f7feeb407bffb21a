#include "host/tkIni.h"

#include <gtest/gtest.h>
#include <unistd.h>


#include "platform/registry/Registry.h"
#include "tests/TestSupport.h"

namespace registry = tulka::registry;

namespace {

class IniTest : public ::testing::Test {
 protected:
  static void Put(const std::string& ident, registry::Value v) {
    ASSERT_TRUE(registry::writeValue(registry::Hive::CurrentUser, "Software\\Wendo\\Tulka\\Report", ident, v).ok());
  }
  tulka::test::TempRegistry registry_{"ini"};
};

TEST_F(IniTest, OpeningCreatesTheKey) {
  auto before = registry::load(registry::Hive::CurrentUser);
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before->keyExists("Software\\Wendo\\Tulka"));
  TtkIni ini;
  auto after = registry::load(registry::Hive::CurrentUser);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->keyExists("Software\\Wendo\\Tulka"));
  EXPECT_FALSE(ini.ReadBool("Report", "DebugLoadDataFromTulka3", false));  // a missing subkey
  EXPECT_EQ(ini.ReadString("Report", "Name", "dflt"), "dflt");
}

TEST_F(IniTest, IntegersFromDwordsAndDecimalTexts) {
  struct Case {
    registry::Value stored;
    int32_t integer;  // read with the default 42
    bool boolean;     // read with the default true
  } cases[] = {
      {uint32_t{0}, 0, false},
      {uint32_t{1}, 1, true},
      {uint32_t{0xFFFFFFFF}, -1, true},
      {std::string("12"), 12, true},
      {std::string("-3"), -3, true},
      {std::string("+7"), 7, true},
      {std::string("0"), 0, false},
      {std::string("2147483647"), 2147483647, true},
      {std::string("2147483648"), 42, true},
      {std::string("abc"), 42, true},
      {std::string(""), 42, true},
      {std::string(" 5"), 42, true},
      {std::string("5 "), 42, true},
      {std::string("0x10"), 42, true},
      {std::string("$10"), 42, true},
      {std::string("+-5"), 42, true},
      {std::string("1.5"), 42, true},
  };
  TtkIni ini;
  for (const Case& c : cases) {
    Put("Value", c.stored);
    SCOPED_TRACE(ini.ReadString("Report", "Value", "<none>"));
    EXPECT_EQ(ini.ReadInteger("Report", "Value", 42), c.integer);
    EXPECT_EQ(ini.ReadBool("Report", "Value", true), c.boolean);
  }
  EXPECT_EQ(ini.ReadInteger("Report", "Missing", 42), 42);
  EXPECT_TRUE(ini.ReadBool("Report", "Missing", true));
  EXPECT_FALSE(ini.ReadBool("Report", "Missing", false));
}

TEST_F(IniTest, StringsAndTheSharedInstance) {
  Put("DebugLoadDataFromTulka3", uint32_t{1});
  Put("Folder", std::string("数据\\调试"));
  TtkIni& ini = TtkIni::Instance();
  EXPECT_EQ(&ini, &TtkIni::Instance());
  EXPECT_TRUE(ini.ReadBool("report", "debugloaddatafromtulka3", false));  // names match without case
  EXPECT_EQ(ini.ReadString("Report", "Folder", ""), "数据\\调试");
  EXPECT_EQ(ini.ReadString("Report", "DebugLoadDataFromTulka3", ""), "1");
  EXPECT_EQ(ini.ReadString("Report", "Missing", "d"), "d");
  Put("DebugLoadDataFromTulka3", uint32_t{0});  // every read goes to the registry
  EXPECT_FALSE(ini.ReadBool("Report", "DebugLoadDataFromTulka3", true));
}

}  // namespace
