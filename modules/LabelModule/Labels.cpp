#include "modules/LabelModule/Labels.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <zint.h>

#include <cmath>

#include "modules/common/Code128.h"
#include "modules/common/PdfFiles.h"
#include "modules/common/PosDevices.h"
#include "modules/common/PosPort.h"

using tulka::com::ComPtr;
using tulka::com::DispatchTable;
using tulka::com::Guid;
using tulka::com::IDispatch;

namespace {

constexpr const char* kPdfPrinter = "Tulka PDF";  // the printing service's built-in PDF printer

class TBarcodePrintService : public tulka::com::AutoObject<TBarcodePrintService> {
 public:
  static const DispatchTable<TBarcodePrintService>& dispatchTable() {
    static const DispatchTable<TBarcodePrintService> table = [] {
      using S = TBarcodePrintService;
      DispatchTable<S> t("IBarcodePrintService", Guid::of("{9D27C4E1-7B3A-4F68-A05D-E1C83B62F794}"));
      t.get(1, "Printer", &S::GetPrinter)
          .put(1, "Printer", &S::SetPrinter, {"Value"})
          .get(2, "Language", &S::GetLanguage)
          .put(2, "Language", &S::SetLanguage, {"Value"})
          .method(3, "TestPrint", &S::TestPrint)
          .get(4, "PrintCount", &S::PrintCount)
          .get(5, "LastError", &S::LastError)
          .get(6, "SettingsFile", &S::SettingsFile)
          .method(7, "Printers", &S::Printers);
      return t;
    }();
    return table;
  }
  // The link of a TSPL or ZPL printer, or the printer a PDF label goes to.
  std::string GetPrinter() {
    pos::Ini ini = LabelPrinter().Settings();
    return ini.get("Printer", Pdf(ini) ? "PdfPrinter" : "Port", Pdf(ini) ? kPdfPrinter : "");
  }
  void SetPrinter(const std::string& v) {
    pos::UpdateIni(LabelPrinter().SettingsFile(), [&](pos::Ini& ini) {
      if (!Pdf(ini)) pos::ParsePort(v);
      ini.set("Printer", Pdf(ini) ? "PdfPrinter" : "Port", v);
    });
  }
  std::string GetLanguage() { return LabelPrinter().Settings().get("Printer", "Language", "tspl"); }
  void SetLanguage(const std::string& v) {
    pos::UpdateIni(LabelPrinter().SettingsFile(), [&](pos::Ini& ini) {
      ini.set("Printer", "Language", v);
      TLabelLayout::FromIni(ini);  // refuses an unknown language
    });
  }
  void TestPrint() { LabelPrinter().TestPrint(); }
  int32_t PrintCount() { return LabelPrinter().PrintCount(); }
  std::string LastError() { return LabelPrinter().LastError; }
  std::string SettingsFile() { return LabelPrinter().SettingsFile(); }
  std::string Printers() {
    std::string out = std::string(kPdfPrinter) + "\n";
    for (const std::string& p : pos::CandidatePorts()) out += p + "\n";
    return out;
  }

 private:
  static bool Pdf(const pos::Ini& ini) { return ini.get("Printer", "Language") == "pdf"; }
};

double Number(const pos::Ini& ini, const char* key, double fallback, double least, double most) {
  const std::string v = ini.get("Label", key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  const double d = strtod(v.c_str(), &end);
  if (*end || !(d >= least && d <= most)) pos::Fail("标签设置%s=%s不对：应在%g到%g之间", key, v, least, most);
  return d;
}

std::string Trimmed(double v) {
  std::string s = fmt::format("{:.2f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// A TSPL text in quotes: an inner quote as \["].
std::string TsplQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : pos::Printable(text)) out += c == '"' ? std::string("\\[\"]") : std::string(1, c);
  return out + "\"";
}

// A ZPL field's data after ^FH: the caret, tilde and underscore as hex.
std::string ZplField(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '^') out += "_5E";
    else if (c == '~') out += "_7E";
    else if (c == '_') out += "_5F";
    else out += c;
  }
  return out;
}

int Dots(const TLabelLayout& l, double mm) { return static_cast<int>(std::lround(mm * l.Dpi / 25.4)); }

// A code every output prints as given, or refused alike: ZPL would compute
// a check digit of its own, TSPL's printers and libzint differ on a wrong one.
void CheckCode(const TLabelLayout& l, const std::string& code) {
  if (l.BarcodeType == "ean13") {
    if ((code.size() != 12 && code.size() != 13) || code.find_first_not_of("0123456789") != std::string::npos)
      pos::Fail("条码<%s>不是EAN-13：应为12或13位数字", code);
    int sum = 0;
    for (size_t i = 0; i < 12; ++i) sum += (code[i] - '0') * (i % 2 ? 3 : 1);
    const std::string whole = code.substr(0, 12) + char('0' + (10 - sum % 10) % 10);
    if (code.size() == 13 && code != whole) pos::Fail("条码<%s>的校验位不对：应为%s", code, whole);
  } else if (l.BarcodeType == "code128") {
    for (char c : code)
      if (c < 0x20 || c > 0x7E) pos::Fail("条码<%s>只能含ASCII字符", code);
  }
}

// The module width of a linear code on a TSPL or ZPL label: the widest that
// fits between the margins (code 128 in its shortest code sets, as the
// printers' automatic modes choose them). Raises when none does.
int ModuleWidth(const TLabelLayout& l, const std::string& code) {
  const int modules = l.BarcodeType == "ean13" ? 95 : pos::PlanCode128(code).Modules();
  return pos::FitModuleWidth(modules, Dots(l, l.WidthMm) - 2 * Dots(l, 2), code);
}

// The symbol's bars and modules as rectangles, fitted into the box.
void DrawBarcode(cairo_t* cr, const TLabelLayout& l, const std::string& code, double x, double y, double w,
                 double h) {
  zint_symbol* sym = ZBarcode_Create();
  sym->symbology = l.BarcodeType == "qr" ? BARCODE_QRCODE : l.BarcodeType == "ean13" ? BARCODE_EANX : BARCODE_CODE128;
  sym->input_mode = UNICODE_MODE;
  sym->show_hrt = 0;
  sym->output_options |= BARCODE_QUIET_ZONES;
  int err = ZBarcode_Encode(sym, reinterpret_cast<const unsigned char*>(code.data()), static_cast<int>(code.size()));
  if (err < ZINT_ERROR) err = ZBarcode_Buffer_Vector(sym, 0);
  if (err >= ZINT_ERROR) {
    std::string why = sym->errtxt;
    ZBarcode_Delete(sym);
    pos::Fail("条码<%s>无法生成：%s", code, why);
  }
  const zint_vector* v = sym->vector;
  double sx = w / v->width, sy = h / v->height;
  if (l.BarcodeType == "qr") sx = sy = std::min(sx, sy);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const zint_vector_rect* r = v->rectangles; r; r = r->next)
    if (r->colour == -1 || r->colour == 7) cairo_rectangle(cr, x + r->x * sx, y + r->y * sy, r->width * sx, r->height * sy);
  cairo_fill(cr);
  ZBarcode_Delete(sym);
}

void DrawText(cairo_t* cr, const std::string& text, const char* font, double x, double y, double w) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_text(layout, text.c_str(), -1);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(desc);
  g_object_unref(layout);
}

cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

TLabelLayout TLabelLayout::FromIni(const pos::Ini& ini) {
  TLabelLayout l;
  const std::string language = ini.get("Printer", "Language", "tspl");
  if (language == "tspl") l.Output = Language::Tspl;
  else if (language == "zpl") l.Output = Language::Zpl;
  else if (language == "pdf") l.Output = Language::Pdf;
  else pos::Fail("标签语言<%s>未知：应为tspl、zpl或pdf", language);
  l.WidthMm = Number(ini, "Width", l.WidthMm, 10, 200);
  l.HeightMm = Number(ini, "Height", l.HeightMm, 10, 300);
  l.GapMm = Number(ini, "Gap", l.GapMm, 0, 20);
  l.Dpi = static_cast<int>(Number(ini, "Dpi", l.Dpi, 100, 600));
  l.Title = ini.get("Label", "Title");
  l.NameField = ini.get("Label", "NameField", l.NameField);
  l.PriceField = ini.get("Label", "PriceField", l.PriceField);
  l.BarcodeField = ini.get("Label", "BarcodeField", l.BarcodeField);
  l.BarcodeType = ini.get("Label", "BarcodeType", l.BarcodeType);
  if (l.BarcodeType != "code128" && l.BarcodeType != "ean13" && l.BarcodeType != "qr")
    pos::Fail("条码类型<%s>未知：应为code128、ean13或qr", l.BarcodeType);
  return l;
}

void TLabelLayout::FillIni(pos::Ini& ini) const {
  auto fill = [&](const char* section, const char* key, const std::string& value) {
    if (ini.get(section, key, "\x01") == "\x01") ini.set(section, key, value);
  };
  fill("Printer", "Language", Output == Language::Pdf ? "pdf" : Output == Language::Zpl ? "zpl" : "tspl");
  fill("Label", "Width", Trimmed(WidthMm));
  fill("Label", "Height", Trimmed(HeightMm));
  fill("Label", "Gap", Trimmed(GapMm));
  fill("Label", "Dpi", std::to_string(Dpi));
  fill("Label", "Title", Title);
  fill("Label", "NameField", NameField);
  fill("Label", "PriceField", PriceField);
  fill("Label", "BarcodeField", BarcodeField);
  fill("Label", "BarcodeType", BarcodeType);
}

std::vector<TLabel> LabelsOf(const TLabelLayout& l, const pos::DataTable& table, std::string* notes) {
  if (table.column(l.NameField) < 0 && table.column(l.BarcodeField) < 0) {
    std::string columns;
    for (const pos::DataField& f : table.fields) columns += (columns.empty() ? "" : "、") + f.name;
    pos::Fail("标签数据没有“%s”列，也没有“%s”列（数据的列：%s）", l.NameField, l.BarcodeField, columns);
  }
  std::vector<TLabel> labels;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    TLabel label{l.Title, table.text(r, l.NameField), table.text(r, l.PriceField), table.text(r, l.BarcodeField)};
    if (!label.Price.empty()) label.Price = "￥" + label.Price;
    if (!label.Code.empty()) CheckCode(l, label.Code);
    // A code too wide for the label costs the label its barcode, not the sheet.
    if (!label.Code.empty() && l.Output != TLabelLayout::Language::Pdf && l.BarcodeType != "qr") try {
        ModuleWidth(l, label.Code);
      } catch (const std::exception& e) {
        const std::string note = std::string("没有条码：") + e.what();
        if (notes && notes->find(note) == std::string::npos) *notes += (notes->empty() ? "" : "；") + note;
        label.Code.clear();
      }
    labels.push_back(std::move(label));
  }
  return labels;
}

std::string TsplBytes(const TLabelLayout& l, const std::vector<TLabel>& labels, int copies) {
  const auto dots = [&](double mm) { return Dots(l, mm); };
  const int m = dots(2), line = dots(4);
  std::string out;
  for (const TLabel& label : labels) {
    out += fmt::format("SIZE {} mm,{} mm\r\nGAP {} mm,0 mm\r\nDIRECTION 1\r\nCLS\r\n", Trimmed(l.WidthMm),
                       Trimmed(l.HeightMm), Trimmed(l.GapMm));
    int y = m;
    // TSS24.BF2: the printers' built-in Chinese font, GB bytes.
    for (const std::string* text : {&label.Title, &label.Name, &label.Price}) {
      if (text->empty()) continue;
      out += fmt::format("TEXT {},{},\"TSS24.BF2\",0,1,1,{}\r\n", m, y, TsplQuoted(pos::Encode(*text, "GBK")));
      y += line;
    }
    if (!label.Code.empty()) {
      if (l.BarcodeType == "qr") {
        out += fmt::format("QRCODE {},{},M,4,A,0,{}\r\n", m, y, TsplQuoted(pos::Encode(label.Code, "GBK")));
      } else {  // "128" picks its code sets itself; narrow and wide bars alike
        const int w = ModuleWidth(l, label.Code);
        out += fmt::format("BARCODE {},{},\"{}\",{},1,0,{},{},{}\r\n", m, y, l.BarcodeType == "ean13" ? "EAN13" : "128",
                           std::max(dots(l.HeightMm) - y - m - dots(3), dots(5)), w, w, TsplQuoted(label.Code));
      }
    }
    out += fmt::format("PRINT 1,{}\r\n", copies);
  }
  return out;
}

std::string ZplBytes(const TLabelLayout& l, const std::vector<TLabel>& labels, int copies) {
  const auto dots = [&](double mm) { return Dots(l, mm); };
  const int m = dots(2), line = dots(4);
  std::string out;
  for (const TLabel& label : labels) {
    // ^CI28: field data is UTF-8.
    out += fmt::format("^XA^CI28^PW{}^LL{}\n", dots(l.WidthMm), dots(l.HeightMm));
    int y = m;
    for (const std::string* text : {&label.Title, &label.Name, &label.Price}) {
      if (text->empty()) continue;
      out += fmt::format("^FO{},{}^A0N,{},{}^FH^FD{}^FS\n", m, y, dots(3), dots(3), ZplField(*text));
      y += line;
    }
    if (!label.Code.empty()) {
      const int h = std::max(dots(l.HeightMm) - y - m - dots(3), dots(5));
      if (l.BarcodeType == "qr")
        out += fmt::format("^FO{},{}^BQN,2,4^FH^FDMA,{}^FS\n", m, y, ZplField(label.Code));
      else if (l.BarcodeType == "ean13")
        out += fmt::format("^FO{},{}^BY{}^BEN,{},Y,N^FD{}^FS\n", m, y, ModuleWidth(l, label.Code), h,
                           label.Code.substr(0, 12));
      else  // mode A: the printer chooses the code sets, C for digit pairs
        out += fmt::format("^FO{},{}^BY{}^BCN,{},Y,N,N,A^FH^FD{}^FS\n", m, y, ModuleWidth(l, label.Code), h,
                           ZplField(label.Code));
    }
    out += fmt::format("^PQ{}\n^XZ\n", copies);
  }
  return out;
}

std::string PdfBytes(const TLabelLayout& l, const std::vector<TLabel>& labels, int copies) {
  const double pt = 72.0 / 25.4;
  const double w = l.WidthMm * pt, h = l.HeightMm * pt, m = 2 * pt;
  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Collect, &pdf, w, h);
  cairo_t* cr = cairo_create(surface);
  for (const TLabel& label : labels)
    for (int c = 0; c < copies; ++c) {
      double y = m;
      if (!label.Title.empty()) DrawText(cr, label.Title, "Sans 6", m, y, w - 2 * m), y += 3 * pt;
      if (!label.Name.empty()) DrawText(cr, label.Name, "Sans Bold 8", m, y, w - 2 * m), y += 4 * pt;
      if (!label.Price.empty()) DrawText(cr, label.Price, "Sans Bold 10", m, y, w - 2 * m), y += 5 * pt;
      if (!label.Code.empty()) {
        const double box = h - y - m - (l.BarcodeType == "qr" ? 0 : 3 * pt);
        DrawBarcode(cr, l, label.Code, m, y, w - 2 * m, box);
        if (l.BarcodeType != "qr") DrawText(cr, label.Code, "Sans 6", m, y + box, w - 2 * m);
      }
      cairo_show_page(cr);
    }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) pos::Fail("标签PDF生成失败：%s", cairo_status_to_string(status));
  return pdf;
}

TLabelPrinter& LabelPrinter() {
  static TLabelPrinter printer;
  return printer;
}

ComPtr<IDispatch> NewBarcodePrintService() { return tulka::com::makeObject<TBarcodePrintService>(); }

void TLabelPrinter::NewConfig() {
  Guard([&] {
    pos::UpdateIni(SettingsFile(), [](pos::Ini& ini) { TLabelLayout::FromIni(ini).FillIni(ini); });
  });
}

void TLabelPrinter::PrintDataset(int copies) {
  Guard([&] {
    if (copies < 1 || copies > 9999) pos::Fail("标签份数%d不对：应为1到9999", copies);
    const TLabelLayout layout = TLabelLayout::FromIni(Settings());
    std::string notes;
    Print(LabelsOf(layout, pos::ReadDatasetFile(pos::DataFolder() + "billdetail.cds"), &notes), copies);
    if (!notes.empty()) LastError = "标签已打印，" + notes;
  });
}

void TLabelPrinter::TestPrint() {
  const TLabelLayout layout = TLabelLayout::FromIni(Settings());
  Print({{"打印测试", "测试标签", "￥0.00", layout.BarcodeType == "ean13" ? "6901234567892" : "TULKA-TEST"}}, 1);
}

void TLabelPrinter::Print(const std::vector<TLabel>& labels, int copies) {
  pos::Ini ini = Settings();
  const TLabelLayout layout = TLabelLayout::FromIni(ini);
  const int printed = static_cast<int>(labels.size()) * copies;
  if (labels.empty()) pos::Fail("没有要打印的标签：数据集没有记录");
  Counted counted = Reserve(printed, "标签打印次数将超过上限（%d张）");
  const int timeout = ini.getInt("Printer", "Timeout", 3000);
  if (layout.Output == TLabelLayout::Language::Pdf) {
    const std::string pdf = PdfBytes(layout, labels, copies);
    const std::string printer = ini.get("Printer", "PdfPrinter", kPdfPrinter);
    if (printer == kPdfPrinter) {
      pos::WritePdf("标签", pdf);
    } else {
      pos::PortSettings s = pos::ParsePort("cups:" + printer, timeout);
      s.document = "application/pdf";
      auto port = pos::OpenPort(s);
      port->Write(pdf);
      port->Close();
    }
  } else {
    const std::string setting = ini.get("Printer", "Port");
    if (setting.empty()) pos::Fail("没有设置标签打印机：请在%s的[Printer]中设置Port", ini.path());
    auto port = pos::OpenPort(pos::ParsePort(setting, timeout));
    port->Write(layout.Output == TLabelLayout::Language::Zpl ? ZplBytes(layout, labels, copies)
                                                             : TsplBytes(layout, labels, copies));
    port->Close();
  }
  counted.Keep();
}
