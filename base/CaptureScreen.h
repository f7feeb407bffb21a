// The process's screen capture: the user cuts a rectangle out of the screen
// and gets it as a JPEG picture (colour, quality 90, baseline).
//
// Unless the mode is 1 the host window is minimised first and the start
// dialog asks; the host window is restored on every path. Control+Alt+T,
// registered while the object lives, grabs the whole screen into the buffer.
#pragma once

#include <cstdint>

#include "lib/tkClasses.h"
#include "platform/picture/Picture.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/HotKeys.h"

class TScreenCapture {
 public:
  TScreenCapture();
  ~TScreenCapture();
  TScreenCapture(const TScreenCapture&) = delete;
  TScreenCapture& operator=(const TScreenCapture&) = delete;

  // Runs one capture and writes the JPEG bytes of the selection into Stream;
  // nothing when the user declined or selected nothing.
  void Capture(TStream& Stream);

  // 1: capture at once; anything else: minimise the host and ask first.
  int32_t Mode = 0;
  // The last full-screen grab or the last selection; empty before the first.
  tulka::picture::Picture Buffer;

 private:
  void GrabScreen();

  tulka::ui::HotKeyOwner hotKeyWindow_ = 0;
  tulka::ui::WindowHandle hostWindow_ = 0;
};

// The one capture object of the process, created when the library loads.
TScreenCapture& ScreenCapture();

// The capture as Base64 text (empty when nothing was captured).
std::string CaptureImageText(int32_t mode);
// IReportService's: with whatever mode was stored last.
std::string CaptureImageText();
