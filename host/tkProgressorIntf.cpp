#include "tkProgressorIntf.h"

#include <limits>

using tulka::com::Guid;
using tulka::com::HRESULT;

const Guid IID_ItkDualProgressor = Guid::of("{B058EA19-CCC2-4F91-937C-120142894CE0}");

int32_t AdvancePosition(int32_t position, int64_t count) {
  int64_t v = static_cast<int64_t>(position) + count;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

HRESULT TtkAbstractDualProgressor::QueryInterface(const Guid& iid, void** out) {
  if (!out) return tulka::com::E_POINTER;
  if (iid == tulka::com::IID_IUnknown || iid == IID_ItkDualProgressor) {
    AddRef();
    *out = static_cast<ItkDualProgressor*>(this);
    return tulka::com::S_OK;
  }
  *out = nullptr;
  return tulka::com::E_NOINTERFACE;
}

uint32_t TtkAbstractDualProgressor::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

void TtkAbstractDualProgressor::Start(const std::string& S) {
  active_ = true;
  SetText(S);
  cancelled_ = false;
}

void TtkAbstractDualProgressor::Stop() {
  active_ = false;
  cancelled_ = false;
}

void TtkAbstractDualProgressor::Finish() { Stop(); }

void TtkAbstractDualProgressor::Say(const std::string& S) {
  if (GetActive())
    SetText(S);
  else
    Start(S);
}

void TtkAbstractDualProgressor::Reset() {
  ResetPosition();
  ResetPosition2();
}

void TtkAbstractDualProgressor::ResetPosition() { SetPosition(0); }

void TtkAbstractDualProgressor::ResetPosition2() { SetPosition2(0); }

void TtkAbstractDualProgressor::SetSteps(int32_t Total, int32_t StepSize) {
  // A step size of 0 gives no steps rather than a division fault.
  int64_t steps = 0;
  if (StepSize != 0) {
    steps = static_cast<int64_t>(Total) / StepSize;
    if (steps > 0 && static_cast<int64_t>(Total) % StepSize > 0) ++steps;
  }
  SetDualBar(steps >= 3);
  if (GetDualBar()) SetMax2(steps > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                         : static_cast<int32_t>(steps));
}

void TtkAbstractDualProgressor::CompletePosition() {
  if (GetPosition() < GetMax()) SetPosition(GetMax());
}

void TtkAbstractDualProgressor::CompletePosition2() {
  if (GetPosition2() < GetMax2()) SetPosition2(GetMax2());
}

void TtkAbstractDualProgressor::StepIt() { SetPosition(AdvancePosition(GetPosition(), 1)); }

void TtkAbstractDualProgressor::StepIt2() { SetPosition2(AdvancePosition(GetPosition2(), 1)); }
