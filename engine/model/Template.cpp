/*
 * Formats field values for display, converts colours between text and numbers, works out table row
 * kinds and page bands, and turns a Template into its JSON file and back. Writing compares each
 * style with a default and leaves out what is equal; reading starts from the same defaults and
 * overlays what the file holds, so the two halves must agree on defaults, member names and code
 * ranges. The reader checks types, ranges and unknown members as it goes and reports a fault at
 * the JSON value that caused it. A member added to the model needs a writer, a reader and a place
 * in the matching onlyKnown list.
 */
#include "engine/model/Template.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>

#include "engine/model/JsonText.h"
#include "engine/model/TemplateFile.h"

namespace tulka::engine {

// The tens digit of 10 to 49 picks the style and the last digit is the number of decimals, so 26
// passes and 27 does not. The date codes 50 to 53 carry no decimals and are listed apart.
bool validFormat(int code) {
  if (code == 0 || (code >= 50 && code <= 53)) return true;
  return code >= 10 && code < 50 && code % 10 <= 6;
}

// Prints twice: first into nothing to learn the length, then into a string of just that size.
std::string fixedDigits(double v, int decimals) {
  // Every digit of the integer part, however many: 1e70 has 71.
  std::string s(static_cast<size_t>(std::snprintf(nullptr, 0, "%.*f", decimals, v)), '\0');
  // The size passed is one more than the string's, because snprintf also writes a closing zero; it
  // lands on the string's own terminator. Without the + 1 the last digit would be lost.
  std::snprintf(s.data(), s.size() + 1, "%.*f", decimals, v);
  return s;
}

namespace {

// A number written as people write them: "1,234.50", "¥12", "3.5%".
bool parseNumber(const std::string& text, double& out) {
  // Commas and blanks are dropped before the currency sign is looked for, so " ¥1,234.50" becomes
  // "1234.50".
  std::string s;
  for (char c : text)
    if (c != ',' && c != ' ') s += c;
  // "¥" takes more than one byte in UTF-8, so it is matched and erased as a string, not as a
  // single char. A minus after the sign stays for strtod: "¥-3" reads as -3.
  if (s.rfind("¥", 0) == 0) s.erase(0, std::string("¥").size());
  if (!s.empty() && s[0] == '$') s.erase(0, 1);
  // strtod also reads C's hexadecimal numbers: "0x10" is no 16 on a bill.
  if (s.empty() || s.find_first_of("xX") != std::string::npos) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  // The whole text must have been consumed, so "12kg" is refused. strtod also accepts "nan" and
  // "inf" and gives infinity for "1e999"; isfinite turns those away.
  return end && *end == 0 && std::isfinite(out);
}

// Rounds in decimal steps first and prints afterwards, since printf alone would round the binary
// value. Commas go in last, on the finished text.
std::string fixed(double v, int decimals, bool separators) {
  // Halves round away from zero, as people and cash registers round.
  double scale = std::pow(10.0, decimals);
  double scaled = v * scale;
  // The small nudge lifts halves that binary storage left just short: 1.005 * 100 is
  // 100.49999999999999, which would round to 100, but with 1e-7 added gives 101 and so "1.01". The
  // nudge points away from zero for negatives too. From 1e15 on the step is skipped and
  // fixedDigits gets the value as it came.
  if (std::fabs(scaled) < 1e15) v = std::round(scaled + (scaled >= 0 ? 1e-7 : -1e-7)) / scale;
  std::string s = fixedDigits(v, decimals);
  // A small negative rounds to minus zero: -0.001 with two decimals prints as "-0.00" and becomes
  // "0.00". "-0.50" starts the same way but holds another digit, so it keeps its minus.
  if (s == "-0" || s.rfind("-0.", 0) == 0) {
    bool zero = s.find_first_not_of("-0.") == std::string::npos;
    if (zero) s.erase(0, 1);
  }
  if (!separators) return s;
  size_t start = s[0] == '-' ? 1 : 0;
  size_t dot = s.find('.');
  size_t intEnd = dot == std::string::npos ? s.size() : dot;
  // Works from the decimal point leftwards, so an insertion does not shift the places still to
  // come: "1234567.50" becomes "1234,567.50", then "1,234,567.50". Counting from `start` keeps
  // "-123" from turning into "-,123".
  for (size_t i = intEnd; i > start + 3; i -= 3) s.insert(i - 3, ",");
  return s;
}

// "yyyy-mm-dd", "yyyy/mm/dd", each with an optional " hh:nn[:ss]"; or only a time.
bool parseDate(const std::string& s, int f[6], bool& hasDate) {
  // f receives year, month, day, hour, minute and second, with 0 for what the text lacks. %n
  // stores how many characters were read and is not counted in sscanf's result, hence the
  // comparison with 5.
  int n = 0;
  f[0] = f[1] = f[2] = f[3] = f[4] = f[5] = 0;
  char sep1 = 0, sep2 = 0;
  if (std::sscanf(s.c_str(), "%d%c%d%c%d%n", &f[0], &sep1, &f[1], &sep2, &f[2], &n) == 5 && sep1 == sep2 &&
      (sep1 == '-' || sep1 == '/') && f[1] >= 1 && f[1] <= 12 && f[2] >= 1 && f[2] <= 31) {
    hasDate = true;
    // What follows the date is read on its own: for "2024-03-05T14:07:09" n is 10 and the rest,
    // once its T is a blank, is " 14:07:09".
    std::string rest = s.substr(static_cast<size_t>(n));
    if (rest.empty()) return true;
    // Servers write date and time as "2024-03-05T14:07:09" as often as with a blank.
    if (rest[0] == 'T') rest[0] = ' ';
    int m = 0;
    if (std::sscanf(rest.c_str(), " %d:%d%n", &f[3], &f[4], &m) == 2) {
      int k = 0;
      // Seconds are optional: " 14:07" gives m = 6, and ":09" adds 3 to make 9, the whole rest.
      // Without seconds m stays at 6 and f[5] at 0.
      if (std::sscanf(rest.c_str() + m, ":%d%n", &f[5], &k) == 1) m += k;
      // Fractions of a second and a zone ("Z", "+08:00") may follow; the time shows as written.
      return static_cast<size_t>(m) == rest.size() || std::strchr(".Z+-", rest[static_cast<size_t>(m)]);
    }
    // A blank followed by something that is not a time still counts as a date.
    return rest[0] == ' ';
  }
  // The failed date attempt may have left numbers in f[0] to f[2]: "14:07" puts 14 and 7 there.
  // With hasDate false the caller must not use them; only f[3] to f[5] are meant.
  hasDate = false;
  int m = 0;
  if (std::sscanf(s.c_str(), "%d:%d%n", &f[3], &f[4], &m) == 2) {
    int k = 0;
    if (std::sscanf(s.c_str() + m, ":%d%n", &f[5], &k) == 1) m += k;
    // A time alone must fill the text to its end; unlike a time after a date, it may not be
    // followed by fractions or a zone.
    return static_cast<size_t>(m) == s.size();
  }
  return false;
}

}  // namespace

// A value that does not read as what the code asks for comes back unchanged, so a text in a number
// column still shows.
std::string formatValue(std::string_view shown, int code) {
  if (code == 0 || shown.empty()) return std::string(shown);
  const std::string value(shown);
  if (code >= 50) {
    int f[6];
    bool hasDate = false;
    if (!parseDate(value, f, hasDate)) return value;
    char buf[64];
    switch (code) {
      case 50:
        // A time alone has no day to print, so the date codes give it back as it is. Code 52 needs
        // no such check, as a date without a time shows as 00:00:00.
        if (!hasDate) return value;
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", f[0], f[1], f[2]);
        break;
      case 51:
        if (!hasDate) return value;
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f[0], f[1], f[2], f[3], f[4], f[5]);
        break;
      case 52:
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", f[3], f[4], f[5]);
        break;
      default:
        if (!hasDate) return value;
        std::snprintf(buf, sizeof buf, "%d年%d月%d日", f[0], f[1], f[2]);
    }
    return buf;
  }
  double v = 0;
  std::string text = value;
  // The sign must come off before parseNumber, which refuses trailing characters. "12%" becomes
  // 0.12, so code 40 shows "12%" again and code 12 shows "0.12".
  bool percent = !text.empty() && text.back() == '%';
  if (percent) text.pop_back();
  if (!parseNumber(text, v)) return value;
  if (percent) v /= 100;
  int decimals = code % 10;
  switch (code / 10) {
    case 1: return fixed(v, decimals, false);
    case 2: return fixed(v, decimals, true);
    // The minus goes before the currency sign, so the digits are made from the absolute value:
    // -1234.5 with code 32 gives "-¥1,234.50".
    case 3: return (v < 0 ? "-¥" : "¥") + fixed(std::fabs(v), decimals, true);
    // Among the valid codes this is 40 to 46.
    default: return fixed(v * 100, decimals, false) + "%";
  }
}

namespace {

struct NamedColor {
  const char* name;
  int32_t rgb;  // 0xRRGGBB
};
// The values are in the usual web order with red in the high byte; parseColor passes them through
// fromRgb before they reach the model. Both spellings of gray are listed because the search
// compares whole names.
const NamedColor kColors[] = {{"black", 0x000000},  {"white", 0xFFFFFF},  {"red", 0xFF0000},    {"green", 0x008000},
                              {"blue", 0x0000FF},   {"yellow", 0xFFFF00}, {"gray", 0x808080},   {"grey", 0x808080},
                              {"silver", 0xC0C0C0}, {"navy", 0x000080},   {"maroon", 0x800000}, {"purple", 0x800080},
                              {"teal", 0x008080},   {"olive", 0x808000},  {"orange", 0xFFA500}, {"lime", 0x00FF00}};

// Swaps the red and blue bytes and leaves green in place: orange 0xFFA500 becomes 0x00A5FF, with
// red in the low byte as the model holds it.
int32_t fromRgb(uint32_t rgb) {
  return static_cast<int32_t>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
}

}  // namespace

// Tries the forms in turn: none, "#" with hex digits, a colour name, a decimal number. Blanks are
// removed first and letter case does not matter.
int32_t parseColor(const std::string& input) {
  std::string s;
  for (char c : input)
    if (!std::isspace(static_cast<unsigned char>(c))) s += c;
  if (s.empty() || strcasecmp(s.c_str(), "transparent") == 0 || strcasecmp(s.c_str(), "none") == 0) return -1;
  if (s[0] == '#') {
    std::string h = s.substr(1);
    // Checking the digits up front means stoul below meets only hex digits and cannot fail or stop
    // halfway.
    if (h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      throw std::invalid_argument("颜色“" + input + "”写法不对");
    // Each digit is doubled: "#F80" becomes "FF8800".
    if (h.size() == 3) h = {h[0], h[0], h[1], h[1], h[2], h[2]};
    if (h.size() == 8) {
      // Alpha is all or nothing: 00 means no colour, and other alphas are dropped, so "#80FF0000"
      // is plain red.
      if (h.compare(0, 2, "00") == 0) return -1;
      h = h.substr(2);
    }
    if (h.size() != 6) throw std::invalid_argument("颜色“" + input + "”写法不对");
    return fromRgb(static_cast<uint32_t>(std::stoul(h, nullptr, 16)));
  }
  for (const auto& c : kColors)
    if (strcasecmp(s.c_str(), c.name) == 0) return fromRgb(static_cast<uint32_t>(c.rgb));
  char* end = nullptr;
  // A decimal number already has red in the low byte, so it skips fromRgb: "255" is red, as
  // "#FF0000" is. An unknown word leaves *end on its first letter and is refused; a number too big
  // for long long is clamped by strtoll and fails the range test.
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (*end || v < -1 || v > 0xFFFFFF) throw std::invalid_argument("颜色“" + input + "”写法不对");
  return static_cast<int32_t>(v);
}

// The reverse of parseColor: 0x0000FF gives "#FF0000". A negative colour gives an empty text,
// which parseColor reads as -1, so "none" survives writing and reading.
std::string colorText(int32_t color) {
  if (color < 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  return buf;
}

// Gives one kind per row, in row order. Three automatic rows holding a fixed text, a detail field
// and a sum come out as header, detail and report footer; a sum alone does not make a detail row.
std::vector<int> resolvedRowKinds(const TemplateTable& table) {
  std::vector<int> kinds;
  bool seenDetail = false;
  for (const TemplateRow& r : table.rows) {
    int kind = r.kind;
    if (kind == kAutoRow) {
      bool detail = false;
      for (const TemplateCell& c : r.cells)
        detail = detail || c.kind == kDetailField || c.kind == kRowNumber || c.kind == kExpression;
      kind = detail ? kDetailRow : seenDetail ? kReportFooter : kHeaderRow;
    }
    // Rows set to kDetailRow explicitly count too, so an automatic row after one becomes a report
    // footer.
    seenDetail = seenDetail || kind == kDetailRow;
    kinds.push_back(kind);
  }
  return kinds;
}

Band bandOf(const TemplateText& text, const TemplatePage& page, double contentHeight) {
  return bandOf(text.band, text.y, page, contentHeight);
}

// Measures from the outer edge inwards, first from the top, then from the foot, so where bands
// overlap the earlier test wins. With a page header of 10 and a report header of 20, y = 15 is in
// the report header and y = 30 below it. With contentHeight 267 and the same heights at the foot,
// the page footer begins at 257 and the report footer at 237.
Band bandOf(Band band, double y, const TemplatePage& page, double contentHeight) {
  if (band != Band::Auto) return band;
  if (page.pageHeaderHeight > 0 && y < page.pageHeaderHeight) return Band::PageHeader;
  if (page.headerVisible && page.headerHeight > 0 && y < page.pageHeaderHeight + page.headerHeight)
    return Band::Header;
  if (page.pageFooterHeight > 0 && y >= contentHeight - page.pageFooterHeight) return Band::PageFooter;
  if (page.footerVisible && page.footerHeight > 0 && y >= contentHeight - page.pageFooterHeight - page.footerHeight)
    return Band::Footer;
  return Band::Page;
}

// ---- writing ----

namespace templatefile {

// readBand reads these same words back, so a new band needs a line in both.
const char* bandName(Band b) {
  switch (b) {
    case Band::Header: return "header";
    case Band::Footer: return "footer";
    case Band::Page: return "page";
    case Band::PageHeader: return "pageHeader";
    case Band::PageFooter: return "pageFooter";
    default: return "auto";
  }
}

// Only a side that differs from `d` is written, but its members are then compared with 0, 1 and 0
// rather than with `d`, because readBorder resets missing members of an object to those fixed
// values.
void writeBorder(JsonWriter& w, const char* side, const Border& b, const Border& d) {
  if (b == d) return;
  w.key(side).beginObject().key("visible").boolean(b.visible);
  if (b.kind != 0) w.key("kind").number(b.kind);
  if (b.width != 1) w.key("width").number(b.width);
  if (b.color != 0) w.key("color").text(colorText(b.color));
  w.endObject();
}

// Only what differs from the defaults `d`: files stay short enough to read.
void writeStyle(JsonWriter& w, const Style& s, const Style& d) {
  if (s.font != d.font || s.fontSize != d.fontSize || s.bold != d.bold || s.italic != d.italic ||
      s.underline != d.underline) {
    // Name and size go together even if only one of them changed. The flags may be left out when
    // false, since readStyle takes a missing flag inside "font" as false.
    w.key("font").beginObject().key("name").text(s.font).key("size").number(s.fontSize);
    if (s.bold) w.key("bold").boolean(true);
    if (s.italic) w.key("italic").boolean(true);
    if (s.underline) w.key("underline").boolean(true);
    w.endObject();
  }
  if (s.color != d.color) w.key("color").text(colorText(s.color));
  if (s.backColor != d.backColor) w.key("backColor").text(colorText(s.backColor));
  if (s.hAlign != d.hAlign || s.vAlign != d.vAlign)
    w.key("align").beginObject().key("h").number(s.hAlign).key("v").number(s.vAlign).endObject();
  if (s.format != d.format) w.key("format").number(s.format);
  // Tested as a whole first, so that no empty "lines" object is written when the four sides are at
  // their defaults.
  if (!(s.left == d.left && s.top == d.top && s.right == d.right && s.bottom == d.bottom)) {
    w.key("lines").beginObject();
    writeBorder(w, "left", s.left, d.left);
    writeBorder(w, "top", s.top, d.top);
    writeBorder(w, "right", s.right, d.right);
    writeBorder(w, "bottom", s.bottom, d.bottom);
    w.endObject();
  }
}

}  // namespace templatefile

using namespace templatefile;

Style defaultCellStyle() {
  Style s;
  s.left.visible = s.top.visible = s.right.visible = s.bottom.visible = true;
  return s;
}

// Builds the text in one pass over the model, keeping pages, elements, rows and cells in their
// order.
std::string writeTemplate(const Template& t) {
  JsonWriter w;
  // These must match what readTemplate starts from: cells from defaultCellStyle, free texts from a
  // plain Style. Otherwise a member left out here would come back as another value.
  const Style cellDefault = defaultCellStyle(), textDefault;
  w.beginObject()
      .key("format")
      .text("tulka-report-template")
      .key("version")
      .number(Template::kVersion)
      .key("name")
      .text(t.name);
  w.key("paper").beginObject().key("width").number(t.paperWidth).key("height").number(t.paperHeight).endObject();
  w.key("orientation").text(t.landscape ? "landscape" : "portrait");
  w.key("margins")
      .beginObject()
      .key("left")
      .number(t.marginLeft)
      .key("top")
      .number(t.marginTop)
      .key("right")
      .number(t.marginRight)
      .key("bottom")
      .number(t.marginBottom)
      .endObject();
  w.key("pages").beginList();
  for (const TemplatePage& p : t.pages) {
    w.beginObject().key("custom").boolean(p.custom);
    w.key("reportHeader").beginObject().key("visible").boolean(p.headerVisible).key("height").number(p.headerHeight).endObject();
    w.key("reportFooter").beginObject().key("visible").boolean(p.footerVisible).key("height").number(p.footerHeight).endObject();
    // Only when set: a file without these bands is written back as it was.
    if (!p.pageHeaderVisible || p.pageHeaderHeight > 0)
      w.key("pageHeader").beginObject().key("visible").boolean(p.pageHeaderVisible).key("height").number(p.pageHeaderHeight).endObject();
    if (!p.pageFooterVisible || p.pageFooterHeight > 0)
      w.key("pageFooter").beginObject().key("visible").boolean(p.pageFooterVisible).key("height").number(p.pageFooterHeight).endObject();
    w.key("elements").beginList();
    for (const TemplateElement& e : p.elements) {
      if (const auto* text = std::get_if<TemplateText>(&e)) {
        w.beginObject().key("type").text("text");
        w.key("x").number(text->x).key("y").number(text->y).key("width").number(text->width).key("height").number(text->height);
        if (text->wrap) w.key("wrap").boolean(true);
        w.key("kind").number(text->kind).key("field").text(text->field);
        if (text->band != Band::Auto) w.key("band").text(bandName(text->band));
        writeStyle(w, text->style, textDefault);
        writeRules(w, text->rules);
        w.endObject();
        continue;
      }
      if (const auto* shape = std::get_if<TemplateShape>(&e)) {
        writeShape(w, *shape);
        continue;
      }
      // The two other alternatives of the variant have been dealt with above, so this must be a
      // table. A new kind of element needs its own branch before this line, or std::get throws.
      const auto& table = std::get<TemplateTable>(e);
      w.beginObject().key("type").text("table");
      if (!table.dataTable.empty()) w.key("dataTable").text(table.dataTable);
      if (!table.groupBy.empty()) w.key("groupBy").text(table.groupBy);
      if (!table.groups.empty()) {
        w.key("groups").beginList();
        for (const GroupLevel& g : table.groups)
          w.beginObject().key("field").text(g.field).key("newPage").boolean(g.newPage).key("keepTogether").boolean(g.keepTogether).endObject();
        w.endList();
      }
      w.key("rows").beginList();
      for (const TemplateRow& r : table.rows) {
        w.beginObject().key("kind").number(r.kind);
        if (r.level != 0) w.key("level").number(r.level);
        if (r.height > 0) w.key("height").number(r.height);
        w.key("cells").beginList();
        for (const TemplateCell& c : r.cells) {
          w.beginObject().key("text").text(c.text);
          if (c.kind != kFixedText) w.key("kind").number(c.kind);
          w.key("width").number(c.width);
          writeStyle(w, c.style, cellDefault);
          writeRules(w, c.rules);
          w.endObject();
        }
        w.endList().endObject();
      }
      w.endList();
      if (!table.merges.empty()) {
        w.key("merges").beginList();
        for (const Merge& m : table.merges)
          w.beginList(true).number(m.top).number(m.left).number(m.bottom).number(m.right).endList();
        w.endList();
      }
      w.endObject();
    }
    w.endList().endObject();
  }
  w.endList();
  writeSheetMembers(w, t);
  if (!t.calculated.empty()) {
    w.key("calculated").beginList();
    for (const CalculatedField& f : t.calculated)
      w.beginObject().key("name").text(f.name).key("expression").text(f.expression).endObject();
    w.endList();
  }
  w.endObject();
  return w.take();
}

// ---- reading ----

namespace templatefile {

// Members a template object may have: anything else is a slip of the author's.
void onlyKnown(const JsonValue& v, std::initializer_list<const char*> names) {
  // Fails at the value of the unknown member, so a misspelt name is reported where it stands
  // instead of being silently ignored.
  for (const auto& [k, m] : v.members) {
    bool known = false;
    for (const char* n : names) known = known || k == n;
    if (!known) m.fail("不认识的成员“" + k + "”");
  }
}

const JsonValue& object(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Object) v.fail("应为对象 {...}");
  return v;
}

// `least` is inclusive and applies only to a value from the file; the fallback is returned
// unchecked.
double number(const JsonValue& o, const char* name, double fallback, double least) {
  const JsonValue* v = o.find(name);
  if (!v) return fallback;
  double n = v->asNumber();
  if (n < least) v->fail(std::string("“") + name + "”太小");
  return n;
}

// The printing service holds a paper at 10 m: a longer one would be laid out
// for a sheet it does not get, and what lies beyond 10 m would be lost.
constexpr double kLongestPaperMm = 10000;

double paperLength(const JsonValue& paper, const char* name, double fallback) {
  double n = number(paper, name, fallback, 10);
  // find cannot come back empty here as long as the fallback is within the limit: the callers pass
  // the Template defaults 210 and 297, so a larger number must have come from the file.
  if (n > kLongestPaperMm) paper.find(name)->fail(std::string("“") + name + "”太大：纸张不能超过 10000 毫米");
  return n;
}

// Both ends are allowed. Callers pass enum ends such as kLastFieldKind, so these constants must
// move when a kind is added.
int code(const JsonValue& o, const char* name, int fallback, int first, int last) {
  const JsonValue* v = o.find(name);
  if (!v) return fallback;
  int n = v->asInt();
  if (n < first || n > last) v->fail(std::string("“") + name + "”的值 " + std::to_string(n) + " 不在 " +
                                     std::to_string(first) + " 到 " + std::to_string(last) + " 之间");
  return n;
}

bool flag(const JsonValue& o, const char* name, bool fallback) {
  const JsonValue* v = o.find(name);
  return v ? v->asBool() : fallback;
}

// A missing member and an empty text give the same result; callers that must tell them apart ask
// find themselves.
std::string text(const JsonValue& o, const char* name) {
  const JsonValue* v = o.find(name);
  return v ? v->asText() : std::string();
}

int32_t color(const JsonValue& o, const char* name, int32_t fallback) {
  const JsonValue* v = o.find(name);
  if (!v) return fallback;
  try {
    return parseColor(v->asText());
  } catch (const std::invalid_argument& e) {
    // Turns parseColor's plain exception into a fault at this value. No return follows, so the
    // function relies on fail not returning.
    v->fail(e.what());
  }
}


void readBorder(const JsonValue& lines, const char* side, Border& b) {
  const JsonValue* v = lines.find(side);
  if (!v) return;
  // The short form `"left": false` changes only the visibility and keeps the rest of the border as
  // it came in.
  if (v->kind == JsonValue::Kind::Bool) {
    b.visible = v->boolean;
    return;
  }
  object(*v);
  onlyKnown(*v, {"visible", "kind", "width", "color"});
  // An object is taken to describe a visible line: `{"width": 2}` is enough to draw one on a free
  // text, whose lines are hidden by default.
  b.visible = flag(*v, "visible", true);
  b.kind = code(*v, "kind", 0, 0, 6);
  b.width = code(*v, "width", 1, 0, 100);
  b.color = color(*v, "color", 0);
}

// `s` must arrive holding the element's defaults, as members the file lacks are left alone. The
// font flags are the exception: once "font" is present, a missing flag becomes false.
void readStyle(const JsonValue& o, Style& s) {
  if (const JsonValue* f = o.find("font")) {
    object(*f);
    onlyKnown(*f, {"name", "size", "bold", "italic", "underline"});
    if (f->find("name")) s.font = text(*f, "name");
    s.fontSize = number(*f, "size", s.fontSize, 1);
    s.bold = flag(*f, "bold", false);
    s.italic = flag(*f, "italic", false);
    s.underline = flag(*f, "underline", false);
  }
  s.color = color(o, "color", s.color);
  s.backColor = color(o, "backColor", s.backColor);
  if (const JsonValue* a = o.find("align")) {
    object(*a);
    onlyKnown(*a, {"h", "v"});
    s.hAlign = code(*a, "h", s.hAlign, 0, 2);
    s.vAlign = code(*a, "v", s.vAlign, 0, 2);
  }
  if (const JsonValue* f = o.find("format")) {
    if (!validFormat(f->asInt())) f->fail("不认识的格式代码 " + std::to_string(f->asInt()));
    s.format = f->asInt();
  }
  if (const JsonValue* l = o.find("lines")) {
    object(*l);
    onlyKnown(*l, {"left", "top", "right", "bottom"});
    readBorder(*l, "left", s.left);
    readBorder(*l, "top", s.top);
    readBorder(*l, "right", s.right);
    readBorder(*l, "bottom", s.bottom);
  }
}

// A page band at the top or the foot of every sheet.
void readPageBand(const JsonValue& page, const char* name, bool& visible, double& height) {
  const JsonValue* b = page.find(name);
  if (!b) return;
  object(*b);
  onlyKnown(*b, {"visible", "height"});
  // Without the member the caller's values stay; with it, a missing "visible" means true and a
  // missing "height" 0.
  visible = flag(*b, "visible", true);
  height = number(*b, "height", 0, 0);
}

void readGroups(const JsonValue& table, TemplateTable& t) {
  const JsonValue* groups = table.find("groups");
  if (!groups) return;
  // The mere presence of "groupBy" beside "groups" is refused, even with an empty text, so it is
  // never unclear which one sets the levels.
  if (const JsonValue* by = table.find("groupBy")) by->fail("“groupBy”与“groups”只能用其一：把它写成“groups”的一层");
  for (const JsonValue& gv : groups->asList()) {
    object(gv);
    onlyKnown(gv, {"field", "newPage", "keepTogether"});
    GroupLevel g;
    g.field = text(gv, "field");
    if (g.field.empty()) gv.fail("分组缺少“field”：按哪个明细字段分组");
    g.newPage = flag(gv, "newPage", false);
    g.keepTogether = flag(gv, "keepTogether", false);
    t.groups.push_back(std::move(g));
  }
}

Band readBand(const JsonValue& o) {
  const JsonValue* b = o.find("band");
  if (!b) return Band::Auto;
  const std::string& s = b->asText();
  if (s == "header") return Band::Header;
  if (s == "footer") return Band::Footer;
  if (s == "page") return Band::Page;
  if (s == "pageHeader") return Band::PageHeader;
  if (s == "pageFooter") return Band::PageFooter;
  if (s != "auto") b->fail("band 应为 \"auto\"、\"header\"、\"footer\"、\"page\"、\"pageHeader\" 或 \"pageFooter\"");
  return Band::Auto;
}

}  // namespace templatefile

// The parsed tree is a temporary that lives until the inner call returns, so the Template must
// keep copies and no references into it.
Template readTemplate(const std::string& source) { return readTemplate(parseJson(source)); }

Template readTemplate(const JsonValue& root) {
  object(root);
  onlyKnown(root, {"format", "version", "name", "paper", "orientation", "margins", "pages", "watermark", "labels",
                   "calculated"});
  if (const JsonValue* f = root.find("format"); f && f->asText() != "tulka-report-template")
    f->fail("不是报表模板文件（format 应为 \"tulka-report-template\"）");
  // A file without a version is accepted; one that names a version must stay within 1 to kVersion.
  if (const JsonValue* v = root.find("version"); v && (v->asInt() < 1 || v->asInt() > Template::kVersion))
    v->fail("不支持的模板版本 " + std::to_string(v->asInt()));
  Template t;
  t.name = text(root, "name");
  if (const JsonValue* p = root.find("paper")) {
    object(*p);
    onlyKnown(*p, {"width", "height"});
    t.paperWidth = paperLength(*p, "width", t.paperWidth);
    const JsonValue* height = p->find("height");
    // Exactly 0 means a roll and has to bypass paperLength, whose minimum of 10 mm would refuse
    // it. A height of 5 still goes there and fails.
    t.paperHeight = height && height->kind == JsonValue::Kind::Number && height->number == 0
                        ? 0
                        : paperLength(*p, "height", t.paperHeight);
  }
  if (const JsonValue* o = root.find("orientation")) {
    const std::string& s = o->asText();
    if (s != "portrait" && s != "landscape") o->fail("orientation 应为 \"portrait\" 或 \"landscape\"");
    t.landscape = s == "landscape";
  }
  if (const JsonValue* m = root.find("margins")) {
    object(*m);
    onlyKnown(*m, {"left", "top", "right", "bottom"});
    t.marginLeft = number(*m, "left", t.marginLeft, 0);
    t.marginTop = number(*m, "top", t.marginTop, 0);
    t.marginRight = number(*m, "right", t.marginRight, 0);
    t.marginBottom = number(*m, "bottom", t.marginBottom, 0);
  }
  // Paper, orientation and margins are already in `t` at this point, so the call gets the file's
  // sheet and not the defaults.
  readSheetMembers(root, t);
  if (const JsonValue* calculated = root.find("calculated")) {
    for (const JsonValue& fv : calculated->asList()) {
      object(fv);
      onlyKnown(fv, {"name", "expression"});
      CalculatedField f{text(fv, "name"), text(fv, "expression")};
      if (f.name.empty()) fv.fail("计算字段缺少“name”");
      // text() gives "" for a missing expression as well, so presence is checked with find; an
      // expression that is there but empty passes this test.
      if (!fv.find("expression")) fv.fail("计算字段“" + f.name + "”缺少“expression”");
      // Names must be unique because calculated fields are used by name; each new one is compared
      // with those already accepted.
      for (const CalculatedField& before : t.calculated)
        if (before.name == f.name) fv.fail("计算字段“" + f.name + "”重复");
      t.calculated.push_back(std::move(f));
    }
  }
  const JsonValue* pages = root.find("pages");
  if (!pages) return t;
  for (const JsonValue& pv : pages->asList()) {
    object(pv);
    onlyKnown(pv, {"custom", "reportHeader", "reportFooter", "pageHeader", "pageFooter", "elements"});
    TemplatePage page;
    page.custom = flag(pv, "custom", false);
    if (const JsonValue* h = pv.find("reportHeader")) {
      object(*h);
      onlyKnown(*h, {"visible", "height"});
      page.headerVisible = flag(*h, "visible", true);
      page.headerHeight = number(*h, "height", 0, 0);
    }
    if (const JsonValue* f = pv.find("reportFooter")) {
      object(*f);
      onlyKnown(*f, {"visible", "height"});
      page.footerVisible = flag(*f, "visible", true);
      page.footerHeight = number(*f, "height", 0, 0);
    }
    readPageBand(pv, "pageHeader", page.pageHeaderVisible, page.pageHeaderHeight);
    readPageBand(pv, "pageFooter", page.pageFooterVisible, page.pageFooterHeight);
    if (const JsonValue* elements = pv.find("elements")) {
      for (const JsonValue& ev : elements->asList()) {
        object(ev);
        // The type is needed before anything else, as it decides which members are allowed.
        const JsonValue* type = ev.find("type");
        if (!type) ev.fail("元素缺少“type”（\"text\"、\"table\"、\"line\"、\"rectangle\"、\"picture\" 或 \"barcode\"）");
        if (type->asText() == "text") {
          onlyKnown(ev, {"type", "x", "y", "width", "height", "wrap", "kind", "field", "band", "font", "color",
                         "backColor", "align", "format", "lines", "rules"});
          TemplateText tx;
          tx.x = number(ev, "x", 0);
          tx.y = number(ev, "y", 0);
          tx.width = number(ev, "width", tx.width, 0);
          tx.height = number(ev, "height", tx.height, 0);
          tx.wrap = flag(ev, "wrap", false);
          tx.kind = code(ev, "kind", kFixedText, 0, kLastFieldKind);
          tx.field = text(ev, "field");
          tx.band = readBand(ev);
          // Style members stand beside x and y in the element itself, not in an object of their
          // own, so the list above must name them too.
          readStyle(ev, tx.style);
          if (const JsonValue* r = ev.find("rules")) tx.rules = readRules(*r);
          page.elements.emplace_back(std::move(tx));
        } else if (type->asText() == "table") {
          onlyKnown(ev, {"type", "dataTable", "groupBy", "groups", "rows", "merges"});
          TemplateTable table;
          table.dataTable = text(ev, "dataTable");
          table.groupBy = text(ev, "groupBy");
          readGroups(ev, table);
          // Has to follow readGroups. Three groups allow levels 0 to 2; a table without "groups",
          // with or without "groupBy", counts as one level and allows only 0.
          const int levels = static_cast<int>(std::max<size_t>(1, table.groups.size()));
          if (const JsonValue* rows = ev.find("rows")) {
            for (const JsonValue& rv : rows->asList()) {
              object(rv);
              onlyKnown(rv, {"kind", "level", "height", "cells"});
              TemplateRow row;
              row.kind = code(rv, "kind", kAutoRow, 0, kLastRowKind);
              row.level = code(rv, "level", 0, 0, levels - 1);
              row.height = number(rv, "height", 0, 0);
              if (const JsonValue* cells = rv.find("cells")) {
                for (const JsonValue& cv : cells->asList()) {
                  object(cv);
                  onlyKnown(cv, {"text", "kind", "width", "font", "color", "backColor", "align", "format", "lines",
                                 "rules"});
                  TemplateCell cell;
                  // Must come before readStyle, so a cell that says nothing about its lines gets
                  // all four.
                  cell.style = defaultCellStyle();
                  cell.text = text(cv, "text");
                  cell.kind = code(cv, "kind", kFixedText, 0, kLastFieldKind);
                  cell.width = number(cv, "width", cell.width, 0);
                  readStyle(cv, cell.style);
                  if (const JsonValue* r = cv.find("rules")) cell.rules = readRules(*r);
                  row.cells.push_back(std::move(cell));
                }
              }
              table.rows.push_back(std::move(row));
            }
          }
          // Read after the rows wherever "merges" stands in the file, since the bounds below
          // depend on them.
          if (const JsonValue* merges = ev.find("merges")) {
            for (const JsonValue& mv : merges->asList()) {
              const auto& n = mv.asList();
              if (n.size() != 4) mv.fail("合并区域应为 [上行, 左格, 下行, 右格]");
              Merge m{n[0].asInt(), n[1].asInt(), n[2].asInt(), n[3].asInt()};
              // The order of the tests protects the indexing: once top is not negative, bottom is
              // not above it and bottom is below the row count, both rows exist. Rows may differ
              // in cell count, so left is checked against the top row and right against the bottom
              // row: [0, 0, 1, 2] needs a cell in row 0 and three in row 1.
              if (m.top < 0 || m.left < 0 || m.bottom < m.top || m.right < m.left ||
                  m.bottom >= static_cast<int>(table.rows.size()) ||
                  m.left >= static_cast<int>(table.rows[static_cast<size_t>(m.top)].cells.size()) ||
                  m.right >= static_cast<int>(table.rows[static_cast<size_t>(m.bottom)].cells.size()))
                mv.fail("合并区域超出了表格的行或单元格");
              table.merges.push_back(m);
            }
          }
          page.elements.emplace_back(std::move(table));
        } else if (std::optional<ShapeKind> kind = shapeKind(type->asText())) {
          page.elements.emplace_back(readShape(ev, *kind));
        } else {
          type->fail("type 应为 \"text\"、\"table\"、\"line\"、\"rectangle\"、\"picture\" 或 \"barcode\"");
        }
      }
    }
    t.pages.push_back(std::move(page));
  }
  return t;
}

}  // namespace tulka::engine
