// The start dialog of a capture ("屏幕截图"): its one button "开始截屏" hides
// it and marks the capture as started; closing it hides it without the mark.
#pragma once

#include "platform/ui/Desktop.h"

class TfmCaptureManager {
 public:
  TfmCaptureManager();
  ~TfmCaptureManager();
  TfmCaptureManager(const TfmCaptureManager&) = delete;
  TfmCaptureManager& operator=(const TfmCaptureManager&) = delete;

  // Shows the dialog and lets messages run until it is hidden; whether the
  // button was pressed.
  bool Run();

  tulka::ui::WindowHandle Handle() const { return window_; }
  // The button's rectangle in the client area.
  static constexpr tulka::ui::Rect kButton{20, 14, 75, 25};

 private:
  tulka::ui::WindowHandle window_ = 0;
  bool started_ = false;
};
