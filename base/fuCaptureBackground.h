// The selection overlay of a screen capture: the grabbed screen, faded, over
// the whole screen; the user drags a rectangle, which shows at full strength.
//
// Left button down anchors the selection; moving with it down makes the
// rectangle between anchor and pointer (from the smaller coordinate up to but
// not including the larger; no width or no height is no selection); letting
// it go closes the overlay with the selection. Any other button or any key
// closes it with whatever selection is being drawn (none after a plain click).
#pragma once

#include <optional>

#include "platform/picture/Picture.h"
#include "platform/ui/Desktop.h"

class TfmCaptureBackground {
 public:
  // The fade: the grab over the form's face colour at 100 of 255.
  static constexpr uint32_t kOpacity = 100;
  static constexpr uint32_t kFaceColor = 0xF0F0F0;

  explicit TfmCaptureBackground(const tulka::picture::Picture& grab);
  ~TfmCaptureBackground();
  TfmCaptureBackground(const TfmCaptureBackground&) = delete;
  TfmCaptureBackground& operator=(const TfmCaptureBackground&) = delete;

  // Shows the overlay modally; the selection when it closed, in screen pixels.
  std::optional<tulka::ui::Rect> ShowModal();

  // What the overlay shows now.
  const tulka::picture::Picture& Face() const { return face_; }
  tulka::ui::WindowHandle Handle() const { return window_; }

 private:
  void Input(const tulka::ui::InputEvent& e);
  void Paint();
  void Close();

  const tulka::picture::Picture& grab_;
  tulka::picture::Picture faded_, face_;
  tulka::ui::WindowHandle window_ = 0;
  tulka::ui::ControlHandle image_ = 0;
  bool selecting_ = false;
  int anchorX_ = 0, anchorY_ = 0;
  std::optional<tulka::ui::Rect> selection_;
};
