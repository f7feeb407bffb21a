// Internal to the platform layer: only platform/ includes this header.
// The printer settings dialog of the GTK desktop.
#pragma once

#include "platform/ui/Desktop.h"

typedef struct _GtkWindow GtkWindow;

namespace tulka::ui {

// A modal GTK dialog over `parent` (none: centred on the screen): printer,
// paper and source lists, portrait or landscape, copies. IDOK with the
// choices written back to `settings`, or IDCANCEL with `settings` untouched.
int runPrinterDialog(GtkWindow* parent, PrinterSettings& settings);

}  // namespace tulka::ui
