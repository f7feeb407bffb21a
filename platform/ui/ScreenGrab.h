// What the screen shows, read from the X server (XGetImage on the root
// window) as a person's screenshot would be.
#pragma once

#include "platform/Status.h"
#include "platform/print/Picture.h"

namespace tulka::ui {

// The whole primary screen, opaque; fails without an X server.
Result<print::Picture> grabScreen();
// Whether grabScreen can work here: an X server answers on DISPLAY.
Status canGrabScreen();

}  // namespace tulka::ui
