// What the screen shows, as a person's screenshot would be: on X11 read from
// the X server (XGetImage on the root window), on Wayland asked of the
// desktop portal (an X server there sees only its own windows).
#pragma once

#include "platform/Status.h"
#include "platform/picture/Picture.h"

namespace tulka::ui {

// Status codes of a grab that ended without a picture but without a fault.
enum GrabError : int {
  kGrabCancelled = 1,  // the person cancelled the desktop's screenshot dialog
  kGrabRefused = 2,    // the desktop refused to give the screen
};

// The whole primary screen, opaque; fails without a way to the screen.
Result<picture::Picture> grabScreen();
// Whether grabScreen can work here: an X server answers on DISPLAY, or on
// Wayland the desktop portal offers screenshots.
Status canGrabScreen();

}  // namespace tulka::ui
