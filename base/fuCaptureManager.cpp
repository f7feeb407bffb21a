#include "base/fuCaptureManager.h"

namespace ui = tulka::ui;

TfmCaptureManager::TfmCaptureManager() {
  ui::Desktop& d = ui::desktop();
  ui::WindowSpec form;
  form.name = "fmCaptureManager";
  form.className = "TfmCaptureManager";
  form.caption = "屏幕截图";
  form.clientWidth = 116;
  form.clientHeight = 53;
  form.stayOnTop = true;
  form.left = 648;
  form.top = 409;
  form.font.face = "新宋体";
  form.font.pixelHeight = 12;  // 9 points on a 96 dpi screen
  window_ = d.createWindow(form);
  // A raised panel plays the button; the window takes its clicks.
  ui::ControlSpec button;
  button.kind = ui::ControlKind::Panel;
  button.name = "btnStart";
  button.className = "TButton";
  button.bounds = kButton;
  button.text = "开始截屏";
  button.bevelWidth = 1;
  d.addControl(window_, button);
  d.setInputHandler(window_, [this](const ui::InputEvent& e) {
    const bool onButton = e.x >= kButton.left && e.x < kButton.left + kButton.width && e.y >= kButton.top &&
                          e.y < kButton.top + kButton.height;
    if (e.kind == ui::InputEvent::MouseUp && e.button == 1 && onButton) {
      started_ = true;
      ui::desktop().endModal(window_, ui::IDOK);
    }
  });
}

TfmCaptureManager::~TfmCaptureManager() {
  ui::Desktop& d = ui::desktop();
  d.setInputHandler(window_, nullptr);
  d.destroyWindow(window_);
}

bool TfmCaptureManager::Run() {
  // Its close box ends the loop as well (the desktop hides a closed window).
  ui::desktop().runModal(window_);
  return started_;
}
