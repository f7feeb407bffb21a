#include "thDualProgressor.h"

TthDualProgressor::TthDualProgressor() : window_(std::make_unique<TtrProgressor>()) {}

TthDualProgressor::~TthDualProgressor() = default;

void TthDualProgressor::SetText(const std::string& S) {
  TtkAbstractDualProgressor::SetText(S);
  window_->SetText(S);
}

void TthDualProgressor::SetMin2(int32_t V) {
  TtkAbstractDualProgressor::SetMin2(V);
  window_->SetMin(V);
}

void TthDualProgressor::SetMax2(int32_t V) {
  TtkAbstractDualProgressor::SetMax2(V);
  window_->SetMax(V);
}

void TthDualProgressor::SetPosition2(int32_t V) {
  TtkAbstractDualProgressor::SetPosition2(V);
  window_->SetPosition(V);
}

void TthDualProgressor::Start(const std::string& S) {
  // The base Start's SetText already reaches the window.
  TtkAbstractDualProgressor::Start(S);
  window_->Start(S);
}
