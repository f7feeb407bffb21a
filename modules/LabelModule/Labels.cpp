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

namespace tulka::pos {

namespace {

constexpr const char* kPdfPrinter = "Tulka PDF";  // the printing service's built-in PDF printer

class BarcodePrintService : public tulka::com::AutoObject<BarcodePrintService> {
 public:
  static const DispatchTable<BarcodePrintService>& dispatchTable() {
    static const DispatchTable<BarcodePrintService> table = [] {
      using S = BarcodePrintService;
      DispatchTable<S> t("IBarcodePrintService", Guid::of("{9D27C4E1-7B3A-4F68-A05D-E1C83B62F794}"));
      t.get(1, "Printer", &S::getPrinter)
          .put(1, "Printer", &S::setPrinter, {"Value"})
          .get(2, "Language", &S::getLanguage)
          .put(2, "Language", &S::setLanguage, {"Value"})
          .method(3, "TestPrint", &S::testPrint)
          .get(4, "PrintCount", &S::printCount)
          .get(5, "LastError", &S::lastError)
          .get(6, "SettingsFile", &S::settingsFile)
          .method(7, "Printers", &S::printers);
      return t;
    }();
    return table;
  }
  // The link of a TSPL or ZPL printer, or the printer a PDF label goes to.
  std::string getPrinter() {
    pos::Ini ini = labelPrinter().settings();
    return ini.get("Printer", pdf(ini) ? "PdfPrinter" : "Port", pdf(ini) ? kPdfPrinter : "");
  }
  void setPrinter(const std::string& v) {
    pos::updateIni(labelPrinter().settingsFile(), [&](pos::Ini& ini) {
      if (!pdf(ini)) pos::parsePort(v);
      ini.set("Printer", pdf(ini) ? "PdfPrinter" : "Port", v);
    });
  }
  std::string getLanguage() { return labelPrinter().settings().get("Printer", "Language", "tspl"); }
  void setLanguage(const std::string& v) {
    pos::updateIni(labelPrinter().settingsFile(), [&](pos::Ini& ini) {
      ini.set("Printer", "Language", v);
      LabelLayout::fromIni(ini);  // refuses an unknown language
    });
  }
  void testPrint() { labelPrinter().testPrint(); }
  int32_t printCount() { return labelPrinter().printCount(); }
  std::string lastError() { return labelPrinter().lastError; }
  std::string settingsFile() { return labelPrinter().settingsFile(); }
  std::string printers() {
    std::string out = std::string(kPdfPrinter) + "\n";
    for (const std::string& p : pos::candidatePorts()) out += p + "\n";
    return out;
  }

 private:
  static bool pdf(const pos::Ini& ini) { return ini.get("Printer", "Language") == "pdf"; }
};

double number(const pos::Ini& ini, const char* key, double fallback, double least, double most) {
  const std::string v = ini.get("Label", key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  const double d = strtod(v.c_str(), &end);
  if (*end || !(d >= least && d <= most)) pos::fail("标签设置%s=%s不对：应在%g到%g之间", key, v, least, most);
  return d;
}

std::string trimmed(double v) {
  std::string s = fmt::format("{:.2f}", v);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// A TSPL text in quotes: an inner quote as \["].
std::string tsplQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : pos::printable(text)) out += c == '"' ? std::string("\\[\"]") : std::string(1, c);
  return out + "\"";
}

// A ZPL field's data after ^FH: the caret, tilde and underscore as hex.
std::string zplField(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '^') out += "_5E";
    else if (c == '~') out += "_7E";
    else if (c == '_') out += "_5F";
    else out += c;
  }
  return out;
}

int dotsOf(const LabelLayout& l, double mm) { return static_cast<int>(std::lround(mm * l.dpi / 25.4)); }

// A code every output prints as given, or refused alike: ZPL would compute
// a check digit of its own, TSPL's printers and libzint differ on a wrong one.
void checkCode(const LabelLayout& l, const std::string& code) {
  if (l.barcodeType == "ean13") {
    if ((code.size() != 12 && code.size() != 13) || code.find_first_not_of("0123456789") != std::string::npos)
      pos::fail("条码<%s>不是EAN-13：应为12或13位数字", code);
    int sum = 0;
    for (size_t i = 0; i < 12; ++i) sum += (code[i] - '0') * (i % 2 ? 3 : 1);
    const std::string whole = code.substr(0, 12) + char('0' + (10 - sum % 10) % 10);
    if (code.size() == 13 && code != whole) pos::fail("条码<%s>的校验位不对：应为%s", code, whole);
  } else if (l.barcodeType == "code128") {
    for (char c : code)
      if (c < 0x20 || c > 0x7E) pos::fail("条码<%s>只能含ASCII字符", code);
  }
}

// The module width of a linear code on a TSPL or ZPL label: the widest that
// fits between the margins (code 128 in its shortest code sets, as the
// printers' automatic modes choose them). Raises when none does.
int moduleWidth(const LabelLayout& l, const std::string& code) {
  const int modules = l.barcodeType == "ean13" ? 95 : pos::planCode128(code).modules();
  return pos::fitModuleWidth(modules, dotsOf(l, l.widthMm) - 2 * dotsOf(l, 2), code);
}

// The symbol's bars and modules as rectangles, fitted into the box.
void drawBarcode(cairo_t* cr, const LabelLayout& l, const std::string& code, double x, double y, double w,
                 double h) {
  zint_symbol* sym = ZBarcode_Create();
  sym->symbology = l.barcodeType == "qr" ? BARCODE_QRCODE : l.barcodeType == "ean13" ? BARCODE_EANX : BARCODE_CODE128;
  sym->input_mode = UNICODE_MODE;
  sym->show_hrt = 0;
  sym->output_options |= BARCODE_QUIET_ZONES;
  int err = ZBarcode_Encode(sym, reinterpret_cast<const unsigned char*>(code.data()), static_cast<int>(code.size()));
  if (err < ZINT_ERROR) err = ZBarcode_Buffer_Vector(sym, 0);
  if (err >= ZINT_ERROR) {
    std::string why = sym->errtxt;
    ZBarcode_Delete(sym);
    pos::fail("条码<%s>无法生成：%s", code, why);
  }
  const zint_vector* v = sym->vector;
  double sx = w / v->width, sy = h / v->height;
  if (l.barcodeType == "qr") sx = sy = std::min(sx, sy);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const zint_vector_rect* r = v->rectangles; r; r = r->next)
    if (r->colour == -1 || r->colour == 7) cairo_rectangle(cr, x + r->x * sx, y + r->y * sy, r->width * sx, r->height * sy);
  cairo_fill(cr);
  ZBarcode_Delete(sym);
}

void drawText(cairo_t* cr, const std::string& text, const char* font, double x, double y, double w) {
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

cairo_status_t collect(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

LabelLayout LabelLayout::fromIni(const pos::Ini& ini) {
  LabelLayout l;
  const std::string language = ini.get("Printer", "Language", "tspl");
  if (language == "tspl") l.output = Language::Tspl;
  else if (language == "zpl") l.output = Language::Zpl;
  else if (language == "pdf") l.output = Language::Pdf;
  else pos::fail("标签语言<%s>未知：应为tspl、zpl或pdf", language);
  l.widthMm = number(ini, "Width", l.widthMm, 10, 200);
  l.heightMm = number(ini, "Height", l.heightMm, 10, 300);
  l.gapMm = number(ini, "Gap", l.gapMm, 0, 20);
  l.dpi = static_cast<int>(number(ini, "Dpi", l.dpi, 100, 600));
  l.title = ini.get("Label", "Title");
  l.nameField = ini.get("Label", "NameField", l.nameField);
  l.priceField = ini.get("Label", "PriceField", l.priceField);
  l.barcodeField = ini.get("Label", "BarcodeField", l.barcodeField);
  l.barcodeType = ini.get("Label", "BarcodeType", l.barcodeType);
  if (l.barcodeType != "code128" && l.barcodeType != "ean13" && l.barcodeType != "qr")
    pos::fail("条码类型<%s>未知：应为code128、ean13或qr", l.barcodeType);
  return l;
}

void LabelLayout::fillIni(pos::Ini& ini) const {
  auto fill = [&](const char* section, const char* key, const std::string& value) {
    if (ini.get(section, key, "\x01") == "\x01") ini.set(section, key, value);
  };
  fill("Printer", "Language", output == Language::Pdf ? "pdf" : output == Language::Zpl ? "zpl" : "tspl");
  fill("Label", "Width", trimmed(widthMm));
  fill("Label", "Height", trimmed(heightMm));
  fill("Label", "Gap", trimmed(gapMm));
  fill("Label", "Dpi", std::to_string(dpi));
  fill("Label", "Title", title);
  fill("Label", "NameField", nameField);
  fill("Label", "PriceField", priceField);
  fill("Label", "BarcodeField", barcodeField);
  fill("Label", "BarcodeType", barcodeType);
}

std::vector<Label> labelsOf(const LabelLayout& l, const pos::DataTable& table, std::string* notes) {
  if (table.column(l.nameField) < 0 && table.column(l.barcodeField) < 0) {
    std::string columns;
    for (const pos::DataField& f : table.fields) columns += (columns.empty() ? "" : "、") + f.name;
    pos::fail("标签数据没有“%s”列，也没有“%s”列（数据的列：%s）", l.nameField, l.barcodeField, columns);
  }
  std::vector<Label> labels;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    Label label{l.title, table.text(r, l.nameField), table.text(r, l.priceField), table.text(r, l.barcodeField)};
    if (!label.price.empty()) label.price = "￥" + label.price;
    if (!label.code.empty()) checkCode(l, label.code);
    // A code too wide for the label costs the label its barcode, not the sheet.
    if (!label.code.empty() && l.output != LabelLayout::Language::Pdf && l.barcodeType != "qr") try {
        moduleWidth(l, label.code);
      } catch (const std::exception& e) {
        const std::string note = std::string("没有条码：") + e.what();
        if (notes && notes->find(note) == std::string::npos) *notes += (notes->empty() ? "" : "；") + note;
        label.code.clear();
      }
    labels.push_back(std::move(label));
  }
  return labels;
}

std::string tsplBytes(const LabelLayout& l, const std::vector<Label>& labels, int copies) {
  const auto dots = [&](double mm) { return dotsOf(l, mm); };
  const int m = dots(2), line = dots(4);
  std::string out;
  for (const Label& label : labels) {
    out += fmt::format("SIZE {} mm,{} mm\r\nGAP {} mm,0 mm\r\nDIRECTION 1\r\nCLS\r\n", trimmed(l.widthMm),
                       trimmed(l.heightMm), trimmed(l.gapMm));
    int y = m;
    // TSS24.BF2: the printers' built-in Chinese font, GB bytes.
    for (const std::string* text : {&label.title, &label.name, &label.price}) {
      if (text->empty()) continue;
      out += fmt::format("TEXT {},{},\"TSS24.BF2\",0,1,1,{}\r\n", m, y, tsplQuoted(pos::encode(*text, "GBK")));
      y += line;
    }
    if (!label.code.empty()) {
      if (l.barcodeType == "qr") {
        out += fmt::format("QRCODE {},{},M,4,A,0,{}\r\n", m, y, tsplQuoted(pos::encode(label.code, "GBK")));
      } else {  // "128" picks its code sets itself; narrow and wide bars alike
        const int w = moduleWidth(l, label.code);
        out += fmt::format("BARCODE {},{},\"{}\",{},1,0,{},{},{}\r\n", m, y, l.barcodeType == "ean13" ? "EAN13" : "128",
                           std::max(dots(l.heightMm) - y - m - dots(3), dots(5)), w, w, tsplQuoted(label.code));
      }
    }
    out += fmt::format("PRINT 1,{}\r\n", copies);
  }
  return out;
}

std::string zplBytes(const LabelLayout& l, const std::vector<Label>& labels, int copies) {
  const auto dots = [&](double mm) { return dotsOf(l, mm); };
  const int m = dots(2), line = dots(4);
  std::string out;
  for (const Label& label : labels) {
    // ^CI28: field data is UTF-8.
    out += fmt::format("^XA^CI28^PW{}^LL{}\n", dots(l.widthMm), dots(l.heightMm));
    int y = m;
    for (const std::string* text : {&label.title, &label.name, &label.price}) {
      if (text->empty()) continue;
      out += fmt::format("^FO{},{}^A0N,{},{}^FH^FD{}^FS\n", m, y, dots(3), dots(3), zplField(*text));
      y += line;
    }
    if (!label.code.empty()) {
      const int h = std::max(dots(l.heightMm) - y - m - dots(3), dots(5));
      if (l.barcodeType == "qr")
        out += fmt::format("^FO{},{}^BQN,2,4^FH^FDMA,{}^FS\n", m, y, zplField(label.code));
      else if (l.barcodeType == "ean13")
        out += fmt::format("^FO{},{}^BY{}^BEN,{},Y,N^FD{}^FS\n", m, y, moduleWidth(l, label.code), h,
                           label.code.substr(0, 12));
      else  // mode A: the printer chooses the code sets, C for digit pairs
        out += fmt::format("^FO{},{}^BY{}^BCN,{},Y,N,N,A^FH^FD{}^FS\n", m, y, moduleWidth(l, label.code), h,
                           zplField(label.code));
    }
    out += fmt::format("^PQ{}\n^XZ\n", copies);
  }
  return out;
}

std::string pdfBytes(const LabelLayout& l, const std::vector<Label>& labels, int copies) {
  const double pt = 72.0 / 25.4;
  const double w = l.widthMm * pt, h = l.heightMm * pt, m = 2 * pt;
  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(collect, &pdf, w, h);
  cairo_t* cr = cairo_create(surface);
  for (const Label& label : labels)
    for (int c = 0; c < copies; ++c) {
      double y = m;
      if (!label.title.empty()) drawText(cr, label.title, "Sans 6", m, y, w - 2 * m), y += 3 * pt;
      if (!label.name.empty()) drawText(cr, label.name, "Sans Bold 8", m, y, w - 2 * m), y += 4 * pt;
      if (!label.price.empty()) drawText(cr, label.price, "Sans Bold 10", m, y, w - 2 * m), y += 5 * pt;
      if (!label.code.empty()) {
        const double box = h - y - m - (l.barcodeType == "qr" ? 0 : 3 * pt);
        drawBarcode(cr, l, label.code, m, y, w - 2 * m, box);
        if (l.barcodeType != "qr") drawText(cr, label.code, "Sans 6", m, y + box, w - 2 * m);
      }
      cairo_show_page(cr);
    }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) pos::fail("标签PDF生成失败：%s", cairo_status_to_string(status));
  return pdf;
}

LabelPrinter& labelPrinter() {
  static LabelPrinter printer;
  return printer;
}

ComPtr<IDispatch> newBarcodePrintService() { return tulka::com::makeObject<BarcodePrintService>(); }

void LabelPrinter::newConfig() {
  guard([&] {
    pos::updateIni(settingsFile(), [](pos::Ini& ini) { LabelLayout::fromIni(ini).fillIni(ini); });
  });
}

void LabelPrinter::printDataset(int copies) {
  guard([&] {
    if (copies < 1 || copies > 9999) pos::fail("标签份数%d不对：应为1到9999", copies);
    const LabelLayout layout = LabelLayout::fromIni(settings());
    std::string notes;
    print(labelsOf(layout, pos::readDatasetFile(pos::dataFolder() + "billdetail.cds"), &notes), copies);
    if (!notes.empty()) lastError = "标签已打印，" + notes;
  });
}

void LabelPrinter::testPrint() {
  const LabelLayout layout = LabelLayout::fromIni(settings());
  print({{"打印测试", "测试标签", "￥0.00", layout.barcodeType == "ean13" ? "6901234567892" : "TULKA-TEST"}}, 1);
}

void LabelPrinter::print(const std::vector<Label>& labels, int copies) {
  pos::Ini ini = settings();
  const LabelLayout layout = LabelLayout::fromIni(ini);
  const int printed = static_cast<int>(labels.size()) * copies;
  if (labels.empty()) pos::fail("没有要打印的标签：数据集没有记录");
  Counted counted = reserve(printed, "标签打印次数将超过上限（%d张）");
  const int timeout = ini.getInt("Printer", "Timeout", 3000);
  if (layout.output == LabelLayout::Language::Pdf) {
    const std::string pdf = pdfBytes(layout, labels, copies);
    const std::string printer = ini.get("Printer", "PdfPrinter", kPdfPrinter);
    if (printer == kPdfPrinter) {
      pos::writePdf("标签", pdf);
    } else {
      pos::PortSettings s = pos::parsePort("cups:" + printer, timeout);
      s.document = "application/pdf";
      auto port = pos::openPort(s);
      port->write(pdf);
      port->close();
    }
  } else {
    const std::string setting = ini.get("Printer", "Port");
    if (setting.empty()) pos::fail("没有设置标签打印机：请在%s的[Printer]中设置Port", ini.path());
    auto port = pos::openPort(pos::parsePort(setting, timeout));
    port->write(layout.output == LabelLayout::Language::Zpl ? zplBytes(layout, labels, copies)
                                                             : tsplBytes(layout, labels, copies));
    port->close();
  }
  counted.keep();
}

}  // namespace tulka::pos
