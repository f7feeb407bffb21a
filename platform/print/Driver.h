// What the spoolers share about a printer's driver: its papers and bins with
// codes, names and sizes, its default settings, how settings select the sheet
// that is printed, and the forms a printer keeps in the registry.
#pragma once

#include <climits>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/print/DeviceContext.h"
#include "platform/print/DeviceMode.h"
#include "platform/print/Spooler.h"

namespace tulka::print {

struct DriverPaper {
  uint16_t code = 0;
  std::string name;
  PaperSize size;  // tenths of a millimetre, portrait
  // Unprintable margins of the portrait sheet, hundredths of a millimetre.
  int marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
  std::string media;     // the spooler's own name of the paper (a PWG media name)
  bool isForm = false;   // a form of the printer, listed after its papers
};

struct DriverBin {
  uint16_t code = 0;
  std::string name;
  std::string source;  // the spooler's own name (a media-source keyword)
};

struct DriverInfo {
  std::vector<DriverPaper> papers;
  std::vector<DriverBin> bins;
  DeviceMode defaults;  // the settings of a new document
  // Margins of sheets the papers do not list (custom sizes, forms).
  int marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
  // Sheets of their own it takes, portrait, tenths of a millimetre: from
  // customMin to customMax (a driver that takes none has customMax 0 x 0).
  PaperSize customMin{0, 0}, customMax{INT_MAX, INT_MAX};
  bool takesCustomSize(PaperSize size) const;
};

// Why a sheet of its own, which the driver does not take, is printed on its
// default paper: the message names the sheet and the sizes it does take.
Status customSizeRefused(const std::string& printer, const DriverInfo& info, PaperSize size);

// The failure of a call for a printer the spooler does not have.
Status unknownPrinter(const std::string& name);

// Lists `forms` as papers after the driver's own, in the order given, with
// codes from firstFormCode on: above every code in use and above 256.
void listForms(DriverInfo& info, const std::vector<FormInfo>& forms);
int firstFormCode(const std::vector<uint16_t>& codes);

DeviceCapabilities capabilitiesOf(const DriverInfo& info);

// The sheet that `mode` selects: a width and length the mode carries
// (DM_PAPERWIDTH and DM_PAPERLENGTH, both above 0), else its form
// (DM_FORMNAME) unless its paper code (DM_PAPERSIZE) names a listed paper
// that is no form, else its paper code, else the driver's default paper. A size
// of its own is printed on a listed paper of that size (within a tenth of a
// millimetre) when there is one. `paper` is the listed paper used, or null.
struct PaperChoice {
  const DriverPaper* paper = nullptr;
  PaperSize size;
  int marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
};
PaperChoice choosePaper(const DriverInfo& info, const DeviceMode& mode);
PageFormat pageFormatOf(const DriverInfo& info, const DeviceMode& mode);
// The bin `mode` selects (DM_DEFAULTSOURCE), or null for the printer's choice.
const DriverBin* chooseBin(const DriverInfo& info, const DeviceMode& mode);

// The forms a printer keeps, one registry key per form under
// HKEY_CURRENT_USER "Software\Wendo\Tulka\Print\Forms\<printer>". Form names match
// without regard to ASCII letter case, as the spooler's do.
class FormStore {
 public:
  explicit FormStore(std::string printer) : printer_(std::move(printer)) {}
  std::vector<FormInfo> list() const;
  Result<FormInfo> get(const std::string& name) const;
  Status set(const FormInfo& form);
  Status add(const FormInfo& form);

 private:
  std::string key() const;
  std::string printer_;
};

}  // namespace tulka::print
