// Internal to the platform layer: only platform/ includes this header.
// The spooler over CUPS (libcups): the destinations of the server that
// CUPS_SERVER or the client configuration names, the server's default, papers
// from each destination's media, bins from "media-source-supported", state from
// "printer-state" and "printer-state-reasons", and jobs submitted as PDF with
// the settings of the device mode as job options. CUPS has no forms: those a
// caller adds are kept in the registry per printer and listed among its papers.
// Every request goes over a connection of its own whose waits are bounded (a
// few seconds for lists and queries, a minute for a job), so a server or a
// printer's host that takes the connection and never answers fails the call
// with a message that says so ("... did not answer within 5 seconds"; the
// bounds are platform/Waits.h's). A printer's host that refuses the jobs
// question otherwise than by access or availability fails with its IPP status
// (ipp_status_t, Status::Domain::Unit) as the code.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/print/Driver.h"
#include "platform/print/Spooler.h"

namespace tulka::print {

// The Windows paper code of a PWG media name ("iso_a4_210x297mm" is 9), or 0
// when the size has none.
int paperCodeOfMedia(std::string_view pwgName);
// The Windows bin code of a media-source keyword ("manual" is 4), or 0.
int binCodeOfSource(std::string_view keyword);
// The status word of a printer in IPP state `state` (3 idle, 4 processing,
// 5 stopped) with `reasons`. A reason means the same with or without its
// "-report", "-warning" or "-error" suffix; reasons without a counterpart add
// nothing.
uint32_t statusWordOf(int state, const std::vector<std::string>& reasons);

class CupsSpooler : public Spooler {
 public:
  CupsSpooler() = default;

  Result<std::vector<PrinterEntry>> enumPrinters() override;
  Result<std::string> defaultPrinter() override;
  Result<DeviceCapabilities> deviceCapabilities(const std::string& device) override;
  Result<std::unique_ptr<PrinterHandle>> openPrinter(const std::string& name) override;
  Result<std::unique_ptr<DeviceContext>> createDC(const std::string& device, const DeviceMode* mode) override;
  Result<std::unique_ptr<DeviceContext>> createIC(const std::string& device, const DeviceMode* mode) override;

  // The destination's papers (with its forms), bins and default settings.
  Result<DriverInfo> driverInfo(const std::string& device);

 private:
  Result<std::unique_ptr<DeviceContext>> createContext(const std::string& device, const DeviceMode* mode, bool print);

  std::mutex mutex_;  // the printer model calls in from any thread
  // What the destinations' drivers report, read once for each enumeration:
  // the printer list reads a printer's lists in several calls in a row.
  std::map<std::string, DriverInfo> drivers_;
};

}  // namespace tulka::print
