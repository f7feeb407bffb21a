/*
 * Writes the laid-out pages of a report to one worksheet through libxlsxwriter. A Writer first
 * flattens table cells and free texts into boxes on one device-pixel plane, then takes the sorted
 * edges of those boxes as the column and row borders of the sheet. Writing comes second and
 * depends on that: it sizes the grid, maps each box back to cells through the same edges, reads
 * the shown text back as a number or date where it can, and shares formats between boxes that look
 * alike. Library errors don't stop the work at once; the first is kept, and after the workbook is
 * closed the file is removed and an exception thrown.
 */
#include "engine/render/ReportSheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include <xlsxwriter.h>

#include "engine/model/PictureInfo.h"
#include "engine/model/SheetFile.h"

namespace tulka::engine {

namespace {

// What a cell shows, and how.
struct Box {
  long x0, y0, x1, y1;  // device pixels; y counted over all pages
  std::string text;
  // Points into the ReportDocument, as do the two below, so the document must outlive the boxes.
  // When this is null, `line` must be set, because formatOf then reads it unchecked.
  const PageCell* look = nullptr;  // none: a text of the page outside a cell (the page caption)
  const PageText* line = nullptr;  // that text's look
  const PageImage* image = nullptr;
};

// Edges closer than `near` are one: boxes laid out side by side meet at one column edge.
std::vector<long> edges(std::vector<long> at, long near) {
  std::sort(at.begin(), at.end());
  std::vector<long> out;
  // Each value is compared with the last edge kept, not the last one seen, so a chain of close
  // values cannot merge without end: with near 4, 100, 103 and 106 give 100 and 106.
  for (long v : at)
    if (out.empty() || v - out.back() > near) out.push_back(v);
  return out;
}

// Index of the edge nearest to v; a tie goes to the higher edge and a value past the end to the
// last. With {0, 100, 200}, 140 gives 1 and 150 gives 2. `e` must be sorted and not empty.
size_t indexOf(const std::vector<long>& e, long v) {
  auto it = std::lower_bound(e.begin(), e.end(), v);
  if (it == e.end()) return e.size() - 1;
  if (it != e.begin() && v - *(it - 1) < *it - v) --it;
  return static_cast<size_t>(it - e.begin());
}

// The report keeps red in the low byte and the library wants it in the high one: 0x0000FF becomes
// 0xFF0000.
lxw_color_t rgb(int32_t c) { return static_cast<lxw_color_t>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)); }

// Width counts only for solid lines; the dashed and dotted kinds map to one style whatever their
// width.
uint8_t lineStyle(const PageCell::Side& s) {
  if (!s.visible) return LXW_BORDER_NONE;
  switch (s.kind) {
    case 1: return LXW_BORDER_DASHED;
    case 2: return LXW_BORDER_DOTTED;
    case 3: return LXW_BORDER_DASH_DOT;
    case 4: return LXW_BORDER_DASH_DOT_DOT;
    default: return s.width >= 3 ? LXW_BORDER_THICK : s.width == 2 ? LXW_BORDER_MEDIUM : LXW_BORDER_THIN;
  }
}

// A value as the report shows it, read back: a number with the format that
// shows it so ("1,234.50" is 1234.5 in #,##0.00), or a date and time.
struct Value {
  enum { Text, Number, Date } kind = Text;
  double number = 0;
  lxw_datetime date{};
  std::string format;
};

// `code` is the cell's format: 50 to 53 are tried as a date or time only, anything else as a
// number only. Each early return leaves the kind at Text, so a string that doesn't fit is written
// just as shown.
Value valueOf(const std::string& shown, int code) {
  Value v;
  if (code >= 50 && code <= 53) {
    lxw_datetime& d = v.date;
    int n = 0;
    double seconds = 0;
    bool ok = code == 52 ? std::sscanf(shown.c_str(), "%d:%d:%lf%n", &d.hour, &d.min, &seconds, &n) == 3
              : code == 53 ? std::sscanf(shown.c_str(), "%d年%d月%d日%n", &d.year, &d.month, &d.day, &n) == 3
              : code == 51 ? std::sscanf(shown.c_str(), "%d-%d-%d %d:%d:%lf%n", &d.year, &d.month, &d.day, &d.hour,
                                         &d.min, &seconds, &n) == 6
                           : std::sscanf(shown.c_str(), "%d-%d-%d%n", &d.year, &d.month, &d.day, &n) == 3;
    // %n holds how many bytes were read and is not part of sscanf's count. Comparing it with the
    // size rejects trailing text: "2024-01-05x" yields three numbers but only 10 of its 11 bytes.
    if (!ok || static_cast<size_t>(n) != shown.size()) return v;
    d.sec = seconds;
    v.kind = Value::Date;
    v.format = code == 50 ? "yyyy-mm-dd" : code == 51 ? "yyyy-mm-dd hh:mm:ss" : code == 52 ? "hh:mm:ss" : "yyyy\"年\"m\"月\"d\"日\"";
    return v;
  }
  // -?¥?digits with or without separators, .digits, %: and nothing else.
  std::string s = shown, digits;
  // The sign comes off before the currency mark, so "-¥5" is a number, while "¥-5" stays text
  // because its minus reaches the digit check.
  bool negative = s.rfind('-', 0) == 0;
  if (negative) s.erase(0, 1);
  bool currency = s.rfind("¥", 0) == 0;
  if (currency) s.erase(0, std::string("¥").size());
  bool percent = !s.empty() && s.back() == '%';
  if (percent) s.pop_back();
  size_t dot = s.find('.');
  std::string whole = s.substr(0, dot), fraction = dot == std::string::npos ? "" : s.substr(dot + 1);
  bool separators = whole.find(',') != std::string::npos;
  // The distance to the end includes the comma itself, hence 4: in "1,234" it is 5 - 1 = 4, which
  // passes; in "12,34" it is 3, which doesn't.
  for (size_t i = 0; i < whole.size(); ++i) {
    char c = whole[i];
    // Separators every three digits from the right.
    if (c == ',' ? (whole.size() - i) % 4 != 0 || i == 0 : c < '0' || c > '9') return v;
    if (c != ',') digits += c;
  }
  if (digits.empty() || (dot != std::string::npos && fraction.empty()) ||
      fraction.find_first_not_of("0123456789") != std::string::npos)
    return v;
  // A leading zero is a code ("0012"), and more than 15 digits no double.
  if ((digits.size() > 1 && digits[0] == '0') || digits.size() + fraction.size() > 15) return v;
  v.kind = Value::Number;
  // "-12.5%" gives 12.5 * -1 / 100 = -0.125 with the format 0.0%, which shows it as before.
  v.number = std::strtod((digits + "." + fraction).c_str(), nullptr) * (negative ? -1 : 1) / (percent ? 100 : 1);
  // Codes 20 to 39 put separators in the format even if this value is too short to show one, as
  // with "950".
  int family = code / 10;
  if (family == 2 || family == 3) separators = true;
  v.format = std::string(currency ? "\"¥\"" : "") + (separators ? "#,##0" : "0") +
             (fraction.empty() ? "" : "." + std::string(fraction.size(), '0')) + (percent ? "%" : "");
  return v;
}

// Good for one run: the boxes accumulate, and the formats belong to the workbook that run()
// closes. It keeps references to the document and the path, so both must outlive it.
class Writer {
 public:
  Writer(const ReportDocument& doc, const std::string& path) : doc_(doc), path_(path) {}

  void run(const std::string& sheetName) {
    collect();
    lxw_workbook* book = workbook_new(path_.c_str());
    if (!book) throw std::runtime_error("“" + path_ + "”无法创建");
    book_ = book;
    lxw_worksheet* sheet = workbook_add_worksheet(book, validSheetName(sheetName).c_str());
    if (sheet) write(sheet);
    // Closing writes the file and frees the workbook with its formats, so it is done even after a
    // recorded failure, and nothing may use book_ or formats_ afterwards.
    lxw_error closed = workbook_close(book);
    if (failure_.empty() && closed != LXW_NO_ERROR) failure_ = lxw_strerror(closed);
    if (!failure_.empty()) {
      std::remove(path_.c_str());
      throw std::runtime_error("“" + path_ + "”写入失败：" + failure_);
    }
  }

 private:
  // Paper sizes are in tenths of a millimetre, 254 to the inch: 2970 at 600 dpi is 7016 pixels.
  long pageHeight() const { return std::lround(doc_.paperHeight / 254.0 * doc_.dpiY); }

  void collect() {
    for (size_t p = 0; p < doc_.pages.size(); ++p) {
      const ReportPage& page = doc_.pages[p];
      const long top = static_cast<long>(p) * pageHeight();
      std::vector<bool> inCell(page.ops.size());
      for (const PageCell& c : page.cells) {
        Box b{c.x, top + c.y, c.x + c.width, top + c.y + c.height, "", &c, nullptr, nullptr};
        for (size_t i = c.firstOp; i < c.firstOp + c.opCount && i < page.ops.size(); ++i) {
          inCell[i] = true;
          // Several texts in one cell become lines of one string: "A" and "B" give "A\nB".
          if (const auto* t = std::get_if<PageText>(&page.ops[i])) b.text += (b.text.empty() ? "" : "\n") + t->text;
          // With several pictures in a cell, the last one is kept.
          if (const auto* image = std::get_if<PageImage>(&page.ops[i])) b.image = image;
        }
        boxes_.push_back(std::move(b));
      }
      // Free texts follow the cells of their page, so in write() those cells claim their place in
      // the grid first.
      for (size_t i = 0; i < page.ops.size(); ++i)
        if (const auto* t = std::get_if<PageText>(&page.ops[i]); t && !inCell[i] && !t->text.empty())
          boxes_.push_back({t->x, top + t->y, t->x + t->width, top + t->y + t->height, t->text, nullptr, t, nullptr});
      pageTops_.push_back(top);
    }
    std::vector<long> xs, ys;
    for (const Box& b : boxes_) xs.insert(xs.end(), {b.x0, b.x1}), ys.insert(ys.end(), {b.y0, b.y1});
    // Page tops count as row edges too, so that a page break has a row to fall on even where no
    // box begins.
    for (long t : pageTops_) ys.push_back(t);
    const long nearX = std::max(1L, std::lround(doc_.dpiX / 50.8)), nearY = std::max(1L, std::lround(doc_.dpiY / 50.8));
    xs_ = edges(std::move(xs), nearX);  // within half a millimetre
    ys_ = edges(std::move(ys), nearY);
    dropLoneColumnEdges(std::lround(doc_.dpiX * 10 / 25.4));
  }

  // An edge of one box alone (a free text ending inside a table's column)
  // within `near` of another is no column of its own: the box ends at the
  // nearest other edge, unless that would leave it no column.
  void dropLoneColumnEdges(long near) {
    // Counts the box sides that fall on each edge. `user` holds the last such box, which
    // identifies the owner only where the count is 1.
    std::vector<int> uses(xs_.size());
    std::vector<const Box*> user(xs_.size());
    for (const Box& b : boxes_)
      for (long x : {b.x0, b.x1}) {
        size_t i = indexOf(xs_, x);
        ++uses[i];
        user[i] = &b;
      }
    std::vector<long> kept;
    for (size_t i = 0; i < xs_.size(); ++i) {
      // A missing neighbour counts as near + 1, too far to be chosen, so the lookups of i - 1 and
      // i + 1 below stay in range.
      long before = i > 0 ? xs_[i] - xs_[i - 1] : near + 1, after = i + 1 < xs_.size() ? xs_[i + 1] - xs_[i] : near + 1;
      bool lone = uses[i] == 1 && std::min(before, after) <= near;
      if (lone) {
        const Box& b = *user[i];
        long other = indexOf(xs_, b.x0) == i ? b.x1 : b.x0;
        long to = before <= after ? xs_[i - 1] : xs_[i + 1];
        // With near 236 and edges 0, 1000, 1100, 2000, a text from 0 that alone ends at 1100 loses
        // that edge and later snaps to 1000. A text from 1000 to 1100 keeps it, or it would have
        // no width.
        lone = to != xs_[indexOf(xs_, other)];
      }
      if (!lone) kept.push_back(xs_[i]);
    }
    xs_ = std::move(kept);
  }

  // Returns one shared format for each distinct look. The key has to name every property set below
  // that varies; one left out would give a box the look of another.
  lxw_format* formatOf(const Box& b, const std::string& numberFormat) {
    std::string key = numberFormat;
    const PageCell* c = b.look;
    if (c) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "|%g%d%d%d|%d|%d|%d%d|%d%d%d%d|%d,%d,%d,%d|", c->points, c->bold, c->italic,
                    c->underline, c->color, c->backColor, c->hAlign, c->vAlign, lineStyle(c->left), lineStyle(c->top),
                    lineStyle(c->right), lineStyle(c->bottom), c->left.color, c->top.color, c->right.color,
                    c->bottom.color);
      key += buf + c->face;
    } else {
      key += "|page|" + b.line->face + std::to_string(b.line->hAlign);
    }
    auto it = formats_.find(key);
    if (it != formats_.end()) return it->second;
    lxw_format* f = workbook_add_format(book_);
    if (!numberFormat.empty()) format_set_num_format(f, numberFormat.c_str());
    // Without wrapping, the line breaks that collect() puts between texts would not show as
    // separate lines.
    format_set_text_wrap(f);
    if (c) {
      format_set_font_name(f, c->face.c_str());
      format_set_font_size(f, c->points);
      if (c->bold) format_set_bold(f);
      if (c->italic) format_set_italic(f);
      if (c->underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
      if (c->color != 0) format_set_font_color(f, rgb(c->color));
      if (c->backColor >= 0) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, rgb(c->backColor));
      }
      format_set_align(f, c->hAlign == 1 ? LXW_ALIGN_CENTER : c->hAlign == 2 ? LXW_ALIGN_RIGHT : LXW_ALIGN_LEFT);
      format_set_align(f, c->vAlign == 0 ? LXW_ALIGN_VERTICAL_TOP
                          : c->vAlign == 2 ? LXW_ALIGN_VERTICAL_BOTTOM : LXW_ALIGN_VERTICAL_CENTER);
      const std::pair<const PageCell::Side*, void (*)(lxw_format*, uint8_t)> sides[] = {
          {&c->left, format_set_left}, {&c->top, format_set_top}, {&c->right, format_set_right}, {&c->bottom, format_set_bottom}};
      for (const auto& [side, set] : sides) set(f, lineStyle(*side));
      format_set_left_color(f, rgb(c->left.color));
      format_set_top_color(f, rgb(c->top.color));
      format_set_right_color(f, rgb(c->right.color));
      format_set_bottom_color(f, rgb(c->bottom.color));
    } else {
      format_set_font_name(f, b.line->face.c_str());
      format_set_font_size(f, 9);
      format_set_align(f, b.line->hAlign == 1 ? LXW_ALIGN_CENTER : b.line->hAlign == 2 ? LXW_ALIGN_RIGHT : LXW_ALIGN_LEFT);
    }
    formats_.emplace(key, f);
    return f;
  }

  // Keeps the first error only and lets writing go on; run() raises it once the workbook is
  // closed.
  void check(lxw_error e) {
    if (e != LXW_NO_ERROR && failure_.empty()) failure_ = lxw_strerror(e);
  }

  void write(lxw_worksheet* sheet) {
    worksheet_gridlines(sheet, LXW_HIDE_ALL_GRIDLINES);
    if (doc_.orientation == 2) worksheet_set_landscape(sheet);
    // Converts device pixels to the sheet's 96 per inch, so 300 at 600 dpi is 48. The minimum of 1
    // keeps a very narrow column or row from vanishing.
    auto px96 = [](long device, int dpi) { return static_cast<uint32_t>(std::max(1L, std::lround(device * 96.0 / dpi))); };
    for (size_t i = 0; i + 1 < xs_.size(); ++i)
      check(worksheet_set_column_pixels(sheet, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i),
                                        px96(xs_[i + 1] - xs_[i], doc_.dpiX), nullptr));
    for (size_t i = 0; i + 1 < ys_.size(); ++i)
      check(worksheet_set_row_pixels(sheet, static_cast<lxw_row_t>(i), px96(ys_[i + 1] - ys_[i], doc_.dpiY), nullptr));
    std::vector<lxw_row_t> breaks;
    for (size_t p = 1; p < pageTops_.size(); ++p) breaks.push_back(static_cast<lxw_row_t>(indexOf(ys_, pageTops_[p])));
    // The library reads the break list up to a zero, so the list needs this end mark, and a size
    // of 1 means no breaks.
    breaks.push_back(0);
    if (breaks.size() > 1) check(worksheet_set_h_pagebreaks(sheet, breaks.data()));
    // A box over cells another box holds already (a text over a table) keeps
    // to its first cell, or is left out where that is taken too.
    std::vector<std::vector<bool>> taken(ys_.size(), std::vector<bool>(xs_.size()));
    std::vector<uint8_t> bytes;
    for (const Box& b : boxes_) {
      size_t c0 = indexOf(xs_, b.x0), c1 = indexOf(xs_, b.x1), r0 = indexOf(ys_, b.y0), r1 = indexOf(ys_, b.y1);
      // Must come before the decrement below, which makes the end indexes inclusive: a box with no
      // column or row could otherwise wrap below zero. With edges {0, 100, 200}, a box from 0 to
      // 200 gets 0 and 2, thus columns 0 to 1.
      if (c1 <= c0 || r1 <= r0) continue;
      --c1, --r1;
      bool free = true;
      for (size_t r = r0; r <= r1 && free; ++r)
        for (size_t c = c0; c <= c1 && free; ++c) free = !taken[r][c];
      if (!free) {
        if (taken[r0][c0]) continue;
        c1 = c0, r1 = r0;
      }
      // Marks the whole range, since Excel does not accept merged ranges that overlap.
      for (size_t r = r0; r <= r1; ++r)
        for (size_t c = c0; c <= c1; ++c) taken[r][c] = true;
      // Free texts pass 0, so they can become numbers but not dates.
      Value v = valueOf(b.text, b.look ? b.look->format : 0);
      lxw_format* f = formatOf(b, v.format);
      const auto row = static_cast<lxw_row_t>(r0);
      const auto col = static_cast<lxw_col_t>(c0);
      // The merge comes first because it writes an empty string into its first cell; the real
      // value then replaces that.
      if (r1 > r0 || c1 > c0)
        check(worksheet_merge_range(sheet, row, col, static_cast<lxw_row_t>(r1), static_cast<lxw_col_t>(c1), "", f));
      if (v.kind == Value::Number) check(worksheet_write_number(sheet, row, col, v.number, f));
      else if (v.kind == Value::Date) check(worksheet_write_datetime(sheet, row, col, &v.date, f));
      else if (!b.text.empty()) check(worksheet_write_string(sheet, row, col, validSheetText(b.text).c_str(), f));
      else if (r1 == r0 && c1 == c0) check(worksheet_write_blank(sheet, row, col, f));
      PictureInfo info;
      if (b.image && (info = inspectPicture(b.image->base64)).ok && decodeBase64(b.image->base64, bytes)) {
        lxw_image_options place{};
        place.x_scale = px96(b.image->width, doc_.dpiX) / static_cast<double>(info.width);
        place.y_scale = px96(b.image->height, doc_.dpiY) / static_cast<double>(info.height);
        // The smaller scale on both axes keeps the proportions: a 200 by 100 picture in a 96 by 96
        // space scales by 0.48 to 96 by 48.
        place.x_scale = place.y_scale = std::min(place.x_scale, place.y_scale);
        check(worksheet_insert_image_buffer_opt(sheet, row, col, bytes.data(), bytes.size(), &place));
      }
    }
  }

  const ReportDocument& doc_;
  const std::string& path_;
  lxw_workbook* book_ = nullptr;
  std::vector<Box> boxes_;
  // Column i runs from xs_[i] to xs_[i + 1], and rows likewise in ys_, so there is one more edge
  // than columns or rows.
  std::vector<long> pageTops_, xs_, ys_;
  std::map<std::string, lxw_format*> formats_;
  std::string failure_;
};

}  // namespace

void exportReportSheet(const ReportDocument& document, const std::string& sheetName, const std::string& path) {
  Writer(document, path).run(sheetName);
}

}  // namespace tulka::engine
