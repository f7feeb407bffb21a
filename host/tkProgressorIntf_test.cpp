#include "host/tkProgressorIntf.h"

#include <gtest/gtest.h>

#include <limits>

using tulka::com::ComPtr;

namespace {

// Counts its own destruction and notes which overridable operations ran.
class Probe : public TtkAbstractDualProgressor {
 public:
  explicit Probe(bool* freed = nullptr) : freed_(freed) {}
  std::vector<std::string> calls;
  void SetText(const std::string& S) override {
    calls.push_back("SetText " + S);
    TtkAbstractDualProgressor::SetText(S);
  }
  void Start(const std::string& S) override {
    calls.push_back("Start " + S);
    TtkAbstractDualProgressor::Start(S);
  }
  void SetDualBar(bool B) override {
    calls.push_back(B ? "SetDualBar true" : "SetDualBar false");
    TtkAbstractDualProgressor::SetDualBar(B);
  }
  void SetMax2(int32_t V) override {
    calls.push_back("SetMax2 " + std::to_string(V));
    TtkAbstractDualProgressor::SetMax2(V);
  }

 protected:
  ~Probe() override {
    if (freed_) *freed_ = true;
  }

 private:
  bool* freed_;
};

ComPtr<ItkDualProgressor> Make(Probe*& probe) {
  probe = new Probe;
  return ComPtr<ItkDualProgressor>(probe);
}

TEST(DualProgressor, StartsInactiveAndLivesByItsReferences) {
  bool freed = false;
  auto* p = new Probe(&freed);
  {
    ComPtr<ItkDualProgressor> sink(p);
    EXPECT_FALSE(sink->GetActive());
    EXPECT_EQ(sink->GetText(), "");
    EXPECT_EQ(sink->GetCaption(), "");
    EXPECT_FALSE(sink->GetDualBar());
    for (int32_t v : {sink->GetMin(), sink->GetMax(), sink->GetPosition(), sink->GetMin2(), sink->GetMax2(),
                      sink->GetPosition2()})
      EXPECT_EQ(v, 0);
    ComPtr<ItkDualProgressor> again = sink.query<ItkDualProgressor>(IID_ItkDualProgressor);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get(), sink.get());
    EXPECT_FALSE(sink.query<ItkDualProgressor>(tulka::com::IID_IDispatch));
  }
  EXPECT_TRUE(freed);
  EXPECT_EQ(IID_ItkDualProgressor.toString(), "{B058EA19-CCC2-4F91-937C-120142894CE0}");
}

TEST(DualProgressor, MaximaBelowOneAreStoredAsOne) {
  struct Case {
    int32_t value, stored;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {7, 7}, {std::numeric_limits<int32_t>::min(), 1}};
  for (const Case& c : cases) {
    Probe* p;
    auto sink = Make(p);
    sink->SetMax(c.value);
    sink->SetMax2(c.value);
    EXPECT_EQ(sink->GetMax(), c.stored) << c.value;
    EXPECT_EQ(sink->GetMax2(), c.stored) << c.value;
  }
}

TEST(DualProgressor, SayStartsOnceThenOnlyChangesTheText) {
  Probe* p;
  auto sink = Make(p);
  sink->Cancel();
  EXPECT_TRUE(p->Cancelled());
  sink->Say("A");
  EXPECT_TRUE(sink->GetActive());
  EXPECT_FALSE(p->Cancelled());  // a start clears it
  sink->Say("B");
  EXPECT_EQ(p->calls, (std::vector<std::string>{"Start A", "SetText A", "SetText B"}));
  EXPECT_EQ(sink->GetText(), "B");

  sink->Cancel();
  sink->Stop();
  EXPECT_FALSE(sink->GetActive());
  EXPECT_FALSE(p->Cancelled());
  sink->Say("C");  // starts again
  EXPECT_EQ(p->calls.back(), "SetText C");
  EXPECT_EQ(p->calls[p->calls.size() - 2], "Start C");
  sink->Cancel();
  sink->Finish();
  EXPECT_FALSE(sink->GetActive());
  EXPECT_FALSE(p->Cancelled());
  EXPECT_EQ(sink->GetText(), "C");  // stopping keeps the text
}

TEST(DualProgressor, SetStepsCountsRoundingUpTheRest) {
  struct Case {
    int32_t total, stepSize;
    bool dualBar;
    int32_t max2;  // the maximum afterwards; it starts at 9
    std::vector<std::string> calls;
  } cases[] = {
      {10, 3, true, 4, {"SetDualBar true", "SetMax2 4"}},
      {9, 3, true, 3, {"SetDualBar true", "SetMax2 3"}},
      {6, 3, false, 9, {"SetDualBar false"}},
      {0, 3, false, 9, {"SetDualBar false"}},
      {-10, 3, false, 9, {"SetDualBar false"}},
      {10, -3, false, 9, {"SetDualBar false"}},
      {5, 0, false, 9, {"SetDualBar false"}},  // no steps rather than a division fault
      {std::numeric_limits<int32_t>::min(), -1, true, std::numeric_limits<int32_t>::max(),
       {"SetDualBar true", "SetMax2 2147483647"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.stepSize));
    Probe* p;
    auto sink = Make(p);
    sink->SetMax2(9);
    p->calls.clear();
    sink->SetSteps(c.total, c.stepSize);
    EXPECT_EQ(sink->GetDualBar(), c.dualBar);
    EXPECT_EQ(sink->GetMax2(), c.max2);
    EXPECT_EQ(p->calls, c.calls);
  }
}

TEST(DualProgressor, PositionsCompleteStepAndReset) {
  Probe* p;
  auto sink = Make(p);
  sink->SetMax(10);
  sink->SetMax2(5);
  sink->SetPosition(3);
  sink->SetPosition2(9);
  sink->CompletePosition();
  sink->CompletePosition2();
  EXPECT_EQ(sink->GetPosition(), 10);
  EXPECT_EQ(sink->GetPosition2(), 9);  // above its maximum: left alone
  sink->SetPosition2(2);
  sink->CompletePosition2();
  EXPECT_EQ(sink->GetPosition2(), 5);

  sink->StepIt();
  sink->StepIt2();
  EXPECT_EQ(sink->GetPosition(), 11);
  EXPECT_EQ(sink->GetPosition2(), 6);
  sink->SetPosition(std::numeric_limits<int32_t>::max());
  sink->StepIt();
  EXPECT_EQ(sink->GetPosition(), std::numeric_limits<int32_t>::max());  // held, not wrapped

  sink->SetMin(-4);
  sink->SetMin2(-2);
  sink->Reset();
  EXPECT_EQ(sink->GetPosition(), 0);
  EXPECT_EQ(sink->GetPosition2(), 0);
  EXPECT_EQ(sink->GetMin(), -4);
  EXPECT_EQ(sink->GetMin2(), -2);
  sink->SetPosition(4);
  sink->ResetPosition();
  sink->SetPosition2(4);
  sink->ResetPosition2();
  EXPECT_EQ(sink->GetPosition(), 0);
  EXPECT_EQ(sink->GetPosition2(), 0);
}

}  // namespace
