/*
 * Checks the access rules that the bridge server relies on: how an origin is normalized, which
 * site it belongs to, how the gate decides, and how tokens compare. The first two tests and the
 * last run tables or pairs through free functions. The gate tests share a fixture with a scripted
 * desktop and a hand-moved clock, and run the main loop themselves, because answers to a question
 * arrive only from there.
 */
#include "agent/BridgeAccess.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <stdlib.h>

#include <optional>
#include <vector>


#include "platform/registry/Registry.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/TestSupport.h"

using namespace tulka::agent;

namespace {

// A port is compared as a number with its own scheme's default: ":0443" loses its zero but stays
// under http, while ":443" under https is dropped.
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
    auto got = normalizeOrigin(c.given);
    // The text after EXPECT_FALSE is evaluated only when the check fails, so *got is read only
    // when there is a value.
    if (c.expected)
      EXPECT_EQ(got.value_or("(none)"), c.expected) << c.given;
    else
      EXPECT_FALSE(got) << c.given << " -> " << *got;
  }
}

// Scheme and port never count towards the site, and an IPv6 address keeps its brackets. "co.uk" is
// itself a suffix with no registrable domain, so the host stands for itself.
TEST(SiteOf, TheRegistrableDomain) {
  struct Case {
    const char* origin;
    const char* site;
  } cases[] = {
      {"https://a.b.example.com.cn", "example.com.cn"},  // by the Public Suffix List
      {"https://shop.example.co.uk:8443", "example.co.uk"},
      {"https://x.github.io", "x.github.io"},            // a suffix of its own
      {"https://co.uk", "co.uk"},
      {"https://a.shop.example", "shop.example"},        // unknown suffixes are one label
      {"http://127.0.0.1:8123", "127.0.0.1"},
      {"http://[::1]:8080", "[::1]"},
      {"http://localhost:3000", "localhost"},
  };
  for (const Case& c : cases) EXPECT_EQ(siteOf(c.origin), c.site) << c.origin;
}

class OriginGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = std::make_unique<tulka::ui::HeadlessDesktop>();
    // Taken before the move, since the tests still need the headless desktop to script it and read
    // its journal.
    desktop_ = d.get();
    tulka::ui::setDesktop(std::move(d));
  }
  void TearDown() override {
    tulka::ui::setDesktop(nullptr);
  }
  // The gate's verdict on the origin, waiting for the user's answer when it asks.
  static bool admitted(OriginGate& gate, const std::string& origin) {
    std::optional<bool> answer;
    // The callback writes to a local by reference; that holds because an Asked verdict keeps this
    // function looping until the answer is in.
    auto verdict = gate.admit(origin, [&](bool allowed) { answer = allowed; });
    if (verdict != OriginGate::Verdict::Asked) return verdict == OriginGate::Verdict::Allowed;
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return *answer;
  }
  size_t questions() const {
    size_t n = 0;
    for (const auto& e : desktop_->journal()) n += e.kind == "question";
    return n;
  }
  tulka::test::TempRegistry registry_{"origin-gate"};
  tulka::ui::HeadlessDesktop* desktop_ = nullptr;
  int64_t now_ = 1000;
  // Reads now_ at each call, so a test that adds to now_ moves time for a gate already built.
  OriginGate::Clock clock_ = [this] { return now_; };
};

TEST_F(OriginGateTest, TheUsersAnswers) {
  OriginGate gate(600, clock_);
  // Button indexes, with -1 for a cancel. Four answers serve five questions: the last finds the
  // script used up and gets the default, button 2.
  desktop_->script({0, 1, 2, -1});
  EXPECT_TRUE(admitted(gate, "https://always.example"));
  EXPECT_TRUE(admitted(gate, "https://once.example"));
  EXPECT_FALSE(admitted(gate, "https://never.example"));
  EXPECT_FALSE(admitted(gate, "https://escaped.example"));  // Escape, or the window closed
  EXPECT_FALSE(admitted(gate, "https://unanswered.example"));  // Enter: the default
  // Asked once each: the answers hold.
  EXPECT_TRUE(admitted(gate, "https://once.example"));
  EXPECT_FALSE(admitted(gate, "https://never.example"));
  auto journal = desktop_->journal();
  // Seven calls but five entries, as the two repeats ask nothing. ASSERT stops the test before
  // journal[0] could be read from an empty list.
  ASSERT_EQ(journal.size(), 5u);
  EXPECT_EQ(journal[0].kind, "question");
  EXPECT_EQ(journal[0].text, "允许 https://always.example 使用本机的打印和设备吗？\n\n拒绝后 10 分钟内不再询问这个网站。");
  EXPECT_EQ(journal[0].detail, "buttons=始终允许|仅本次允许|拒绝 default=2 cancel=2");
  // Only "always" is kept, for the next run too.
  EXPECT_EQ(listedOrigin("https://always.example"), std::optional<bool>(true));
  EXPECT_EQ(listedOrigin("https://once.example"), std::nullopt);
  EXPECT_EQ(listedOrigin("https://never.example"), std::nullopt);
  // A new gate shares no memory with the first, so this admission can only come from the stored
  // list.
  OriginGate next(600, clock_);
  EXPECT_TRUE(admitted(next, "https://always.example"));
  EXPECT_EQ(questions(), 5u);
}

TEST_F(OriginGateTest, ListedOriginsAreNotAskedAbout) {
  ASSERT_TRUE(listOrigin("https://denied.example", false));
  ASSERT_TRUE(listOrigin("https://allowed.example", true));
  OriginGate gate;
  EXPECT_FALSE(admitted(gate, "https://denied.example"));
  EXPECT_TRUE(admitted(gate, "https://allowed.example"));
  // An unscripted question would end in refusal too, so only the empty journal shows that the
  // denied origin was not asked about.
  EXPECT_TRUE(desktop_->journal().empty());
}

TEST_F(OriginGateTest, ARefusalHoldsForTheSiteForAWhile) {
  OriginGate gate(600, clock_);
  desktop_->script({2, 1});
  EXPECT_FALSE(admitted(gate, "https://a.shop.example.com"));
  // Refused at 1000, so 1599 is still inside the 600 seconds; the later step to 1600 is the first
  // moment outside.
  now_ += 599;
  for (const char* origin : {"https://a.shop.example.com", "https://b.example.com", "http://example.com:81"})
    EXPECT_FALSE(admitted(gate, origin)) << origin;
  EXPECT_EQ(questions(), 1u);
  EXPECT_TRUE(admitted(gate, "https://shop.example.org"));  // another site is asked about
  EXPECT_EQ(questions(), 2u);
  now_ += 1;
  desktop_->script({1});
  EXPECT_TRUE(admitted(gate, "https://b.example.com"));  // and after ten minutes, this one again
  EXPECT_EQ(questions(), 3u);
}

TEST_F(OriginGateTest, OneQuestionAtATime) {
  OriginGate gate(600, clock_);
  desktop_->script({1});
  std::vector<bool> answers;
  auto keep = [&](bool allowed) { answers.push_back(allowed); };
  using V = OriginGate::Verdict;
  EXPECT_EQ(gate.admit("https://a.shop.example", keep), V::Asked);
  // Meanwhile the origin asked about waits for the answer (a page's few
  // connections), others are refused at once, its own site's too.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(gate.admit("https://a.shop.example", keep), V::Asked);
  // One connection plus fifteen more makes sixteen waiting, the most the gate keeps for a
  // question; the seventeenth is refused.
  EXPECT_EQ(gate.admit("https://a.shop.example", keep), V::Refused);  // a flood
  EXPECT_EQ(gate.admit("https://b.shop.example", keep), V::Refused);
  EXPECT_EQ(gate.admit("https://other.example", keep), V::Refused);
  EXPECT_EQ(questions(), 1u);
  while (answers.size() < 16) g_main_context_iteration(nullptr, TRUE);
  // Exactly sixteen: the three connections refused at once never reach the callback.
  EXPECT_EQ(answers, std::vector<bool>(16, true));
  EXPECT_EQ(gate.admit("https://a.shop.example", keep), V::Allowed);
  // Being turned away while another question was open is not remembered as a refusal, so this
  // origin still gets its own question.
  EXPECT_EQ(gate.admit("https://other.example", keep), V::Asked);  // asked now: nothing else is open
  while (answers.size() < 17) g_main_context_iteration(nullptr, TRUE);  // answered before the gate goes
}

TEST(SameToken, ComparesWholeTexts) {
  EXPECT_TRUE(sameToken("abc", "abc"));
  EXPECT_FALSE(sameToken("abd", "abc"));
  EXPECT_FALSE(sameToken("ab", "abc"));
  // A request without a bearer header yields an empty text, which must not match even an empty
  // token.
  EXPECT_FALSE(sameToken("", ""));  // no token: nobody
}

}  // namespace
