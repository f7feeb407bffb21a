// The receipt module's state: one per process, shared by every caller, as
// the counters and settings of the till are. Settings live in
// "TicketPrint.ini" of the settings folder (pos::settingsFolder).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "modules/TicketPrint/Receipt.h"
#include "platform/com/Dispatch.h"
#include "platform/pos/PosModules.h"

namespace tulka::pos {

class BillPrinter : public pos::ModulePrinter {
 public:
  BillPrinter() : ModulePrinter("TicketPrint.ini") {}
  // One step of a receipt job: 1 the head table, 2 the detail table(s), 3 the
  // tail table, after which the receipt is printed (or, in design, its
  // layout written out with a preview). `packet` is none when the tables are
  // to be read from the saved dataset files. False with lastError set when
  // the step cannot be done; never throws.
  bool step(const std::string& layoutFile, const TPosDataPacket* packet, int step, bool design);
  void setDesignTableCount(int count) { designTables_ = count; }

  // Sends bytes to the configured receipt printer.
  void send(const std::string& bytes);
  void testPrint();
  std::string status();
  void openDrawer();

 private:
  void print(const std::string& layoutFile, bool design);
  int designTables_ = 2;
  std::map<std::string, size_t> owed_;  // by device: bytes a stopped job left a command short
  pos::DataTable head_, tail_;
  std::vector<pos::DataTable> details_;
};

BillPrinter& billPrinter();
tulka::com::ComPtr<tulka::com::IDispatch> newBillPrintService();

}  // namespace tulka::pos
