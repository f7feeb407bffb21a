#include "modules/TicketPrint/Receipt.h"

#include <cairo.h>

#include <algorithm>
#include <sstream>

namespace {

std::vector<std::string> SplitList(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, sep))
    if (!item.empty()) out.push_back(item);
  return out;
}

std::string JoinList(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : std::string(1, sep)) + i;
  return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string Spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// Splits a text into pieces of at most `columns` columns, whole characters.
std::vector<std::string> Wrap(const std::string& text, int columns) {
  std::vector<std::string> out;
  std::string piece;
  int used = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    std::string ch = text.substr(i, n);
    int w = pos::TextColumns(ch);
    if (used + w > columns && !piece.empty()) {
      out.push_back(piece);
      piece.clear();
      used = 0;
    }
    piece += ch;
    used += w;
    i += n;
  }
  if (!piece.empty() || out.empty()) out.push_back(piece);
  return out;
}

class Builder {
 public:
  Builder(const TReceiptLayout& l) : l_(l), e_(l.Profile) {}
  void Line(const std::string& text) {
    for (const std::string& piece : Wrap(text, l_.Columns)) {
      e_.Line(piece);
      r_.Lines.push_back(piece);
    }
  }
  // A label at the left, a value at the right of the same line when both fit.
  void Pair(const std::string& label, const std::string& value) {
    const int gap = l_.Columns - pos::TextColumns(label) - pos::TextColumns(value);
    if (gap >= 1) {
      Line(label + Spaces(gap) + value);
    } else {
      Line(label);
      Line(Spaces(l_.Columns - pos::TextColumns(value)) + value);
    }
  }
  // Adds what `add` sends, or, when it raises, nothing and a note naming `what`.
  template <class F>
  bool Optional(const char* what, F&& add) {
    try {
      add();
      return true;
    } catch (const std::exception& ex) {
      r_.Notes += (r_.Notes.empty() ? "" : "；") + std::string("没有") + what + "：" + ex.what();
      return false;
    }
  }
  pos::EscPos& esc() { return e_; }
  TReceipt take() {
    r_.Bytes = e_.take();
    return std::move(r_);
  }

 private:
  const TReceiptLayout& l_;
  pos::EscPos e_;
  TReceipt r_;
};

// The logo as a 1-bit raster as wide as the paper at most.
void AddLogo(pos::EscPos& e, const std::string& file, int dots) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(file.c_str());
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    pos::Fail("无法读取小票图标<%s>", file);
  }
  const int w0 = cairo_image_surface_get_width(png), h0 = cairo_image_surface_get_height(png);
  const double scale = w0 > dots ? double(dots) / w0 : 1.0;
  const int w = std::max(1, int(w0 * scale)), h = std::max(1, int(h0 * scale));
  cairo_surface_t* grey = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(grey);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, png, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(grey);
  const int widthBytes = (w + 7) / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(widthBytes) * h);
  const unsigned char* data = cairo_image_surface_get_data(grey);
  const int stride = cairo_image_surface_get_stride(grey);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      int lum = (((px >> 16) & 0xFF) * 30 + ((px >> 8) & 0xFF) * 59 + (px & 0xFF) * 11) / 100;
      if (lum < 128) bits[static_cast<size_t>(y) * widthBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  cairo_surface_destroy(grey);
  cairo_surface_destroy(png);
  e.Align(1).Raster(bits, widthBytes, h);
}

}  // namespace

TReceiptLayout TReceiptLayout::FromIni(const pos::Ini& ini) {
  TReceiptLayout l;
  const int paper = ini.getInt("Printer", "Paper", 80);
  if (paper != 58 && paper != 80) pos::Fail("纸宽%dmm不支持：应为58或80", paper);
  l.Columns = ini.getInt("Layout", "Columns", paper == 58 ? 32 : 48);
  l.Dots = paper == 58 ? 384 : 576;
  if (l.Columns < 16 || l.Columns > 64) pos::Fail("每行字数%d不对：应为16到64", l.Columns);
  l.Profile = pos::ParseProfile(ini.get("Printer", "Profile", "gb18030"));
  l.Title = ini.get("Layout", "Title");
  l.TitleField = ini.get("Layout", "TitleField", l.TitleField);
  l.HeadFields = SplitList(ini.get("Layout", "HeadFields"), ',');
  l.ItemNameField = ini.get("Layout", "ItemNameField");
  l.ItemFields = SplitList(ini.get("Layout", "ItemFields"), ',');
  l.TailFields = SplitList(ini.get("Layout", "TailFields", JoinList(l.TailFields, ',')), ',');
  l.BoldFields = SplitList(ini.get("Layout", "BoldFields", JoinList(l.BoldFields, ',')), ',');
  l.BarcodeField = ini.get("Layout", "BarcodeField", l.BarcodeField);
  l.QrField = ini.get("Layout", "QrField");
  l.Logo = ini.get("Layout", "Logo");
  if (!l.Logo.empty() && l.Logo[0] != '/') l.Logo = pos::SettingsFolder() + l.Logo;
  l.Footer = SplitList(ini.get("Layout", "Footer", JoinList(l.Footer, '|')), '|');
  l.Cut = ini.getBool("Printer", "Cut", true);
  l.OpenDrawer = ini.getBool("Printer", "OpenDrawer", false);
  return l;
}

void TReceiptLayout::FillIni(pos::Ini& ini) const {
  auto fill = [&](const char* section, const char* key, const std::string& value) {
    if (ini.get(section, key, "\x01") == "\x01") ini.set(section, key, value);
  };
  fill("Printer", "Paper", Columns <= 32 ? "58" : "80");
  fill("Printer", "Profile", pos::ProfileName(Profile));
  fill("Printer", "Cut", Cut ? "1" : "0");
  fill("Printer", "OpenDrawer", OpenDrawer ? "1" : "0");
  fill("Layout", "Title", Title);
  fill("Layout", "TitleField", TitleField);
  fill("Layout", "HeadFields", JoinList(HeadFields, ','));
  fill("Layout", "ItemNameField", ItemNameField);
  fill("Layout", "ItemFields", JoinList(ItemFields, ','));
  fill("Layout", "TailFields", JoinList(TailFields, ','));
  fill("Layout", "BoldFields", JoinList(BoldFields, ','));
  fill("Layout", "BarcodeField", BarcodeField);
  fill("Layout", "QrField", QrField);
  fill("Layout", "Logo", Logo);
  fill("Layout", "Footer", JoinList(Footer, '|'));
}

TReceipt BuildReceipt(const TReceiptLayout& l, const pos::DataTable& head, const std::vector<pos::DataTable>& details,
                      const pos::DataTable& tail) {
  Builder b(l);
  pos::EscPos& e = b.esc();
  e.Init();
  if (!l.Logo.empty()) AddLogo(e, l.Logo, l.Dots);

  // The title, centred and twice the size (half as many columns).
  const std::string title = !l.Title.empty() ? l.Title : head.text(0, l.TitleField);
  if (!title.empty()) {
    e.Align(1).Bold(true).Size(2, 2);
    for (const std::string& piece : Wrap(title, l.Columns / 2)) b.Line(piece);
    e.Size(1, 1).Bold(false);
  }
  e.Align(0);
  // Fields the table lacks are left out; the head takes what nothing else does.
  std::vector<std::string> tailFields;
  for (const std::string& f : l.TailFields)
    if (tail.column(f) >= 0) tailFields.push_back(f);
  std::vector<std::string> headFields = l.HeadFields;
  if (headFields.empty())
    for (const pos::DataField& f : head.fields)
      if (f.type != pos::ftBlob && f.name != l.TitleField && f.name != l.BarcodeField && f.name != l.QrField &&
          !Contains(tailFields, f.name))
        headFields.push_back(f.name);
  for (const std::string& f : headFields) b.Line(f + "：" + head.text(0, f));
  const std::string rule(static_cast<size_t>(l.Columns), '-');
  b.Line(rule);

  // Items: the name, then its values right-aligned in columns of equal width;
  // on one line when the name fits before them.
  for (const pos::DataTable& items : details) {
    if (items.fields.empty()) continue;
    const std::string nameField = !l.ItemNameField.empty() ? l.ItemNameField : items.fields[0].name;
    std::vector<std::string> valueFields = l.ItemFields;
    if (valueFields.empty())
      for (const pos::DataField& f : items.fields)
        if (f.name != nameField && f.type != pos::ftBlob) valueFields.push_back(f.name);
    const int k = static_cast<int>(valueFields.size());
    const int valueWidth = k ? std::min(10, std::max(6, l.Columns / (k + 2))) : 0;
    // A column as wide as its widest value and a blank: "1" and "1299.00"
    // must not print as "11299.00".
    std::vector<int> widths(valueFields.size(), valueWidth);
    for (size_t i = 0; i < valueFields.size(); ++i) {
      widths[i] = std::max(widths[i], pos::TextColumns(valueFields[i]) + 1);
      for (size_t r = 0; r < items.rows.size(); ++r)
        widths[i] = std::max(widths[i], pos::TextColumns(items.text(r, valueFields[i])) + 1);
    }
    int nameWidth = l.Columns;
    for (int w : widths) nameWidth -= w;
    auto valuesLine = [&](auto cell) {
      std::string line;
      for (size_t i = 0; i < valueFields.size(); ++i) {
        std::string v = cell(valueFields[i]);
        line += Spaces(widths[i] - pos::TextColumns(v)) + v;
      }
      return line;
    };
    std::string caption = nameField;
    b.Line(caption + Spaces(nameWidth - pos::TextColumns(caption)) + valuesLine([](const std::string& f) { return f; }));
    for (size_t r = 0; r < items.rows.size(); ++r) {
      const std::string name = items.text(r, nameField);
      const std::string values = valuesLine([&](const std::string& f) { return items.text(r, f); });
      if (pos::TextColumns(name) < nameWidth) {
        b.Line(name + Spaces(nameWidth - pos::TextColumns(name)) + values);
      } else {
        b.Line(name);
        b.Line(Spaces(nameWidth) + values);
      }
    }
    b.Line(rule);
  }

  for (const std::string& f : tailFields) {
    const bool bold = Contains(l.BoldFields, f);
    if (bold) e.Bold(true);
    b.Pair(f, tail.text(0, f));
    if (bold) e.Bold(false);
  }

  e.Align(1);
  if (!l.BarcodeField.empty()) {
    const std::string code = tail.text(0, l.BarcodeField);
    if (!code.empty() && b.Optional("条码", [&] {
          const pos::Code128 plan = pos::PlanCode128(code);
          e.Barcode128(plan, pos::FitModuleWidth(plan.Modules(), l.Dots, code));
        }))
      b.Line("");
  }
  if (!l.QrField.empty()) {
    const std::string qr = tail.text(0, l.QrField);
    if (!qr.empty() && b.Optional("二维码", [&] { e.Qr(qr); })) b.Line("");
  }
  for (const std::string& f : l.Footer) b.Line(f);
  e.Align(0);
  if (l.Cut) e.Feed(4).Cut();
  if (l.OpenDrawer) e.Drawer(0, 50, 500);
  return b.take();
}
