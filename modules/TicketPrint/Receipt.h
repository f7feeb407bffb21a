// A receipt laid out from the saved tables: the store header from the head
// table, one entry per detail row, the totals from the tail table, then
// barcode, QR code and footer; as ESC/POS bytes and as plain lines.
#pragma once

#include <string>
#include <vector>

#include "modules/common/EscPos.h"
#include "modules/common/PosCommon.h"
#include "modules/common/PosDataset.h"

namespace tulka::pos {

struct ReceiptLayout {
  int columns = 48;  // 48 on 80 mm paper, 32 on 58 mm (font A)
  int dots = 576;    // printable width in dots
  pos::ChineseProfile profile = pos::ChineseProfile::Gb18030;
  std::string title;       // fixed title; empty: the head field titleField
  std::string titleField = "店名";
  // The head and the tail are both the bill's master table: the tail takes
  // its totals, the head the rest.
  std::vector<std::string> headFields;  // empty: every head field the title and the tail do not take
  std::string itemNameField;            // empty: the first detail column
  std::vector<std::string> itemFields;  // empty: every other detail column
  std::vector<std::string> tailFields = {"合计", "数量合计", "优惠", "应收", "实收", "找零", "积分"};
  std::vector<std::string> boldFields = {"合计", "应收", "实收"};
  std::string barcodeField = "单号";  // empty: no barcode
  std::string qrField;       // empty: no QR code
  std::string logo;          // a PNG file; empty: none
  std::vector<std::string> footer = {"谢谢惠顾，欢迎再次光临"};
  bool cut = true;
  bool openDrawer = false;

  // The layout of an ini file's [Layout] and [Printer] sections, with the
  // defaults of its paper (58 or 80 mm) where a key is absent.
  static ReceiptLayout fromIni(const pos::Ini& ini);
  // Writes every key of this layout that the ini lacks.
  void fillIni(pos::Ini& ini) const;
};

struct Receipt {
  std::string bytes;               // ESC/POS for the printer
  std::vector<std::string> lines;  // the same text, as a preview shows it
  // What was left out and why ("没有条码：..."), joined by "；": a code the
  // printer cannot take costs the receipt that code, not the receipt.
  std::string notes;
};

Receipt buildReceipt(const ReceiptLayout& layout, const pos::DataTable& head,
                      const std::vector<pos::DataTable>& details, const pos::DataTable& tail);

}  // namespace tulka::pos
