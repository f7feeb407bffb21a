/*
 * Turns the tables of a bill into a receipt in two forms at once, printer bytes and plain preview
 * lines. The layout comes from an ini, with defaults for the missing keys. Building runs from top
 * to bottom, because the printer obeys commands in the order received. Text goes through the
 * Builder, which wraps it and records it in both forms; commands such as alignment and bold go
 * straight to the encoder the Builder owns, so they affect the text sent after them.
 */
#include "modules/TicketPrint/Receipt.h"

#include <cairo.h>

#include <algorithm>
#include <sstream>

namespace tulka::pos {

namespace {

// Drops empty items: "a,,b" gives a and b, and an empty text gives an empty list. For the head and
// item fields, buildReceipt takes an empty list as leave to pick the fields itself.
std::vector<std::string> splitList(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, sep))
    if (!item.empty()) out.push_back(item);
  return out;
}

std::string joinList(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : std::string(1, sep)) + i;
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// Splits a text into pieces of at most `columns` columns, whole characters.
std::vector<std::string> wrap(const std::string& text, int columns) {
  // A character goes in whole even when it alone is wider than the line, so no empty piece
  // precedes it. With two-column characters and 15 columns, seven fill 14 and the eighth opens a
  // new piece.
  std::vector<std::string> out;
  std::string piece;
  int used = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    std::string ch = text.substr(i, n);
    int w = pos::textColumns(ch);
    if (used + w > columns && !piece.empty()) {
      out.push_back(piece);
      piece.clear();
      used = 0;
    }
    piece += ch;
    used += w;
    i += n;
  }
  // An empty text still yields one empty piece, so line("") prints a blank line.
  if (!piece.empty() || out.empty()) out.push_back(piece);
  return out;
}

class Builder {
 public:
  Builder(const ReceiptLayout& l) : l_(l), e_(l.profile) {}
  void line(const std::string& text) {
    for (const std::string& piece : wrap(text, l_.columns)) {
      e_.line(piece);
      r_.lines.push_back(piece);
    }
  }
  // A label at the left, a value at the right of the same line when both fit.
  void pair(const std::string& label, const std::string& value) {
    // With 48 columns, a label of 4 and a value of 5 leave a gap of 39. A gap below 1 would join
    // the two, so the value then moves to the right end of a line of its own.
    const int gap = l_.columns - pos::textColumns(label) - pos::textColumns(value);
    if (gap >= 1) {
      line(label + spaces(gap) + value);
    } else {
      line(label);
      line(spaces(l_.columns - pos::textColumns(value)) + value);
    }
  }
  // Adds what `add` sends, or, when it raises, nothing and a note naming `what`.
  template <class F>
  bool optional(const char* what, F&& add) {
    try {
      add();
      return true;
    } catch (const std::exception& ex) {
      r_.notes += (r_.notes.empty() ? "" : "；") + std::string("没有") + what + "：" + ex.what();
      return false;
    }
  }
  pos::EscPos& esc() { return e_; }
  Receipt take() {
    // Empties the builder: the receipt is moved out, so this call comes last.
    r_.bytes = e_.take();
    return std::move(r_);
  }

 private:
  const ReceiptLayout& l_;
  pos::EscPos e_;
  Receipt r_;
};

// The logo as a 1-bit raster as wide as the paper at most.
void addLogo(pos::EscPos& e, const std::string& file, int dots) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(file.c_str());
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    // cairo returns an error surface rather than null, and that one needs destroying too. The
    // failure also ends buildReceipt, since the logo is not added through optional().
    cairo_surface_destroy(png);
    pos::fail("无法读取小票图标<%s>", file);
  }
  const int w0 = cairo_image_surface_get_width(png), h0 = cairo_image_surface_get_height(png);
  // Shrinks but does not enlarge: 800 x 60 on 384 dots has scale 0.48 and becomes 384 x 28. A very
  // flat picture keeps at least one row.
  const double scale = w0 > dots ? double(dots) / w0 : 1.0;
  const int w = std::max(1, int(w0 * scale)), h = std::max(1, int(h0 * scale));
  cairo_surface_t* grey = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(grey);
  // White first, so that transparent parts of the PNG come out as blank paper instead of black.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, png, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Pending drawing must reach the pixel memory before it is read directly.
  cairo_surface_flush(grey);
  const int widthBytes = (w + 7) / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(widthBytes) * h);
  const unsigned char* data = cairo_image_surface_get_data(grey);
  const int stride = cairo_image_surface_get_stride(grey);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      // The weights add up to 100, so lum stays within 0 to 255. Pure red gives 76 and prints
      // black, pure green gives 150 and stays white.
      int lum = (((px >> 16) & 0xFF) * 30 + ((px >> 8) & 0xFF) * 59 + (px & 0xFF) * 11) / 100;
      // The leftmost dot is the highest bit: x = 10 sets 0x20 in byte 1. Bits left at zero stay
      // white, as do those padding the last byte.
      if (lum < 128) bits[static_cast<size_t>(y) * widthBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  cairo_surface_destroy(grey);
  cairo_surface_destroy(png);
  e.align(1).raster(bits, widthBytes, h);
}

}  // namespace

ReceiptLayout ReceiptLayout::fromIni(const pos::Ini& ini) {
  ReceiptLayout l;
  const int paper = ini.getInt("Printer", "Paper", 80);
  // Checked first, since the default columns and the dots both follow from the paper width.
  if (paper != 58 && paper != 80) pos::fail("纸宽%dmm不支持：应为58或80", paper);
  l.columns = ini.getInt("Layout", "Columns", paper == 58 ? 32 : 48);
  l.dots = paper == 58 ? 384 : 576;
  if (l.columns < 16 || l.columns > 64) pos::fail("每行字数%d不对：应为16到64", l.columns);
  l.profile = pos::parseProfile(ini.get("Printer", "Profile", "gb18030"));
  l.title = ini.get("Layout", "Title");
  l.titleField = ini.get("Layout", "TitleField", l.titleField);
  l.headFields = splitList(ini.get("Layout", "HeadFields"), ',');
  l.itemNameField = ini.get("Layout", "ItemNameField");
  l.itemFields = splitList(ini.get("Layout", "ItemFields"), ',');
  l.tailFields = splitList(ini.get("Layout", "TailFields", joinList(l.tailFields, ',')), ',');
  l.boldFields = splitList(ini.get("Layout", "BoldFields", joinList(l.boldFields, ',')), ',');
  l.barcodeField = ini.get("Layout", "BarcodeField", l.barcodeField);
  l.qrField = ini.get("Layout", "QrField");
  l.logo = ini.get("Layout", "Logo");
  if (!l.logo.empty() && l.logo[0] != '/') l.logo = pos::settingsFolder() + l.logo;
  l.footer = splitList(ini.get("Layout", "Footer", joinList(l.footer, '|')), '|');
  l.cut = ini.getBool("Printer", "Cut", true);
  l.openDrawer = ini.getBool("Printer", "OpenDrawer", false);
  return l;
}

void ReceiptLayout::fillIni(pos::Ini& ini) const {
  auto fill = [&](const char* section, const char* key, const std::string& value) {
    // Getting the default "\x01" back means that the key is absent; a value already there is not
    // overwritten.
    if (ini.get(section, key, "\x01") == "\x01") ini.set(section, key, value);
  };
  fill("Printer", "Paper", columns <= 32 ? "58" : "80");
  fill("Printer", "Profile", pos::profileName(profile));
  fill("Printer", "Cut", cut ? "1" : "0");
  fill("Printer", "OpenDrawer", openDrawer ? "1" : "0");
  fill("Layout", "Title", title);
  fill("Layout", "TitleField", titleField);
  fill("Layout", "HeadFields", joinList(headFields, ','));
  fill("Layout", "ItemNameField", itemNameField);
  fill("Layout", "ItemFields", joinList(itemFields, ','));
  fill("Layout", "TailFields", joinList(tailFields, ','));
  fill("Layout", "BoldFields", joinList(boldFields, ','));
  fill("Layout", "BarcodeField", barcodeField);
  fill("Layout", "QrField", qrField);
  fill("Layout", "Logo", logo);
  fill("Layout", "Footer", joinList(footer, '|'));
}

Receipt buildReceipt(const ReceiptLayout& l, const pos::DataTable& head, const std::vector<pos::DataTable>& details,
                      const pos::DataTable& tail) {
  Builder b(l);
  pos::EscPos& e = b.esc();
  e.init();
  if (!l.logo.empty()) addLogo(e, l.logo, l.dots);

  // The title, centred and twice the size (half as many columns).
  const std::string title = !l.title.empty() ? l.title : head.text(0, l.titleField);
  if (!title.empty()) {
    // Double width halves the columns: 48 become 24, so the title is wrapped here, before line()
    // applies the full width. Size and bold go back before the next text.
    e.align(1).bold(true).size(2, 2);
    for (const std::string& piece : wrap(title, l.columns / 2)) b.line(piece);
    e.size(1, 1).bold(false);
  }
  e.align(0);
  // Fields the table lacks are left out; the head takes what nothing else does.
  std::vector<std::string> tailFields;
  for (const std::string& f : l.tailFields)
    if (tail.column(f) >= 0) tailFields.push_back(f);
  std::vector<std::string> headFields = l.headFields;
  // When one master table is passed as both head and tail, this exclusion keeps a total from
  // appearing twice. A list set in the ini is used as given.
  if (headFields.empty())
    for (const pos::DataField& f : head.fields)
      if (f.type != pos::ftBlob && f.name != l.titleField && f.name != l.barcodeField && f.name != l.qrField &&
          !contains(tailFields, f.name))
        headFields.push_back(f.name);
  for (const std::string& f : headFields) b.line(f + "：" + head.text(0, f));
  const std::string rule(static_cast<size_t>(l.columns), '-');
  b.line(rule);

  // Items: the name, then its values right-aligned in columns of equal width;
  // on one line when the name fits before them.
  for (const pos::DataTable& items : details) {
    if (items.fields.empty()) continue;
    const std::string nameField = !l.itemNameField.empty() ? l.itemNameField : items.fields[0].name;
    std::vector<std::string> valueFields = l.itemFields;
    if (valueFields.empty())
      for (const pos::DataField& f : items.fields)
        if (f.name != nameField && f.type != pos::ftBlob) valueFields.push_back(f.name);
    const int k = static_cast<int>(valueFields.size());
    // Three value columns on 48 give 48 / 5 = 9 each, on 32 they give 6; the result is held
    // between 6 and 10.
    const int valueWidth = k ? std::min(10, std::max(6, l.columns / (k + 2))) : 0;
    // A column as wide as its widest value and a blank: "1" and "1299.00"
    // must not print as "11299.00".
    std::vector<int> widths(valueFields.size(), valueWidth);
    for (size_t i = 0; i < valueFields.size(); ++i) {
      widths[i] = std::max(widths[i], pos::textColumns(valueFields[i]) + 1);
      for (size_t r = 0; r < items.rows.size(); ++r)
        widths[i] = std::max(widths[i], pos::textColumns(items.text(r, valueFields[i])) + 1);
    }
    // The name gets what the value columns leave. With many wide columns this can fall to zero or
    // below; names then take their own line and line() wraps the values.
    int nameWidth = l.columns;
    for (int w : widths) nameWidth -= w;
    auto valuesLine = [&](auto cell) {
      std::string line;
      for (size_t i = 0; i < valueFields.size(); ++i) {
        std::string v = cell(valueFields[i]);
        line += spaces(widths[i] - pos::textColumns(v)) + v;
      }
      return line;
    };
    std::string caption = nameField;
    b.line(caption + spaces(nameWidth - pos::textColumns(caption)) + valuesLine([](const std::string& f) { return f; }));
    for (size_t r = 0; r < items.rows.size(); ++r) {
      const std::string name = items.text(r, nameField);
      const std::string values = valuesLine([&](const std::string& f) { return items.text(r, f); });
      // Strictly less, so at least one blank follows the name.
      if (pos::textColumns(name) < nameWidth) {
        b.line(name + spaces(nameWidth - pos::textColumns(name)) + values);
      } else {
        b.line(name);
        b.line(spaces(nameWidth) + values);
      }
    }
    b.line(rule);
  }

  for (const std::string& f : tailFields) {
    const bool bold = contains(l.boldFields, f);
    if (bold) e.bold(true);
    b.pair(f, tail.text(0, f));
    if (bold) e.bold(false);
  }

  e.align(1);
  if (!l.barcodeField.empty()) {
    const std::string code = tail.text(0, l.barcodeField);
    if (!code.empty() && b.optional("条码", [&] {
          // Planning and fitting come before barcode128 is called, so when either raises, no part
          // of the barcode command has been sent.
          const pos::Code128 plan = pos::planCode128(code);
          e.barcode128(plan, pos::fitModuleWidth(plan.modules(), l.dots, code));
        }))
      b.line("");
  }
  if (!l.qrField.empty()) {
    const std::string qr = tail.text(0, l.qrField);
    if (!qr.empty() && b.optional("二维码", [&] { e.qr(qr); })) b.line("");
  }
  for (const std::string& f : l.footer) b.line(f);
  e.align(0);
  if (l.cut) e.feed(4).cut();
  if (l.openDrawer) e.drawer(0, 50, 500);
  return b.take();
}

}  // namespace tulka::pos
