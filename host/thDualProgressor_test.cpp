#include "host/thDualProgressor.h"

#include <gtest/gtest.h>
#include <unistd.h>


#include "host/tkHTTP.h"
#include "lib/tkUtils.h"
#include "platform/registry/Registry.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/HttpFixture.h"
#include "tests/TestSupport.h"

using tulka::com::ComPtr;
using namespace tulka::ui;

namespace {

HeadlessDesktop& FreshHeadless() {
  setDesktop(std::make_unique<HeadlessDesktop>());
  return dynamic_cast<HeadlessDesktop&>(desktop());
}

int Shown(const HeadlessDesktop& d) {
  int n = 0;
  for (const auto& e : d.journal()) n += e.kind == "showWindow";
  return n;
}

TEST(ThDualProgressor, TheFirstSayShowsTheWindowLaterOnesOnlyTheText) {
  auto& d = FreshHeadless();
  auto* p = new TthDualProgressor;
  ComPtr<ItkDualProgressor> sink(p);
  EXPECT_FALSE(p->Window().Form().Visible());  // created hidden
  sink->Say("A");
  EXPECT_TRUE(p->Window().Form().Visible());
  EXPECT_EQ(p->Window().Text(), "A，请稍候 ...");
  EXPECT_EQ(p->Window().Position(), 0);
  EXPECT_EQ(BusyCount(), 1);
  sink->Say("B");
  EXPECT_EQ(p->Window().Text(), "B，请稍候 ...");
  EXPECT_EQ(sink->GetText(), "B");
  EXPECT_EQ(Shown(d), 1);

  // Stop and Finish clear the flags only: the window stays up.
  sink->Stop();
  sink->Finish();
  EXPECT_FALSE(sink->GetActive());
  EXPECT_TRUE(p->Window().Form().Visible());
  EXPECT_EQ(BusyCount(), 1);

  // The last reference takes the window with it.
  d.clearJournal();
  sink.reset();
  EXPECT_EQ(BusyCount(), 0);
  std::vector<std::string> kinds;
  for (const auto& e : d.journal()) kinds.push_back(e.kind);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "hideWindow"), kinds.end());
  EXPECT_EQ(kinds.back(), "destroyWindow");
}

TEST(ThDualProgressor, TheSecondBarIsMirroredTheFirstIsNot) {
  FreshHeadless();
  auto* p = new TthDualProgressor;
  ComPtr<ItkDualProgressor> sink(p);
  sink->Start("下载");
  struct Case {
    int32_t max2;
    int32_t stored, shown;  // Max2 kept, and the window's maximum
  } cases[] = {{0, 1, 0}, {-5, 1, 0}, {1, 1, 1}, {4096, 4096, 4096}};
  for (const Case& c : cases) {
    sink->SetMax2(c.max2);
    EXPECT_EQ(sink->GetMax2(), c.stored) << c.max2;
    EXPECT_EQ(p->Window().Max(), c.shown) << c.max2;
  }
  sink->SetMin2(3);
  sink->SetPosition2(100);
  EXPECT_EQ(p->Window().Min(), 3);
  EXPECT_EQ(p->Window().Position(), 100);
  sink->ResetPosition2();
  EXPECT_EQ(p->Window().Position(), 0);
  sink->SetPosition2(5000);
  sink->CompletePosition2();  // above its maximum: stays
  EXPECT_EQ(p->Window().Position(), 5000);

  sink->SetMax(50);
  sink->SetMin(7);
  sink->SetPosition(9);
  sink->SetDualBar(true);
  EXPECT_EQ(p->Window().Max(), 4096);
  EXPECT_EQ(p->Window().Min(), 3);
  EXPECT_EQ(p->Window().Position(), 5000);
}

TEST(ThDualProgressor, ShowsADownloadAsItHappens) {
  auto& d = FreshHeadless();
  tulka::test::TempRegistry registry("dualreg");
  HttpFixture fixture;
  {
    auto* p = new TthDualProgressor;
    TtkHTTP http;
    http.Progressor = ComPtr<ItkDualProgressor>(p);
    TMemoryStream out;
    http.Get(fixture.Url("http", "/bytes/300000"), out);
    ASSERT_EQ(out.Size(), 300000);
    EXPECT_EQ(p->Window().Max(), 300000);
    EXPECT_EQ(p->Window().Position(), 300000);
    EXPECT_EQ(p->Window().Text(), "已经断开连接，请稍候 ...");
    EXPECT_TRUE(p->Window().Form().Visible());

    // Each status reached the window's label when it happened.
    std::vector<std::string> labels;
    for (const auto& e : d.journal())
      if (e.kind == "setText") labels.push_back(e.text);
    std::vector<std::string> expected;
    for (const char* s : {"正在查找主机 127.0.0.1", "正在连接到 127.0.0.1", "已经连接到 127.0.0.1", "正在接收", "完成接收",
                          "正在断开连接", "已经断开连接"})
      expected.push_back(std::string(s) + "，请稍候 ...");
    // The first text shows twice: once by SetText, once by the window's Start.
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels[0], expected[0]);
    labels.erase(labels.begin());
    EXPECT_EQ(labels, expected);
  }
  EXPECT_EQ(BusyCount(), 0);  // the client freed the sink with the window
}

}  // namespace
