/*
 * Turns the driver's papers and bins and the current device mode into list positions, lets the
 * desktop edit a copy of them, and maps the accepted positions back to driver codes. The mode is
 * written here only after IDOK, so any other answer returns before the first assignment to it.
 */
#include "base/PrinterSettingsDialog.h"

#include <algorithm>

#include "platform/ui/Desktop.h"

namespace tulka::base {

using namespace tulka::print;

Result<int> showSettingsDialog(const std::string& printer, const DriverInfo& info, DeviceMode& mode) {
  ui::PrinterSettings offer;
  offer.printer = printer;
  PaperChoice current = choosePaper(info, mode);
  for (const DriverPaper& p : info.papers) {
    // The size before the push is this paper's position; matching by address needs choosePaper to
    // point into info.papers.
    if (&p == current.paper) offer.paper = static_cast<int>(offer.papers.size());
    offer.papers.push_back(p.name);
  }
  for (const DriverBin& b : info.bins) {
    if (b.code == mode.defaultSource) offer.source = static_cast<int>(offer.sources.size());
    offer.sources.push_back(b.name);
  }
  offer.landscape = mode.landscape();
  offer.copies = std::max(1, mode.copies);
  ui::PrinterSettings chosen = offer;
  int answer = ui::desktop().printerSettingsDialog(ui::desktop().foregroundWindow(), chosen);
  if (answer != ui::IDOK) return ui::IDCANCEL;

  // An unchanged paper position leaves the mode's paper fields alone, so a custom size that was
  // merely shown as a listed paper survives.
  if (chosen.paper >= 0 && static_cast<size_t>(chosen.paper) < info.papers.size() && chosen.paper != offer.paper) {
    const DriverPaper& p = info.papers[static_cast<size_t>(chosen.paper)];
    mode.paperSize = p.code;
    mode.fields = (mode.fields | DM_PAPERSIZE) & ~(DM_PAPERWIDTH | DM_PAPERLENGTH | DM_FORMNAME);
    if (p.isForm) {
      mode.setFormName(p.name);
      mode.fields |= DM_FORMNAME;
    }
  }
  if (chosen.source >= 0 && static_cast<size_t>(chosen.source) < info.bins.size()) {
    mode.defaultSource = info.bins[static_cast<size_t>(chosen.source)].code;
    mode.fields |= DM_DEFAULTSOURCE;
  }
  mode.orientation = chosen.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  mode.copies = std::max(1, chosen.copies);
  mode.fields |= DM_ORIENTATION | DM_COPIES;
  return ui::IDOK;
}

}  // namespace tulka::base
