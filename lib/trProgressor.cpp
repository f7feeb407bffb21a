#include "trProgressor.h"

#include "lib/tkLog.h"
#include "lib/tkUtils.h"

TtrProgressor::TtrProgressor() : form_(std::make_unique<TfmProgressor>()) {}

TtrProgressor::~TtrProgressor() {
  try {
    Stop();
  } catch (...) {
    // A destructor goes on: the window is freed below in any case.
    LogSwallowed("TtrProgressor.Stop");
  }
}

void TtrProgressor::Start(const std::string& text) {
  BeginBusy();
  SetText(text);
  form_->Show();
  SetPosition(0);
}

void TtrProgressor::SetText(const std::string& text) {
  text_ = text + "，请稍候 ...";
  form_->SetLabel(text_);
  tulka::ui::desktop().processMessages();
}

void TtrProgressor::SetMin(int value) {
  min_ = value;
  form_->SetBar(min_, max_, position_);
}

void TtrProgressor::SetMax(int value) {
  max_ = value < 0 ? 0 : value;
  form_->SetBar(min_, max_, position_);
}

void TtrProgressor::SetPosition(int value) {
  position_ = value;
  form_->SetBar(min_, max_, position_);
  tulka::ui::desktop().processMessages();
}

void TtrProgressor::Stop() {
  position_ = max_;
  form_->SetBar(min_, max_, position_);
  EndBusy();
  if (form_->Visible()) {
    form_->Hide();
    tulka::ui::desktop().processMessages();
  }
}
