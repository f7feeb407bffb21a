/*
 * Interprets ESC/POS bytes as a receipt printer would and draws the result as a PDF, giving a page
 * to each printed piece of paper. The job is read command by command: settings such as alignment
 * and size change the state, characters gather in a line buffer, and finished lines, codes and
 * images become drawing operations kept with the page. Nothing is drawn until the job has been
 * read, because a page's height is known only at its end. Codes that cannot be printed and unknown
 * commands leave a red note instead.
 */
#include "modules/TicketPrint/VirtualPrinter.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <zint.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "modules/common/PosCommon.h"

namespace tulka::pos {

namespace {

constexpr double kDotsPerMm = 8;                     // a 203 dpi head
// 72 points to 25.4 mm and 8 dots to the mm make about 0.354 points a dot; 80 mm paper is 640 dots
// or some 227 points wide.
constexpr double kPointsPerDot = 72.0 / 25.4 / kDotsPerMm;
constexpr int kCharHeight = 24, kNarrow = 12, kWide = 24;  // font A, and Chinese characters
constexpr int kLineSpacing = 30;                     // ESC 2
constexpr int kTop = 24, kBottom = 32;               // paper above the first line, below the last

using Op = std::function<void(cairo_t*)>;

struct Rect {
  double x, y, w, h;
};

void fillRects(cairo_t* cr, const std::vector<Rect>& rects) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const Rect& q : rects) cairo_rectangle(cr, q.x, q.y, q.w, q.h);
  cairo_fill(cr);
}

// One character in its cell (12 or 24 dots wide, 24 high), the glyph centred
// on it, bold as the head prints it: twice, a fraction of a dot apart.
void drawGlyph(cairo_t* cr, const std::string& text, int cellWidth, bool bold) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans Mono,WenQuanYi Zen Hei,Noto Sans CJK SC");
  // Absolute, so 20 is the size in dots and not in typographic points that depend on a resolution.
  pango_font_description_set_absolute_size(font, 20 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  const double dx = (cellWidth - double(logical.width) / PANGO_SCALE) / 2;
  // Puts the baseline on dot 20 of the 24, so that glyphs from different fallback fonts stand on
  // the same line. Pango's extents are in units of 1 / PANGO_SCALE.
  const double dy = 20 - double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int pass = 0; pass < (bold ? 2 : 1); ++pass) {
    cairo_move_to(cr, dx + 0.7 * pass, dy);
    pango_cairo_show_layout(cr, layout);
  }
  pango_font_description_free(font);
  g_object_unref(layout);
}

// A remark of the virtual printer's own, in red: no real printer prints it.
void drawNote(cairo_t* cr, const std::string& text, double width) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, 16 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout, text.c_str(), -1);
  cairo_set_source_rgb(cr, 0.8, 0, 0);
  cairo_move_to(cr, 0, 0);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

// A symbol drawn by libzint as the printer's modules: `module` dots each,
// `height` dots tall for a linear code (0: square modules, a 2D code).
struct Symbol {
  std::vector<Rect> bars;
  double width = 0, height = 0;  // dots
  int modules = 0;               // across
  std::string error;
};

Symbol makeSymbol(int symbology, const std::string& data, int module, int height, int option1 = -1) {
  Symbol s;
  zint_symbol* sym = ZBarcode_Create();
  sym->symbology = symbology;
  sym->input_mode = DATA_MODE;
  sym->show_hrt = 0;
  if (option1 >= 0) sym->option_1 = option1;
  int err = ZBarcode_Encode(sym, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  // Codes below ZINT_ERROR are warnings, and the symbol is still usable.
  if (err < ZINT_ERROR) err = ZBarcode_Buffer_Vector(sym, 0);
  if (err >= ZINT_ERROR) {
    s.error = sym->errtxt;
  } else {
    const zint_vector* v = sym->vector;
    s.modules = sym->width;
    // Turns libzint's vector units into dots so that the width is modules times `module`: a QR
    // code of 21 modules at 3 dots gets 63, whatever scale the vector has. For a linear code the
    // height is stretched separately.
    const double sx = double(module) * sym->width / v->width;
    const double sy = height ? height / v->height : sx;
    s.width = v->width * sx;
    s.height = v->height * sy;
    for (const zint_vector_rect* r = v->rectangles; r; r = r->next)
      if (r->colour == -1 || r->colour == 7) s.bars.push_back({r->x * sx, r->y * sy, r->width * sx, r->height * sy});
  }
  ZBarcode_Delete(sym);
  return s;
}

class Printer {
 public:
  explicit Printer(const VirtualPaper& paper) : paper_(paper) { reset(); }

  // The bytes are viewed, not copied, and have to stay alive until run() returns. step() must move
  // i_ forward whatever it meets, even past a command it rejects, or the loop would not end.
  void run(std::string_view data) {
    d_ = data;
    for (i_ = 0; i_ < d_.size();) step();
  }

  std::string finish() {
    if (!line_.empty()) {
      std::string text;
      for (const Cell& c : line_) text += c.text;
      // Emptied before endPage(), which would otherwise print the text that the note says is
      // missing.
      line_.clear();
      note("没有换行，打印机不打印缓冲中的“" + text + "”");
    }
    endPage(false);
    if (pages_.empty()) return {};
    std::string pdf;
    const double width = paper_.widthMm * kDotsPerMm;
    const double margin = (width - paper_.dots) / 2;
    // The callback cannot capture, being a C function pointer, so `pdf` is passed as its closure
    // and must live until the surface is finished. The height of 100 is replaced for each page
    // below.
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* out, const unsigned char* bytes, unsigned int n) {
          static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), n);
          return CAIRO_STATUS_SUCCESS;
        },
        &pdf, width * kPointsPerDot, 100);
    cairo_t* cr = cairo_create(surface);
    for (const Page& page : pages_) {
      // The size applies to the current page, so it has to be set before anything is drawn on it.
      cairo_pdf_surface_set_size(surface, width * kPointsPerDot, page.height * kPointsPerDot);
      cairo_save(cr);
      cairo_scale(cr, kPointsPerDot, kPointsPerDot);
      cairo_translate(cr, margin, kTop);
      for (const Op& op : page.ops) {
        cairo_save(cr);
        op(cr);
        cairo_restore(cr);
      }
      cairo_restore(cr);
      if (page.cut) {
        // The cut: a dashed line across the paper where the knife went.
        cairo_save(cr);
        cairo_scale(cr, kPointsPerDot, kPointsPerDot);
        const double dash[] = {8, 6};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_width(cr, 1.5);
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
        cairo_move_to(cr, 0, page.height - 1);
        cairo_line_to(cr, width, page.height - 1);
        cairo_stroke(cr);
        cairo_restore(cr);
      }
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the rest of the document into `pdf`, which is incomplete before that. The
    // status is read while the surface still exists.
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) pos::fail("小票PDF生成失败：%s", cairo_status_to_string(status));
    return pdf;
  }

 private:
  struct Cell {
    std::string text;
    int x, base, w, h;
    bool bold;
  };
  struct Page {
    std::vector<Op> ops;
    double height = 0;
    bool cut = false;
  };

  // Leaves the position on the page, the finished pages and the stored QR data as they are, but
  // discards text not yet printed. Chinese mode starts on for Gb18030 alone; with Gbk the job has
  // to turn it on with FS &.
  void reset() {
    align_ = 0;
    bold_ = false;
    mulW_ = mulH_ = 1;
    spacing_ = kLineSpacing;
    chinese_ = paper_.profile == pos::ChineseProfile::Gb18030;
    barHeight_ = 162;
    barModule_ = 3;
    hri_ = 0;
    qrModule_ = 3;
    qrLevel_ = 1;
    line_.clear();
    x_ = 0;
  }

  uint8_t at(size_t k) const { return static_cast<uint8_t>(d_[k]); }
  // Whether the job holds `n` bytes from the current one on; a command cut
  // short by the end of the job is dropped, as the printer waits for the rest.
  bool has(size_t n) const { return i_ + n <= d_.size(); }

  void step() {
    const uint8_t b = at(i_);
    if (b == 0x0A) {
      ++i_;
      return printLine();
    }
    if (b == 0x0D || b == 0x18 || b == 0x0C) return void(++i_);
    if (b == 0x09) {
      ++i_;
      // Tab stops lie 8 narrow characters or 96 dots apart: from x = 100 the next is (100 / 96 +
      // 1) * 96 = 192.
      x_ = std::min(paper_.dots, (x_ / (8 * kNarrow) + 1) * 8 * kNarrow);
      return;
    }
    if (b == 0x1B) return esc();
    if (b == 0x1D) return gs();
    if (b == 0x1C) return fs();
    if (b == 0x10) {
      // DLE EOT n, DLE ENQ n: answers, nothing printed; DLE DC4 fn m t.
      const size_t n = has(2) && at(i_ + 1) == 0x14 ? 5 : 3;
      i_ = std::min(d_.size(), i_ + n);
      return;
    }
    if (b < 0x20 || b == 0x7F) return void(++i_);
    text();
  }

  void text() {
    const uint8_t b = at(i_);
    // Two bytes make a Chinese character; in GB18030 a second byte of 0x30 to 0x39 marks one of
    // four. A lone lead byte at the end of the job falls through to the single-byte case.
    if (chinese_ && b >= 0x81 && b <= 0xFE && has(2)) {
      const bool four = paper_.profile == pos::ChineseProfile::Gb18030 && has(4) && at(i_ + 1) >= 0x30 &&
                        at(i_ + 1) <= 0x39;
      const size_t n = four ? 4 : 2;
      const char* charset = paper_.profile == pos::ChineseProfile::Gbk ? "GBK" : "GB18030";
      addCell(pos::decode(d_.substr(i_, n), charset), kWide);
      i_ += n;
      return;
    }
    // Outside Chinese mode a byte from 0x80 is a character of code page 437,
    // the printers' first table: what a wrong profile prints.
    addCell(b < 0x80 ? std::string(1, char(b)) : pos::decode(d_.substr(i_, 1), "CP437"), kNarrow);
    ++i_;
  }

  void addCell(const std::string& text, int base) {
    const int w = base * mulW_, h = kCharHeight * mulH_;
    if (x_ + w > paper_.dots && !line_.empty()) printLine();  // the head wraps a full line
    // The first character fixes the alignment, so a change in mid-line counts from the next line
    // on.
    if (line_.empty()) lineAlign_ = align_;
    line_.push_back({text, x_, base, w, h, bold_});
    x_ += w;
  }

  double alignedX(double width) const {
    return align_ == 1 ? (paper_.dots - width) / 2 : align_ == 2 ? paper_.dots - width : 0;
  }

  void printLine() {
    if (line_.empty()) {
      y_ += spacing_;
      x_ = 0;
      return;
    }
    int height = 0;
    for (const Cell& c : line_) height = std::max(height, c.h);
    // x_ is the whole width of the line here: five Chinese characters at double width take 240
    // dots, so centring on 576 starts them at 168.
    const double left = lineAlign_ == 1 ? (paper_.dots - x_) / 2.0 : lineAlign_ == 2 ? paper_.dots - x_ : 0;
    const double top = y_;
    // The cell is captured by value, since the operation runs in finish(), after the line has been
    // cleared. Smaller characters are lowered to stand on the bottom of the tallest.
    for (const Cell& c : line_)
      page_.ops.push_back([c, left, top, height](cairo_t* cr) {
        cairo_translate(cr, left + c.x, top + height - c.h);
        cairo_scale(cr, double(c.w) / c.base, double(c.h) / kCharHeight);
        drawGlyph(cr, c.text, c.base, c.bold);
      });
    // Enlarged text pushes on by its own height when that exceeds the spacing: 48 against 30 for
    // double height.
    y_ += std::max(spacing_, height);
    line_.clear();
    x_ = 0;
    printed_ = true;
  }

  // Unlike printLine(), does nothing for an empty buffer; commands that need a fresh line would
  // otherwise add a blank one.
  void flushLine() {
    if (!line_.empty()) printLine();
  }

  void note(const std::string& text) {
    const double top = y_, width = paper_.dots;
    page_.ops.push_back([text, top, width](cairo_t* cr) {
      cairo_translate(cr, 0, top);
      drawNote(cr, text, width);
    });
    // Estimates the note's height at 8 dots a column and 24 a line: 100 columns on 576 dots count
    // as two lines, 48 dots.
    y_ += 24 * (1 + int(pos::textColumns(text) * 8 / paper_.dots));
    printed_ = true;
  }

  void draw(const Symbol& s, double x, double top) {
    page_.ops.push_back([bars = s.bars, x, top](cairo_t* cr) {
      cairo_translate(cr, x, top);
      fillRects(cr, bars);
    });
    printed_ = true;
  }

  void endPage(bool cut) {
    flushLine();
    // A piece with nothing on it makes no page, so two cuts in a row yield one.
    if (printed_) {
      page_.height = kTop + y_ + kBottom;
      page_.cut = cut;
      pages_.push_back(std::move(page_));
    }
    page_ = Page();
    y_ = 0;
    printed_ = false;
  }

  // Callers pass the two bytes of the command itself, as its parameters are not known; whatever
  // follows is read as ordinary data.
  void unknown(size_t length) {
    std::string hex;
    for (size_t k = 0; k < length && i_ + k < d_.size(); ++k) hex += fmt::sprintf("%s%02X", k ? " " : "", at(i_ + k));
    flushLine();
    note("打印机不认识的指令：" + hex);
    i_ += length;
  }

  // Skips a command of `length` bytes in all, or the rest of a job that ends inside it.
  void skip(size_t length) { i_ = std::min(d_.size(), i_ + length); }

  void esc() {
    if (!has(2)) return skip(2);
    const uint8_t c = at(i_ + 1);
    const uint8_t n = has(3) ? at(i_ + 2) : 0;
    switch (c) {
      case '@': reset(); return skip(2);
      case 'a': align_ = (n == 1 || n == '1') ? 1 : (n == 2 || n == '2') ? 2 : 0; return skip(3);
      case 'E':
      case 'G': bold_ = n & 1; return skip(3);
      case '!':
        bold_ = n & 0x08;
        mulH_ = n & 0x10 ? 2 : 1;
        mulW_ = n & 0x20 ? 2 : 1;
        return skip(3);
      case 'd': flushLine(); y_ += n * spacing_; printed_ = printed_ || n; return skip(3);
      case 'J': flushLine(); y_ += n; return skip(3);
      case '2': spacing_ = kLineSpacing; return skip(2);
      case '3': spacing_ = n; return skip(3);
      case '$': x_ = std::min(paper_.dots, n | (has(4) ? at(i_ + 3) << 8 : 0)); return skip(4);
      case 'p': return skip(5);  // the drawer: nothing on the paper
      case 't': case 'R': case 'M': case '-': case '{': case 'V': case ' ': case '=': case 'r': case 'U':
        return skip(3);
      case 'c': return skip(4);
      case 'D': {  // tab stops, up to a NUL
        size_t end = d_.find('\0', i_ + 2);
        return skip(end == std::string_view::npos ? d_.size() : end - i_ + 1);
      }
      case '*': {  // a bit image column by column: not drawn here
        // Modes 0 and 1 hold one byte a column, others are taken as three: 200 columns in mode 33
        // take 5 + 600 bytes.
        const size_t columns = has(5) ? at(i_ + 3) | at(i_ + 4) << 8 : 0;
        flushLine();
        note("（ESC * 点图，虚拟打印机不画）");
        return skip(5 + columns * (n <= 1 ? 1 : 3));
      }
    }
    unknown(2);
  }

  void gs() {
    if (!has(2)) return skip(2);
    const uint8_t c = at(i_ + 1);
    const uint8_t n = has(3) ? at(i_ + 2) : 0;
    switch (c) {
      // The high digit widens, the low one heightens, both counted from 0: 0x11 is double in both
      // directions.
      case '!': mulW_ = ((n >> 4) & 7) + 1; mulH_ = (n & 7) + 1; return skip(3);
      case 'h': barHeight_ = std::max<int>(1, n); return skip(3);
      case 'w': barModule_ = std::clamp<int>(n, 1, 6); return skip(3);
      case 'H': hri_ = n & 3; return skip(3);
      case 'f': case 'B': case 'a': case 'r': case 'I': case 'b': case '/': return skip(3);
      case 'L': case 'W': case 'P': return skip(4);
      case 'V': return cut();
      case 'k': return barcode();
      case '(': return function();
      case 'v': return raster();
    }
    unknown(2);
  }

  void fs() {
    if (!has(2)) return skip(2);
    switch (at(i_ + 1)) {
      case '&': chinese_ = paper_.profile != pos::ChineseProfile::Ascii; return skip(2);
      case '.': chinese_ = false; return skip(2);
      case '!': case '-': case 'C': case 'W': return skip(3);
      case 'S': case 'p': return skip(4);
    }
    unknown(2);
  }

  void cut() {
    if (!has(3)) return skip(3);
    const uint8_t m = at(i_ + 2);
    // These two modes bring a fourth byte with an extra feed, which belongs to the piece being cut
    // off and is added before the page ends.
    const bool feed = m == 65 || m == 66;
    flushLine();
    if (feed && has(4)) y_ += at(i_ + 3);
    skip(feed ? 4 : 3);
    endPage(true);
  }

  void barcode() {
    if (!has(3)) return skip(3);
    const uint8_t m = at(i_ + 2);
    std::string data;
    // Two forms: up to 6 the data ends with a NUL, above that a length byte precedes it. i_ is
    // past the whole command before the checks below, so a refused code is not read again as text.
    if (m <= 6) {  // GS k m d1 ... dk NUL
      const size_t end = d_.find('\0', i_ + 3);
      if (end == std::string_view::npos) return skip(d_.size());
      data = std::string(d_.substr(i_ + 3, end - i_ - 3));
      i_ = end + 1;
    } else {  // GS k m n d1 ... dn
      if (!has(4) || !has(4 + at(i_ + 3))) return skip(d_.size());
      data = std::string(d_.substr(i_ + 4, at(i_ + 3)));
      i_ += 4 + at(i_ + 3);
    }
    flushLine();
    int symbology = 0;
    int modules = -1;  // as the printer counts them, where it differs from libzint
    std::string text = data;
    switch (m) {
      case 0: case 65: symbology = BARCODE_UPCA; break;
      case 2: case 67: symbology = BARCODE_EANX; break;
      case 3: case 68: symbology = BARCODE_EANX; break;
      case 4: case 69: symbology = BARCODE_CODE39; break;
      case 72: symbology = BARCODE_CODE93; break;
      case 73: {
        symbology = BARCODE_CODE128;
        const DecodedCode128 code = readCode128(data);
        if (!code.valid) return note("打印机读不懂的Code 128数据，不打印条码");
        text = code.text;
        modules = code.modules;
        break;
      }
      default: return note(fmt::sprintf("条码类型%d虚拟打印机不画", int(m)));
    }
    Symbol s = makeSymbol(symbology, text, barModule_, barHeight_);
    if (!s.error.empty()) return note("打印机不打印的条码“" + text + "”：" + s.error);
    // libzint may encode the text with other code sets than the job chose, so for Code 128 the
    // width check uses the job's own count: 90 modules at 3 dots are 270.
    const int width = (modules >= 0 ? modules : s.modules) * barModule_;
    if (width > paper_.dots)
      return note(fmt::sprintf("条码“%s”宽%d点，超出打印宽度%d点：打印机不打印", text, width, paper_.dots));
    const auto hri = [&] {
      const double left = alignedX(double(text.size()) * kNarrow);
      const double top = y_;
      for (size_t k = 0; k < text.size(); ++k)
        page_.ops.push_back([ch = pos::printable(std::string(1, text[k] & 0x7F)), x = left + double(k) * kNarrow,
                             top](cairo_t* cr) {
          cairo_translate(cr, x, top);
          drawGlyph(cr, ch, kNarrow, false);
        });
      y_ += kCharHeight;
    };
    // Bit 0 puts the text above the bars and bit 1 below; hri() moves y_ on, so the order of these
    // lines is the order on paper.
    if (hri_ & 1) hri();
    draw(s, alignedX(s.width), y_);
    y_ += s.height;
    if (hri_ & 2) hri();
  }

  // GS ( k: the 2D codes; QR (cn 49) is drawn, the others passed over.
  void function() {
    if (!has(5)) return skip(d_.size());
    const size_t length = at(i_ + 3) | at(i_ + 4) << 8;
    const size_t start = i_ + 5;
    if (at(i_ + 2) != 'k' || length < 2 || !has(5 + length)) return skip(5 + length);
    const uint8_t cn = at(start), fn = at(start + 1);
    const std::string_view args = d_.substr(start + 2, length - 2);
    i_ = start + length;
    if (cn != 49) return;
    // Size, level and data arrive in separate commands; fn 81 prints with what has been stored so
    // far, and the data stays for another print. Level bytes 48 to 51 become 1 to 4.
    if (fn == 67 && !args.empty()) qrModule_ = std::clamp<int>(static_cast<uint8_t>(args[0]), 1, 16);
    if (fn == 69 && !args.empty()) qrLevel_ = std::clamp<int>(static_cast<uint8_t>(args[0]) - 48, 0, 3) + 1;
    if (fn == 80 && !args.empty()) qrData_ = std::string(args.substr(1));
    if (fn != 81) return;
    flushLine();
    if (qrData_.empty()) return note("没有存入数据的二维码：打印机不打印");
    Symbol s = makeSymbol(BARCODE_QRCODE, qrData_, qrModule_, 0, qrLevel_);
    if (!s.error.empty()) return note("打印机不打印的二维码：" + s.error);
    if (s.width > paper_.dots)
      return note(fmt::sprintf("二维码宽%d点，超出打印宽度%d点：打印机不打印", int(s.width), paper_.dots));
    draw(s, alignedX(s.width), y_);
    y_ += s.height;
  }

  // GS v 0 m xL xH yL yH d...: rows of 8 dots a byte, MSB first.
  void raster() {
    if (!has(8)) return skip(d_.size());
    const uint8_t m = at(i_ + 3);
    const int widthBytes = at(i_ + 4) | at(i_ + 5) << 8, rows = at(i_ + 6) | at(i_ + 7) << 8;
    const size_t size = static_cast<size_t>(widthBytes) * rows;
    if (at(i_ + 2) != '0' || !has(8 + size)) return skip(d_.size());
    const std::string_view bits = d_.substr(i_ + 8, size);
    i_ += 8 + size;
    flushLine();
    // Bit 0 of m doubles the width, bit 1 the height.
    const int sx = m & 1 ? 2 : 1, sy = m & 2 ? 2 : 1;
    Symbol image;
    // A run of black dots becomes one rectangle: a byte 0xF0 gives one of 4 dots, not four.
    // black() is false past the end of the row, which ends the run there.
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < widthBytes * 8;) {
        auto black = [&](int at) {
          return at < widthBytes * 8 &&
                 (static_cast<uint8_t>(bits[static_cast<size_t>(y) * widthBytes + at / 8]) & (0x80 >> (at % 8)));
        };
        if (!black(x)) {
          ++x;
          continue;
        }
        int end = x;
        while (black(end)) ++end;
        image.bars.push_back({double(x * sx), double(y * sy), double((end - x) * sx), double(sy)});
        x = end;
      }
    draw(image, alignedX(widthBytes * 8.0 * sx), y_);
    // No gap is added, so an image sent in strips joins up.
    y_ += rows * sy;
  }

  const VirtualPaper paper_;
  std::string_view d_;
  size_t i_ = 0;
  int align_ = 0, lineAlign_ = 0, mulW_ = 1, mulH_ = 1, spacing_ = kLineSpacing;
  bool bold_ = false, chinese_ = false;
  int barHeight_ = 162, barModule_ = 3, hri_ = 0, qrModule_ = 3, qrLevel_ = 1;
  std::string qrData_;
  std::vector<Cell> line_;
  int x_ = 0;
  double y_ = 0;
  bool printed_ = false;
  Page page_;
  std::vector<Page> pages_;
};

}  // namespace

// An early return leaves `valid` false, and `text` may then hold a part.
DecodedCode128 readCode128(std::string_view d) {
  DecodedCode128 c;
  if (d.size() < 2 || d[0] != '{' || (d[1] != 'A' && d[1] != 'B' && d[1] != 'C')) return c;
  char set = d[1];
  int symbols = 2;  // the start and the check symbol
  // One pass is one symbol, a change of code set included. {BNO-42 has 2 + 5 = 7.
  for (size_t i = 2; i < d.size(); ++symbols) {
    const unsigned char b = static_cast<unsigned char>(d[i]);
    if (b == '{' && i + 1 < d.size()) {
      const char k = d[i + 1];
      i += 2;
      if (k == '{' && set != 'C') c.text += '{';
      else if (k == 'A' || k == 'B' || k == 'C') set = k;
      else if (k != 'S' && (k < '1' || k > '4')) return c;
      continue;
    }
    if (set == 'C') {
      // In set C a byte is a pair of digits: 7 becomes "07".
      if (b > 99) return c;
      c.text += static_cast<char>('0' + b / 10);
      c.text += static_cast<char>('0' + b % 10);
    } else {
      c.text += static_cast<char>(b);
    }
    ++i;
  }
  // Eleven modules a symbol and 13 for the stop: 7 symbols make 90.
  c.modules = 11 * symbols + 13;
  c.valid = true;
  return c;
}

// The result is empty when the job leaves nothing on the paper.
std::string renderReceiptPdf(std::string_view bytes, const VirtualPaper& paper) {
  Printer printer(paper);
  printer.run(bytes);
  return printer.finish();
}

}  // namespace tulka::pos
