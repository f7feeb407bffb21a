/*
 * Checks the text form of origins, the gate's decisions and the token comparison. The gate tests
 * put a temporary registry and a headless desktop with scripted answers in place of the user's
 * own, then look at a decision from three sides: what Admit returns, which questions the desktop's
 * journal holds, and what ListedOrigin finds kept afterwards. A desktop that calls back into the
 * gate from inside its own question covers re-entry.
 */
#include "agent/BridgeAccess.h"

#include <gtest/gtest.h>
#include <stdlib.h>


#include "platform/registry/Registry.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/TestSupport.h"

namespace {

// Port 0443 under http loses its zero but stays as 443, since only 80 is the default there; 65536
// is one past the highest port.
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
    // The streamed text is evaluated only when an expectation fails, so *got is read only when it
    // holds a value.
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
    // Taken before the move, which leaves d null.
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
  // One answer for each question, in order: yes for always, no for once, cancel for never. The two
  // repeated Admit calls below must not need a fourth.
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
  // A second gate stands for the next run: it shares only the registry with the first, and may not
  // ask.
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

// A desktop whose question runs the main loop, as a real dialog does: more
// connections arrive while it is open.
class ArrivalsDuringTheQuestion : public tulka::ui::HeadlessDesktop {
 public:
  TOriginGate* gate = nullptr;
  std::vector<bool> arrivals;
  int messageBox(tulka::ui::WindowHandle owner, const std::string& caption, const std::string& text,
                 unsigned flags) override {
    // Calls the gate before any answer is returned, as a dialog's loop would. The depth limit ends
    // the recursion at the fifth nested question, so a gate that asks on top of itself fails the
    // test instead of exhausting the stack.
    if (++open_ < 5)
      for (const char* origin : {"https://flood.example", "https://other.example"})
        arrivals.push_back(gate->Admit(origin));
    --open_;
    return HeadlessDesktop::messageBox(owner, caption, text, flags);
  }

 private:
  int open_ = 0;
};

TEST_F(OriginGateTest, OneQuestionAtATime) {
  auto d = std::make_unique<ArrivalsDuringTheQuestion>();
  ArrivalsDuringTheQuestion* desktop = d.get();
  tulka::ui::setDesktop(std::move(d));
  TOriginGate gate(true);
  // Must be set before the first Admit, because messageBox calls through it.
  desktop->gate = &gate;
  desktop->script({tulka::ui::IDNO, tulka::ui::IDNO});
  EXPECT_TRUE(gate.Admit("https://flood.example"));
  // Refused while the question is open, without asking on top of it; the
  // answer holds once it is given.
  EXPECT_EQ(desktop->arrivals, (std::vector<bool>{false, false}));
  EXPECT_EQ(desktop->journal().size(), 1u);
  EXPECT_TRUE(gate.Admit("https://flood.example"));
  // Its refusal during the first question was not remembered, so it takes the second scripted
  // answer. This question adds arrivals of its own, hence the comparison above comes first.
  EXPECT_TRUE(gate.Admit("https://other.example"));  // asked now: nothing else is open
  EXPECT_EQ(desktop->journal().size(), 2u);
}

TEST(SameToken, ComparesWholeTexts) {
  EXPECT_TRUE(SameToken("abc", "abc"));
  EXPECT_FALSE(SameToken("abd", "abc"));
  EXPECT_FALSE(SameToken("ab", "abc"));
  // bearer() in BridgeServer.cpp gives an empty text when the header is absent, so two equal empty
  // texts must not match.
  EXPECT_FALSE(SameToken("", ""));  // no token: nobody
}

}  // namespace
