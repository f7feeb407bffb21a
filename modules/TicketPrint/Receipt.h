// A receipt laid out from the saved tables: the store header from the head
// table, one entry per detail row, the totals from the tail table, then
// barcode, QR code and footer; as ESC/POS bytes and as plain lines.
#pragma once

#include <string>
#include <vector>

#include "modules/common/EscPos.h"
#include "modules/common/PosCommon.h"
#include "modules/common/PosDataset.h"

struct TReceiptLayout {
  int Columns = 48;  // 48 on 80 mm paper, 32 on 58 mm (font A)
  int Dots = 576;    // printable width in dots
  pos::ChineseProfile Profile = pos::ChineseProfile::Gb18030;
  std::string Title;       // fixed title; empty: the head field TitleField
  std::string TitleField = "店名";
  // The head and the tail are both the bill's master table: the tail takes
  // its totals, the head the rest.
  std::vector<std::string> HeadFields;  // empty: every head field the title and the tail do not take
  std::string ItemNameField;            // empty: the first detail column
  std::vector<std::string> ItemFields;  // empty: every other detail column
  std::vector<std::string> TailFields = {"合计", "数量合计", "优惠", "应收", "实收", "找零", "积分"};
  std::vector<std::string> BoldFields = {"合计", "应收", "实收"};
  std::string BarcodeField = "单号";  // empty: no barcode
  std::string QrField;       // empty: no QR code
  std::string Logo;          // a PNG file; empty: none
  std::vector<std::string> Footer = {"谢谢惠顾，欢迎再次光临"};
  bool Cut = true;
  bool OpenDrawer = false;

  // The layout of an ini file's [Layout] and [Printer] sections, with the
  // defaults of its paper (58 or 80 mm) where a key is absent.
  static TReceiptLayout FromIni(const pos::Ini& ini);
  // Writes every key of this layout that the ini lacks.
  void FillIni(pos::Ini& ini) const;
};

struct TReceipt {
  std::string Bytes;               // ESC/POS for the printer
  std::vector<std::string> Lines;  // the same text, as a preview shows it
  // What was left out and why ("没有条码：..."), joined by "；": a code the
  // printer cannot take costs the receipt that code, not the receipt.
  std::string Notes;
};

TReceipt BuildReceipt(const TReceiptLayout& layout, const pos::DataTable& head,
                      const std::vector<pos::DataTable>& details, const pos::DataTable& tail);
