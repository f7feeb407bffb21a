#include "platform/registry/Registry.h"
#include "tests/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

using namespace tulka::registry;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  std::string hiveFile() const { return registry_.hives() + "/HKEY_CURRENT_USER.reg"; }
  tulka::test::TempRegistry registry_{"reg"};  // its folder does not exist yet
};

}  // namespace

TEST_F(RegistryTest, ValuesSurviveAndMatchWithoutCase) {
  EXPECT_FALSE(readValue(Hive::CurrentUser, "Software\\Wendo\\Tulka", "x"));
  ASSERT_TRUE(writeValue(Hive::CurrentUser, "Software\\Wendo\\Tulka\\Report", "DebugLoadDataFromTulka3", 1u).ok());
  ASSERT_TRUE(writeValue(Hive::CurrentUser, "Software\\Wendo\\Tulka", "", std::string("默认\n第二行\\")).ok());
  ASSERT_TRUE(writeValue(Hive::CurrentUser, "Software\\Wendo\\Tulka", "Quote\"d", std::string("v")).ok());

  auto v = readValue(Hive::CurrentUser, "SOFTWARE\\wendo\\tulka\\report", "debugloaddatafromtulka3");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<uint32_t>(*v), 1u);
  EXPECT_EQ(readString(Hive::CurrentUser, "Software\\Wendo\\Tulka", ""), "默认\n第二行\\");
  EXPECT_EQ(readString(Hive::CurrentUser, "Software\\Wendo\\Tulka", "quote\"D"), "v");
  EXPECT_EQ(readString(Hive::CurrentUser, "Software\\Wendo\\Tulka\\Report", "DebugLoadDataFromTulka3"), "1");

  auto hive = load(Hive::CurrentUser);
  ASSERT_TRUE(hive);
  EXPECT_EQ(hive->subKeys("software\\wendo"), std::vector<std::string>{"Tulka"});
  EXPECT_EQ(hive->subKeys("Software\\Wendo\\Tulka"), std::vector<std::string>{"Report"});
  // The other hive is a file of its own.
  EXPECT_FALSE(readValue(Hive::ClassesRoot, "Software\\Wendo\\Tulka", ""));
}

TEST_F(RegistryTest, DeleteKeyTakesSubkeysAndUnchangedHiveIsNotRewritten) {
  ASSERT_TRUE(update(Hive::CurrentUser, [](HiveData& h) {
                h.setValue("A\\B\\C", "n", 5u);
                h.setValue("A\\BB", "n", 6u);
              }).ok());
  struct stat before;
  ASSERT_EQ(stat(hiveFile().c_str(), &before), 0);
  ASSERT_TRUE(writeValue(Hive::CurrentUser, "a\\bb", "N", 6u).ok());  // same value: no new file
  struct stat after;
  ASSERT_EQ(stat(hiveFile().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  ASSERT_TRUE(update(Hive::CurrentUser, [](HiveData& h) { EXPECT_TRUE(h.deleteKey("a\\b")); }).ok());
  auto hive = load(Hive::CurrentUser);
  EXPECT_FALSE(hive->keyExists("A\\B\\C"));
  EXPECT_FALSE(hive->keyExists("A\\B"));
  EXPECT_TRUE(hive->keyExists("A\\BB"));  // a sibling whose name starts the same stays
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 4, kEach = 25;
  EXPECT_EQ(tulka::test::FailedChildren(kWriters,
                                        [](int w) {
                                          for (int i = 0; i < kEach; ++i)
                                            if (!writeValue(Hive::CurrentUser, "K",
                                                            "w" + std::to_string(w) + "_" + std::to_string(i),
                                                            uint32_t(i)))
                                              return false;
                                          return true;
                                        }),
            0);
  auto hive = load(Hive::CurrentUser);
  ASSERT_TRUE(hive);
  EXPECT_EQ(hive->valueNames("K").size(), size_t(kWriters * kEach));
}

TEST_F(RegistryTest, DamagedHiveIsReportedNotOverwritten) {
  ASSERT_TRUE(writeValue(Hive::CurrentUser, "K", "a", 1u).ok());
  { std::ofstream(hiveFile(), std::ios::app) << "garbage line\n"; }
  EXPECT_FALSE(load(Hive::CurrentUser).ok());
  EXPECT_FALSE(writeValue(Hive::CurrentUser, "K", "b", 2u).ok());
  std::stringstream kept;
  kept << std::ifstream(hiveFile()).rdbuf();
  EXPECT_NE(kept.str().find("garbage line"), std::string::npos);
}

TEST_F(RegistryTest, DamagedHivesNameTheFileAndTheLine) {
  ASSERT_TRUE(writeValue(Hive::CurrentUser, "Software\\Wendo", "a", std::string("1")));
  EXPECT_FALSE(setAsideDamaged(Hive::CurrentUser)) << "a sound hive stays where it is";
  std::ofstream(hiveFile(), std::ios::app) << "no value line\n";
  auto loaded = load(Hive::CurrentUser);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.status().code(), kHiveDamaged);
  EXPECT_EQ(loaded.status().message(), hiveFile() + ": the hive is damaged at line 7");  // the header and two keys first
  EXPECT_EQ(writeValue(Hive::CurrentUser, "Software\\Wendo", "b", 2u).message(), loaded.status().message());
  auto aside = setAsideDamaged(Hive::CurrentUser);
  ASSERT_TRUE(aside) << aside.status().message();
  EXPECT_EQ(aside->rfind(hiveFile() + ".damaged-", 0), 0u);
  EXPECT_TRUE(load(Hive::CurrentUser)) << "the hive starts empty";
  struct stat st;
  EXPECT_EQ(stat(aside->c_str(), &st), 0);
}

TEST_F(RegistryTest, AHolderThatHangsFailsOthersInTimeAndLosesNothing) {
  tulka::test::ShortWaits shortWaits(0.05);  // half a second of the 10
  ASSERT_TRUE(writeValue(Hive::CurrentUser, "K", "a", 1u));
  // Another open of the lock file stands for a process that stopped while holding it.
  int holder = open((hiveFile() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  auto started = std::chrono::steady_clock::now();
  tulka::Status written = writeValue(Hive::CurrentUser, "K", "b", 2u);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(written.code(), EBUSY);
  EXPECT_EQ(written.message(), hiveFile() + ".lock: another process has held the registry for 0.5 s");
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the shortened bound, not the product's 10 s";
  EXPECT_EQ(load(Hive::CurrentUser).status().code(), EBUSY) << "readers wait for a writer too";
  close(holder);
  ASSERT_TRUE(writeValue(Hive::CurrentUser, "K", "b", 2u));
  EXPECT_EQ(readValue(Hive::CurrentUser, "K", "a"), Value(1u));
}
