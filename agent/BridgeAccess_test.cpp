#include "agent/BridgeAccess.h"

#include <gtest/gtest.h>
#include <stdlib.h>


#include "platform/registry/Registry.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/TestSupport.h"

namespace {

TEST(NormalizeOrigin, TheFormBrowsersSend) {
  struct Case {
    const char* given;
    const char* expected;  // nullptr: not an origin
  } cases[] = {
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000"},
      {"HTTPS://Shop.Example.COM/", "https://shop.example.com"},
      {"https://shop.example.com:443", "https://shop.example.com"},
      {"http://shop.example.com:80", "http://shop.example.com"},
      {"http://shop.example.com:0443", "http://shop.example.com:443"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"null", nullptr},
      {"file:///etc/passwd", nullptr},
      {"http://", nullptr},
      {"http://a.example/path", nullptr},
      {"http://user@a.example", nullptr},
      {"http://a.example:", nullptr},
      {"http://a.example:65536", nullptr},
      {"http://[::1", nullptr},
      {"http://[::1]x", nullptr},
      {"ws://a.example", nullptr},
  };
  for (const Case& c : cases) {
    auto got = NormalizeOrigin(c.given);
    if (c.expected)
      EXPECT_EQ(got.value_or("(none)"), c.expected) << c.given;
    else
      EXPECT_FALSE(got) << c.given << " -> " << *got;
  }
}

class OriginGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = std::make_unique<tulka::ui::HeadlessDesktop>();
    desktop_ = d.get();
    tulka::ui::setDesktop(std::move(d));
  }
  void TearDown() override {
    tulka::ui::setDesktop(nullptr);
  }
  tulka::test::TempRegistry registry_{"origin-gate"};
  tulka::ui::HeadlessDesktop* desktop_ = nullptr;
};

TEST_F(OriginGateTest, TheUsersAnswers) {
  using namespace tulka::ui;
  TOriginGate gate(true);
  desktop_->script({IDYES, IDNO, IDCANCEL});
  EXPECT_TRUE(gate.Admit("https://always.example"));
  EXPECT_TRUE(gate.Admit("https://once.example"));
  EXPECT_FALSE(gate.Admit("https://never.example"));
  // Asked once each: the answers hold for the server's run.
  EXPECT_TRUE(gate.Admit("https://once.example"));
  EXPECT_FALSE(gate.Admit("https://never.example"));
  auto journal = desktop_->journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].text.substr(0, journal[0].text.find('\n')), "允许 https://always.example 使用本机的打印和设备吗？");
  EXPECT_EQ(journal[0].flags, MB_YESNOCANCEL | MB_ICONQUESTION);
  // Only "always" is kept, for the next run too.
  EXPECT_EQ(ListedOrigin("https://always.example"), std::optional<bool>(true));
  EXPECT_EQ(ListedOrigin("https://once.example"), std::nullopt);
  EXPECT_EQ(ListedOrigin("https://never.example"), std::nullopt);
  TOriginGate next(false);
  EXPECT_TRUE(next.Admit("https://always.example"));
  EXPECT_FALSE(next.Admit("https://once.example"));
}

TEST_F(OriginGateTest, ListedOriginsAreNotAskedAbout) {
  ASSERT_TRUE(ListOrigin("https://denied.example", false));
  ASSERT_TRUE(ListOrigin("https://allowed.example", true));
  TOriginGate gate(true);
  EXPECT_FALSE(gate.Admit("https://denied.example"));
  EXPECT_TRUE(gate.Admit("https://allowed.example"));
  EXPECT_TRUE(desktop_->journal().empty());
  TOriginGate headless(false);
  EXPECT_FALSE(headless.Admit("https://unlisted.example"));
  EXPECT_TRUE(desktop_->journal().empty());
}

TEST(SameToken, ComparesWholeTexts) {
  EXPECT_TRUE(SameToken("abc", "abc"));
  EXPECT_FALSE(SameToken("abd", "abc"));
  EXPECT_FALSE(SameToken("ab", "abc"));
  EXPECT_FALSE(SameToken("", ""));  // no token: nobody
}

}  // namespace
