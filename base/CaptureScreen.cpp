#include "base/CaptureScreen.h"

#include <optional>

#include "base/fuCaptureBackground.h"
#include "base/fuCaptureManager.h"
#include "lib/Base64DecodeStream.h"
#include "lib/tkLog.h"
#include "lib/tkWinUtils.h"
#include "platform/ui/ScreenGrab.h"

namespace ui = tulka::ui;

namespace {

// The identifier of the capture key: the atom the system gave "tkCapureKey"
// stands for it, and atoms start here.
constexpr int kCaptureKeyId = 0xC000;
constexpr unsigned kVirtualKeyT = 84;
constexpr int kJpegQuality = 90;

// Created when the library loads, freed when it unloads.
TScreenCapture& loadTimeCapture = ScreenCapture();

}  // namespace

TScreenCapture& ScreenCapture() {
  static TScreenCapture capture;
  return capture;
}

TScreenCapture::TScreenCapture() {
  hotKeyWindow_ = ui::createHotKeyOwner([this](int id) {
    if (id == kCaptureKeyId) GrabScreen();
  });
  // Without an X server, or with the key taken, the capture works without it.
  (void)ui::registerHotKey(hotKeyWindow_, kCaptureKeyId, ui::MOD_ALT | ui::MOD_CONTROL, kVirtualKeyT);
}

TScreenCapture::~TScreenCapture() { ui::destroyHotKeyOwner(hotKeyWindow_); }

void TScreenCapture::GrabScreen() {
  auto grab = ui::grabScreen();
  if (!grab) {
    const tulka::Status& s = grab.status();
    // A cancelled or refused desktop dialog ends the capture with nothing, as Escape does.
    if (s.code() != ui::kGrabCancelled && s.code() != ui::kGrabRefused) throw Exception(s.message());
    if (s.code() == ui::kGrabRefused) GlobalLog().Error(s.message());
    Buffer = {};
    return;
  }
  Buffer = std::move(*grab);
}

void TScreenCapture::Capture(TStream& Stream) {
  // Without a screen to grab nothing is shown: no dialog waits for an answer
  // that cannot come.
  if (tulka::Status s = ui::canGrabScreen(); !s) throw Exception(s.message());
  ui::Desktop& d = ui::desktop();
  bool grabbed = false;
  if (Mode != 1) {
    hostWindow_ = FindBrowserFrame();
    if (!hostWindow_)
      if (auto active = d.activeWindow()) hostWindow_ = active->handle;
    if (hostWindow_) d.minimizeWindow(hostWindow_);
  }
  auto restore = [&] {
    if (hostWindow_) d.restoreWindow(hostWindow_);
    hostWindow_ = 0;
  };
  try {
    bool go = true;
    if (Mode != 1) {
      go = TfmCaptureManager().Run();
      // The screen repaints without the dialog before the grab.
      d.processMessages();
    }
    if (go) {
      GrabScreen();
      grabbed = !Buffer.pixels.empty();
    }
    if (grabbed) {
      // The overlay works on a copy: the capture key may grab again meanwhile.
      const tulka::picture::Picture grab = Buffer;
      std::optional<ui::Rect> selection = TfmCaptureBackground(grab).ShowModal();
      Buffer = {};
      if (selection) {
        Buffer.width = selection->width;
        Buffer.height = selection->height;
        Buffer.pixels.reserve(static_cast<size_t>(selection->width) * selection->height);
        for (int y = selection->top; y < selection->top + selection->height; ++y) {
          const uint32_t* row = &grab.pixels[static_cast<size_t>(y) * grab.width + selection->left];
          Buffer.pixels.insert(Buffer.pixels.end(), row, row + selection->width);
        }
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  if (!grabbed || Buffer.pixels.empty()) return;
  auto jpeg = tulka::picture::encodeJpeg(Buffer, kJpegQuality);
  if (!jpeg) throw Exception(jpeg.status().message());
  Stream.Write(jpeg->data(), jpeg->size());
}

std::string CaptureImageText(int32_t mode) {
  ScreenCapture().Mode = mode;
  return CaptureImageText();
}

std::string CaptureImageText() {
  TMemoryStream stream;
  ScreenCapture().Capture(stream);
  return StreamToBase64(stream);
}
