#include "base/fuCaptureBackground.h"

#include <algorithm>

namespace ui = tulka::ui;

namespace {

uint32_t blend(uint32_t over, uint32_t under, uint32_t alpha) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t a = (over >> shift) & 0xFF, b = (under >> shift) & 0xFF;
    out |= ((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
  }
  return out;
}

}  // namespace

TfmCaptureBackground::TfmCaptureBackground(const tulka::picture::Picture& grab) : grab_(grab), faded_(grab) {
  // The face colour is red in the low byte; the pixels hold red high.
  const uint32_t face = ((kFaceColor & 0xFF) << 16) | (kFaceColor & 0xFF00) | ((kFaceColor >> 16) & 0xFF);
  for (uint32_t& p : faded_.pixels) p = blend(p, face, kOpacity);
  face_ = faded_;

  ui::Desktop& d = ui::desktop();
  ui::WindowSpec form;
  form.name = "fmCaptureBackground";
  form.className = "TfmCaptureBackground";
  form.borderless = true;
  form.stayOnTop = true;  // over the panels too
  form.crosshair = true;
  form.left = 0;
  form.top = 0;
  form.clientWidth = grab.width;
  form.clientHeight = grab.height;
  window_ = d.createWindow(form);
  ui::ControlSpec image;
  image.kind = ui::ControlKind::Picture;
  image.name = "imgBackground";
  image.className = "TImage";
  image.align = ui::Align::Client;
  image_ = d.addControl(window_, image);
  d.setControlPicture(image_, face_);
  d.setInputHandler(window_, [this](const ui::InputEvent& e) { Input(e); });
}

TfmCaptureBackground::~TfmCaptureBackground() {
  ui::Desktop& d = ui::desktop();
  d.setInputHandler(window_, nullptr);
  d.destroyWindow(window_);
}

std::optional<ui::Rect> TfmCaptureBackground::ShowModal() {
  ui::desktop().runModal(window_);
  return selection_;
}

void TfmCaptureBackground::Input(const ui::InputEvent& e) {
  switch (e.kind) {
    case ui::InputEvent::MouseDown:
      if (e.button != 1) return Close();
      selecting_ = true;
      anchorX_ = std::clamp(e.x, 0, grab_.width), anchorY_ = std::clamp(e.y, 0, grab_.height);
      selection_.reset();
      return;
    case ui::InputEvent::MouseMove: {
      if (!selecting_) return;
      const int x = std::clamp(e.x, 0, grab_.width), y = std::clamp(e.y, 0, grab_.height);
      const int left = std::min(anchorX_, x), top = std::min(anchorY_, y);
      const int width = std::abs(x - anchorX_), height = std::abs(y - anchorY_);
      if (width == 0 || height == 0)
        selection_.reset();
      else
        selection_ = ui::Rect{left, top, width, height};
      return Paint();
    }
    case ui::InputEvent::MouseUp:
      if (e.button == 1 && selecting_) Close();
      return;
    case ui::InputEvent::KeyDown: return Close();
  }
}

void TfmCaptureBackground::Paint() {
  face_.pixels = faded_.pixels;
  if (selection_) {
    const ui::Rect& s = *selection_;
    for (int y = s.top; y < s.top + s.height; ++y)
      std::copy_n(&grab_.pixels[static_cast<size_t>(y) * grab_.width + s.left], s.width,
                  &face_.pixels[static_cast<size_t>(y) * grab_.width + s.left]);
  }
  ui::desktop().setControlPicture(image_, face_);
}

void TfmCaptureBackground::Close() {
  selecting_ = false;
  ui::desktop().endModal(window_, ui::IDOK);
}
