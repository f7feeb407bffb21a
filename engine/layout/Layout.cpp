#include "engine/layout/Layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "engine/layout/Groups.h"
#include "engine/layout/Barcodes.h"
#include "engine/layout/Sheets.h"
#include "engine/layout/Calculated.h"
#include "engine/model/PictureInfo.h"

namespace tulka::engine {

double fontPixels(double points, int dpi) { return std::max(1.0, std::round(points * dpi / 72.0) - 1); }

namespace {

constexpr size_t npos = static_cast<size_t>(-1);

// A line of a cell's or a text's frame, before collinear pieces are joined.
struct Segment {
  bool horizontal;
  int at, from, to, width, kind;
  int32_t color;
  auto key() const { return std::tie(horizontal, width, kind, color, at, from); }
};

struct Content {
  std::string text;
  bool picture = false;  // `text` is Base64 of a picture
  bool emptyBox = false; // a binary value that is no picture
  std::string failNote;  // a picture's place, for the log when it cannot be drawn
  int pageKind = -1;     // page number, count or caption: filled once the section's pages are known
  int format = 0;
};

// Where the rows of the detail table that an aggregate runs over are.
struct Scope {
  const DataTable* table = nullptr;
  const size_t* rows = nullptr;
  size_t count = 0;
};

struct CellInst {
  int x = 0, w = 0, rowSpan = 1;
  const TemplateCell* cell = nullptr;
  const FontMetrics* fm = nullptr;
  const FontSpec* font = nullptr;
  std::vector<std::string> lines;
  Content content;
  std::shared_ptr<const Style> ruled;  // the style the cell's rules made, if any
};

struct RowInst {
  int height = 0;
  std::vector<CellInst> cells;
};
using BandInst = std::vector<RowInst>;

struct CellGeom {
  int x = 0, w = 0;
  bool hidden = false;
  int rowSpan = 1;
};

struct CellFont {
  FontSpec fontSpec;
  const FontMetrics* metrics = nullptr;
};

struct PreparedTable {
  const TemplateTable* t = nullptr;
  const DataTable* data = nullptr;
  size_t detailSlot = npos;  // the data table's position among the detail tables
  std::vector<int> kinds;
  std::vector<std::vector<CellGeom>> geom;
  std::vector<std::vector<int>> columns;  // the detail column of each cell, or -1
  std::vector<std::vector<CellFont>> fonts;
  std::vector<int> minHeight;
  std::vector<size_t> title, header, detail, report, pageFooter;
  // The header without the rows carried in from the previous page, and the
  // page footer without those carried to the next: the first and last page's.
  std::vector<size_t> firstHeader, lastPageFooter;
  std::vector<GroupLevel> levels;
  std::vector<int> levelColumns;
  std::vector<std::vector<size_t>> groupHeaders, groupFooters;  // by level
};

// The kinds whose `text` names the detail field they run over.
bool overField(int kind) {
  return kind == kDetailField || kind == kSum || kind == kAverage || kind == kMaximum || kind == kMinimum ||
         kind == kRunningSum || kind == kCarriedIn || kind == kCarriedOut;
}

bool rowHas(const TemplateRow& r, int kind) {
  return std::any_of(r.cells.begin(), r.cells.end(), [kind](const TemplateCell& c) { return c.kind == kind; });
}

struct Fixup {
  size_t page, op;
  int kind, format;
};

bool isNumber(std::string_view s, double& v, int& decimals, bool& separators) {
  if (s.empty()) return false;
  std::string t;
  separators = false;
  for (char c : s) {
    if (c == ',') separators = true;
    else if (c != ' ') t += c;
  }
  if (t.rfind("¥", 0) == 0) t.erase(0, std::string("¥").size());
  if (t.find_first_of("xX") != std::string::npos) return false;  // strtod's hexadecimal
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  if (t.empty() || *end || !std::isfinite(v)) return false;
  size_t dot = t.find('.');
  decimals = dot == std::string::npos ? 0 : static_cast<int>(t.size() - dot - 1);
  if (t.find_first_of("eE") != std::string::npos) decimals = 2;
  return true;
}

std::string aggregate(const Scope& scope, int column, int kind, int format) {
  if (kind == kCount) return formatValue(std::to_string(scope.count), format);
  if (!scope.table || column < 0) return "";
  double sum = 0, best = 0;
  int decimals = 0, n = 0;
  bool separators = false;
  for (size_t i = 0; i < scope.count; ++i) {
    double v;
    int d;
    bool sep;
    if (!isNumber(scope.table->cell(scope.rows[i], static_cast<size_t>(column)), v, d, sep)) continue;
    decimals = std::max(decimals, std::min(d, 6));
    separators = separators || sep;
    if (n == 0 || (kind == kMaximum && v > best) || (kind == kMinimum && v < best)) best = v;
    sum += v;
    ++n;
  }
  double value = kind == kSum ? sum : kind == kAverage ? (n ? sum / n : 0) : best;
  if (kind == kAverage && decimals < 2) decimals = 2;
  if (kind != kSum && n == 0) return "";
  const std::string text = fixedDigits(value, decimals);
  if (format) return formatValue(text, format);
  return separators ? formatValue(text, 20 + decimals) : formatValue(text, 10 + decimals);
}

class Layouter {
 public:
  // Keep: every page kept in the document. Count: pages dropped as they are
  // done, each section's count kept. Stream: each page handed to `each` as it
  // is done, its page numbers from the counts of a Count pass over the same
  // report (the layout is the same both times).
  enum class Pass { Keep, Count, Stream };

  // A Keep pass given `keepUpTo` turns into a Count pass once its pages hold
  // more drawing operations than that.
  Layouter(const Template& t, const DataSet& d, Measurer& m, const LayoutOptions& o, Pass pass = Pass::Keep,
           std::vector<size_t> sectionPages = {}, const std::function<void(const ReportPage&)>* each = nullptr,
           size_t keepUpTo = SIZE_MAX)
      : t_(t), data_(d), measurer_(m), o_(o), pass_(pass), keepUpTo_(keepUpTo), sectionPages_(std::move(sectionPages)),
        each_(each) {}

  bool kept() const { return pass_ == Pass::Keep; }
  const std::vector<size_t>& sectionPages() const { return sectionPages_; }
  size_t emitted() const { return emitted_; }

  ReportDocument run() {
    doc_.title = o_.reportName;
    doc_.dpiX = o_.dpiX;
    doc_.dpiY = o_.dpiY;
    doc_.paperWidth = (t_.landscape ? t_.paperHeight : t_.paperWidth) * 10;
    doc_.paperHeight = (t_.landscape ? t_.paperWidth : t_.paperHeight) * 10;
    doc_.orientation = t_.landscape ? 2 : 1;
    const bool labels = t_.labels.columns > 0;
    // A roll's page runs on to the longest paper the printer takes.
    double pw = doc_.paperWidth / 10, ph = t_.roll() ? kLongestRollMm : doc_.paperHeight / 10;
    if (labels) {
      // A label is a page of its own, from its corner; the sheets come after.
      if (std::string fault = labelGridFault(t_); !fault.empty()) throw std::runtime_error(fault);
      left_ = top_ = 0;
      right_ = mmX(t_.labels.width);
      bottom_ = mmY(t_.labels.height);
      contentHeightMm_ = t_.labels.height;
    } else {
      left_ = mmX(t_.marginLeft) - o_.offsetX;
      right_ = mmX(pw - t_.marginRight) - o_.offsetX;
      top_ = mmY(t_.marginTop) - o_.offsetY;
      bottom_ = mmY(ph - t_.marginBottom) - o_.offsetY;
      contentHeightMm_ = ph - t_.marginTop - t_.marginBottom;
    }
    if (right_ - left_ < mmX(labels ? 5 : 10) || bottom_ - top_ < mmY(labels ? 5 : 10))
      throw std::runtime_error(say(o_.language, Msg::NoRoom));
    padX_ = mmX(1.0);
    padY_ = mmY(0.6);
    footerFont_.size = fontPixels(9, o_.dpiY);
    masterTable_ = data_.masterIndex() >= 0 ? &data_.tables[static_cast<size_t>(data_.masterIndex())] : nullptr;
    details_ = data_.detailIndexes();
    if (labels) sheets_.emplace(t_, doc_, o_.offsetX, o_.offsetY);
    const std::vector<Section> all = sections();
    for (const Section& s : all) {
      section_ = &s;
      labelRow_ = static_cast<size_t>(&s - all.data());
      sectionFirstPage_ = pages_;
      pageNo_ = 0;
      for (const TemplatePage& p : t_.pages) {
        ++pageNo_;
        layoutPage(p);
      }
      if (pass_ == Pass::Keep) fixUp(pages_ - sectionFirstPage_);
      if (pass_ != Pass::Stream) sectionPages_.push_back(pages_ - sectionFirstPage_);
      fixups_.clear();
      ++sectionIndex_;
      // The section's labels, their page numbers known, go onto the sheets.
      if (sheets_ && pass_ == Pass::Keep) {
        for (ReportPage& label : doc_.pages) toSheet(std::move(label));
        doc_.pages.clear();
        firstKept_ = pages_;
      }
    }
    if (t_.roll()) doc_.paperHeight = longestRoll_;
    if (sheets_) {
      if (std::optional<ReportPage> last = sheets_->finish()) handOn(std::move(*last));
      if (pass_ == Pass::Keep) doc_.pages = std::move(fullSheets_);
    }
    if (pass_ != Pass::Keep) doc_.pages.clear();
    return std::move(doc_);
  }

 private:
  int mmX(double mm) const { return static_cast<int>(std::lround(mm * o_.dpiX / 25.4)); }
  int mmY(double mm) const { return static_cast<int>(std::lround(mm * o_.dpiY / 25.4)); }
  // The width a line of a box is broken to: the box less its padding, and a
  // little more, as the printer shapes a line as a whole where the layout
  // adds the advances of its characters.
  int lineRoom(int boxWidth) const { return std::max(1, boxWidth - 2 * padX_ - padX_ / 4); }
  int penWidth(int w96) const { return std::max(1, static_cast<int>(std::lround(w96 * o_.dpiX / 96.0))); }

  // Labels without a master-detail relation: one for each row of the master
  // table, or, when it has one row, of the first detail table; the label's
  // texts show that row's fields as master fields.
  std::vector<Section> sections() {
    std::vector<Section> all = data_.sections(say(o_.language, Msg::NoMasterField, data_.masterKey));
    if (t_.labels.columns <= 0 || !data_.masterKey.empty()) return all;
    if (masterTable_ && masterTable_->rowCount() > 1) labelTable_ = masterTable_;
    else if (!details_.empty() && data_.tables[details_[0]].rowCount() > 0) labelTable_ = &data_.tables[details_[0]];
    else return all;
    // A label of a detail row has that row as its detail, not every row
    // (which would cost labels times rows).
    Section blank = all.front();
    if (labelTable_ != masterTable_)
      for (std::vector<size_t>& rows : blank.detailRows) rows.clear();
    std::vector<Section> each(labelTable_->rowCount(), blank);
    for (size_t r = 0; r < each.size(); ++r) {
      if (labelTable_ == masterTable_) each[r].masterRow = r;
      else each[r].detailRows[0] = {r};
    }
    return each;
  }

  std::string pageText(int kind, size_t page, size_t count, int format) const {
    if (kind == kPageNumber) return formatValue(std::to_string(page), format);
    if (kind == kPageCount) return formatValue(std::to_string(count), format);
    return say(o_.language, Msg::PageFooter, static_cast<int>(page), static_cast<int>(count));
  }

  CellFont fontOf(const Style& s) {
    CellFont f;
    f.fontSpec.face = s.font;
    f.fontSpec.size = fontPixels(s.fontSize, o_.dpiY);
    f.fontSpec.bold = s.bold;
    f.fontSpec.italic = s.italic;
    f.fontSpec.underline = s.underline;
    f.metrics = &measurer_.metrics(f.fontSpec);
    return f;
  }

  // ---- pages ----

  ReportPage& page() { return doc_.pages.back(); }

  // The page numbers and counts of the pages still waiting for them, given
  // the section's page count.
  void fixUp(size_t sectionCount) {
    for (const Fixup& f : fixups_) {
      auto& text = std::get<PageText>(doc_.pages[f.page - firstKept_].ops[f.op]);
      text.text = pageText(f.kind, f.page - sectionFirstPage_ + 1, sectionCount, f.format);
    }
  }

  void openPage() {
    if ((sheets_ ? emitted_ : pages_) >= o_.maxPages)
      throw std::runtime_error(say(o_.language, Msg::TooManyPages, static_cast<int>(o_.maxPages)));
    if (pass_ != Pass::Keep) {
      doc_.pages.clear();
      firstKept_ = pages_;
    }
    doc_.pages.emplace_back();
    ++pages_;
    y_ = top_;
    boxBottom_ = 0;
    limit_ = bottom_;
    // The page bands: the rows keep below the header's and above the footer's height.
    const bool pageHeader = !page_->custom && page_->pageHeaderVisible;
    const bool pageFooter = !page_->custom && page_->pageFooterVisible;
    if (pageHeader) y_ += bandHeight(Band::PageHeader, page_->pageHeaderHeight);
    if (pageFooter) limit_ -= bandHeight(Band::PageFooter, page_->pageFooterHeight);
    const int footerTop = limit_;
    sheetTop_ = y_;
    for (const TemplateElement& e : page_->elements) {
      const auto* text = std::get_if<TemplateText>(&e);
      const Band band = text && !page_->custom ? bandOf(*text, *page_, contentHeightMm_) : Band::Page;
      // A text placed by its own band is drawn from the band's top; one placed by `y` where it stands.
      if (text && ((band == Band::PageHeader && pageHeader) || (band == Band::PageFooter && pageFooter)))
        drawFreeText(*text, band == Band::PageFooter && text->band == Band::PageFooter ? footerTop : top_, mmY(text->y));
      if (text && band == Band::Page) {
        drawFreeText(*text, top_, mmY(text->y));
        // The texts of the page band in the sheet's lower half are its page
        // footer: the rows stop above them.
        if (!page_->custom && text->y + text->height / 2 > contentHeightMm_ / 2)
          limit_ = std::min(limit_, top_ + mmY(text->y) - mmY(1));
      } else if (const auto* shape = std::get_if<TemplateShape>(&e);
                 shape && (page_->custom || bandOf(shape->band, shape->y, *page_, contentHeightMm_) == Band::Page)) {
        drawShape(*shape, top_, mmY(shape->y));
        const double shapeTop = std::min(shape->y, shape->y + shape->height);
        if (!page_->custom && shapeTop + std::abs(shape->height) / 2 > contentHeightMm_ / 2)
          limit_ = std::min(limit_, top_ + mmY(shapeTop) - mmY(1));
      }
    }
    if (pageFooter_) {
      const FontMetrics& fm = measurer_.metrics(footerFont_);
      int h = fm.lineHeight();
      int y = bottom_ + mmY(1);
      int paperBottom = mmY(doc_.paperHeight / 10) - o_.offsetY;
      if (y + h > paperBottom - mmY(3)) {  // no room in the margin: take it from the page
        limit_ = std::min(limit_, bottom_ - h - mmY(1));
        y = bottom_ - h;
      }
      PageText pt;
      pt.x = left_, pt.y = y, pt.width = right_ - left_, pt.height = h;
      pt.face = footerFont_.face, pt.size = footerFont_.size, pt.hAlign = 1, pt.vAlign = 1;
      page().ops.emplace_back(std::move(pt));
      fixups_.push_back({pages_ - 1, page().ops.size() - 1, kPageCaption, 0});
    }
  }

  void closePage() {
    closeLines();
    if (t_.roll()) {
      // The roll is cut below the content and the bottom margin.
      const double contentMm = (std::max({pageExtent(page()), y_, boxBottom_}) + o_.offsetY) * 25.4 / o_.dpiY;
      page().height = std::round(std::max(10.0, contentMm + t_.marginBottom) * 10);
      longestRoll_ = std::max(longestRoll_, page().height);
    }
    // A label's sheet gets the watermark once the labels are set out on it.
    if (!sheets_) {
      const size_t under = page().under;
      addWatermark(page(), doc_, t_.watermark, o_.offsetX, o_.offsetY);
      // What lies under the page comes first: the page numbers still to come
      // move with their texts.
      if (page().under > under)
        for (Fixup& f : fixups_) f.op += f.page == pages_ - 1;
    }
    if (pass_ == Pass::Stream) {
      fixUp(sectionPages_.at(sectionIndex_));
      fixups_.clear();
    }
    if (sheets_) {
      if (pass_ != Pass::Keep) toSheet(std::move(page()));
      return;
    }
    ++emitted_;
    if (pass_ == Pass::Stream) (*each_)(page());
    // Past its budget a kept report is only counted from here on (the pages
    // kept so far go at the next page): it is printed from a second pass.
    if (pass_ == Pass::Keep && (keptOps_ += page().ops.size()) > keepUpTo_) pass_ = Pass::Count;
  }

  // A label onto its sheet; a sheet it fills handed on.
  void toSheet(ReportPage&& label) {
    if (std::optional<ReportPage> full = sheets_->add(std::move(label))) handOn(std::move(*full));
  }

  void handOn(ReportPage&& sheet) {
    ++emitted_;
    if (pass_ == Pass::Keep) fullSheets_.push_back(std::move(sheet));
    if (pass_ == Pass::Stream) (*each_)(sheet);
  }

  void closeLines() {
    std::sort(segs_.begin(), segs_.end(), [](const Segment& a, const Segment& b) { return a.key() < b.key(); });
    for (size_t i = 0; i < segs_.size();) {
      Segment s = segs_[i++];
      while (i < segs_.size() && segs_[i].horizontal == s.horizontal && segs_[i].at == s.at &&
             segs_[i].width == s.width && segs_[i].kind == s.kind && segs_[i].color == s.color && segs_[i].from <= s.to) {
        s.to = std::max(s.to, segs_[i].to);
        ++i;
      }
      PageLine l;
      l.width = s.width, l.kind = s.kind, l.color = s.color;
      if (s.horizontal) l.x1 = s.from, l.x2 = s.to, l.y1 = l.y2 = s.at;
      else l.y1 = s.from, l.y2 = s.to, l.x1 = l.x2 = s.at;
      page().ops.emplace_back(l);
    }
    segs_.clear();
  }

  void line(bool horizontal, int at, int from, int to, const Border& b) {
    if (!b.visible || b.kind == 5 || from == to) return;
    segs_.push_back({horizontal, at, from, to, penWidth(b.width), b.kind, b.color});
  }

  void frame(int x, int y, int w, int h, const Style& s) {
    line(true, y, x, x + w, s.top);
    line(true, y + h, x, x + w, s.bottom);
    line(false, x, y, y + h, s.left);
    line(false, x + w, y, y + h, s.right);
  }

  // ---- values ----

  std::string_view masterCell(const std::string& field, bool& binary) {
    static const std::string_view empty;
    binary = false;
    if (const int l = labelTable_ && labelTable_ != masterTable_ ? labelTable_->find(field) : -1; l >= 0) {
      binary = labelTable_->columns[static_cast<size_t>(l)].type == ColumnType::Binary;
      return labelTable_->cell(labelRow_, static_cast<size_t>(l));
    }
    int c = masterTable_ ? masterTable_->find(field) : -1;
    if (c < 0) {
      missing(say(o_.language, Msg::NoMasterField, field));
      return empty;
    }
    binary = masterTable_->columns[static_cast<size_t>(c)].type == ColumnType::Binary;
    return masterTable_->cell(section_->masterRow, static_cast<size_t>(c));
  }

  // A field or table the template names and the data does not have prints
  // empty; the printing service's log says so, once for each.
  void missing(const std::string& what) {
    if (o_.warn && missingSaid_.insert(what).second && warnings_++ < 20) o_.warn(what);
  }

  Content picture(std::string_view base64, size_t row, const std::string& column) {
    Content c;
    PictureInfo info = inspectPicture(base64);
    if (info.ok) {
      c.picture = true;
      c.text = base64;
      c.failNote = say(o_.language, Msg::PictureNotDrawn, static_cast<int>(row + 1), column);
    } else if (!base64.empty()) {
      c.emptyBox = true;
      if (o_.warn && warnings_++ < 20)
        o_.warn(say(o_.language, Msg::NotPicture, static_cast<int>(row + 1), column) + " (" + info.why + ")");
    }
    return c;
  }

  Scope sectionScope(const std::string& field, int& column) {
    Scope s;
    column = -1;
    for (size_t i = 0; i < details_.size(); ++i) {
      const DataTable& t = data_.tables[details_[i]];
      int c = t.find(field);
      if (c < 0 && !(field.empty() && i == 0)) continue;
      column = c;
      s.table = &t;
      s.rows = section_->detailRows[i].data();
      s.count = section_->detailRows[i].size();
      return s;
    }
    return s;
  }

  // The value of a field outside a detail row: a free text's or a header's.
  Content value(int kind, const std::string& text, int format, const Scope* scope, int column, size_t detailRow,
                size_t number, const DataTable* detail) {
    Content c;
    c.format = format;
    switch (kind) {
      case kMasterField: {
        bool binary = false;
        const std::string_view v = masterCell(text, binary);
        if (binary) return picture(v, section_->masterRow, text);
        c.text = formatValue(v, format);
        break;
      }
      case kDetailField:
        if (detail && detailRow != npos && column >= 0) {
          const std::string_view v = detail->cell(detailRow, static_cast<size_t>(column));
          if (detail->columns[static_cast<size_t>(column)].type == ColumnType::Binary) return picture(v, detailRow, text);
          c.text = formatValue(v, format);
        }
        break;
      case kPageNumber:
      case kPageCount:
      case kPageCaption:
        c.pageKind = kind;
        c.text = pageText(kind, 9999, 9999, format);
        break;
      case kPrintDate: c.text = o_.printTime.substr(0, 10); break;
      case kPrintDateTime: c.text = o_.printTime; break;
      case kSum:
      case kCount:
      case kAverage:
      case kMaximum:
      case kMinimum: {
        int col = column;
        Scope s = scope ? *scope : sectionScope(text, col);
        c.text = aggregate(s, col, kind, format);
        break;
      }
      case kRunningSum:
      case kCarriedIn:
      case kCarriedOut:
        // Table cells only: the rows a free text would run over are not known.
        if (detail) c.text = aggregate(kind == kCarriedIn ? carried_ : running_, column, kSum, format);
        break;
      case kRowNumber: c.text = number ? std::to_string(number) : ""; break;
      case kExpression: {
        // In a detail row the row's value, elsewhere the master row's.
        const DataTable* t = detail && detailRow != npos && column >= 0 ? detail : masterTable_;
        int col = t == detail ? column : masterTable_ ? masterTable_->find(expressionColumn(text)) : -1;
        size_t row = t == detail ? detailRow : section_->masterRow;
        if (col >= 0) c.text = formatValue(t->cell(row, static_cast<size_t>(col)), format);
        break;
      }
      case kReportName: c.text = o_.reportName; break;
      default: c.text = formatValue(text, format);
    }
    return c;
  }

  // ---- drawing ----

  void drawContent(int x, int y, int w, int h, const Style& s, const CellFont& f, const Content& c,
                   const std::vector<std::string>& lines) {
    if (s.backColor >= 0) page().ops.emplace_back(PageFill{x, y, w, h, s.backColor});
    CellOps cellOps{page(), recordCell(x, y, w, h, s, c)};
    int ix = x + padX_, iw = std::max(1, w - 2 * padX_);
    if (c.picture) {
      page().ops.emplace_back(PageImage{ix, y + padY_, iw, std::max(1, h - 2 * padY_), c.text, 2, c.failNote});
      return;
    }
    if (c.emptyBox) {
      frame(ix, y + padY_, iw, std::max(1, h - 2 * padY_), boxStyle());
      return;
    }
    int lh = f.metrics->lineHeight();
    if (lh <= 0) lh = static_cast<int>(f.fontSpec.size) + 2;
    // Lines that do not fit the box are left out, as the last partly visible
    // line of DrawText is; one line always shows.
    int n = std::min(static_cast<int>(lines.size()), std::max(1, (h - 2 * padY_) / lh));
    int block = n * lh;
    int top = s.vAlign == 0 ? y + padY_ : s.vAlign == 2 ? y + h - padY_ - block : y + (h - block) / 2;
    for (int i = 0; i < n; ++i) {
      if (lines[static_cast<size_t>(i)].empty() && c.pageKind < 0) continue;
      PageText pt;
      pt.x = ix, pt.y = top + i * lh, pt.width = iw, pt.height = lh;
      pt.text = lines[static_cast<size_t>(i)];
      pt.face = f.fontSpec.face, pt.size = f.fontSpec.size;
      pt.bold = f.fontSpec.bold, pt.italic = f.fontSpec.italic, pt.underline = f.fontSpec.underline;
      pt.color = s.color, pt.hAlign = s.hAlign, pt.vAlign = 1;
      page().ops.emplace_back(std::move(pt));
      if (c.pageKind >= 0) {
        fixups_.push_back({pages_ - 1, page().ops.size() - 1, c.pageKind, c.format});
        break;
      }
    }
  }

  // Ends a recorded cell with the ops drawn since it began.
  struct CellOps {
    ReportPage& page;
    size_t cell;
    ~CellOps() {
      if (cell != npos) page.cells[cell].opCount = page.ops.size() - page.cells[cell].firstOp;
    }
  };

  // The box as an export of cells sees it; its ops are the ones drawn next.
  size_t recordCell(int x, int y, int w, int h, const Style& s, const Content& c) {
    if (!o_.keepCells) return npos;
    PageCell cell;
    cell.x = x, cell.y = y, cell.width = w, cell.height = h;
    cell.firstOp = page().ops.size();
    cell.face = s.font, cell.points = s.fontSize;
    cell.bold = s.bold, cell.italic = s.italic, cell.underline = s.underline;
    cell.color = s.color, cell.backColor = s.backColor, cell.hAlign = s.hAlign, cell.vAlign = s.vAlign;
    cell.format = c.format;
    auto side = [](const Border& b) { return PageCell::Side{b.visible && b.kind != 5, b.kind, b.width, b.color}; };
    cell.left = side(s.left), cell.top = side(s.top), cell.right = side(s.right), cell.bottom = side(s.bottom);
    page().cells.push_back(std::move(cell));
    return page().cells.size() - 1;
  }

  void drawFreeText(const TemplateText& t, int bandTop, int relY) {
    int col = -1;
    Scope scope = sectionScope(t.field, col);
    Content c = value(t.kind, t.field, t.style.format, t.kind == kDetailField ? nullptr : &scope, col, npos, 0, nullptr);
    bool hidden = false;
    std::shared_ptr<const Style> ruled = ruledStyle(t.style, t.rules, c, nullptr, npos, hidden);
    if (hidden) return;
    const Style& style = ruled ? *ruled : t.style;
    CellFont f = fontOf(style);
    int x = left_ + mmX(t.x), y = bandTop + relY, w = mmX(t.width), h = mmY(t.height);
    std::vector<std::string> lines;
    if (!c.picture && !c.emptyBox) {
      if (t.wrap) lines = wrapLines(*f.metrics, c.text, lineRoom(w));
      else lines.push_back(c.text);
      // A box of fixed size cuts off what does not fit: the author is told,
      // once for each text of the report.
      const int lh = std::max(1, f.metrics->lineHeight());
      const bool cut = t.wrap ? static_cast<int>(lines.size()) > std::max(1, (h - 2 * padY_) / lh)
                              : f.metrics->width(c.text) > std::max(1, w - 2 * padX_);
      if (cut && c.pageKind < 0)
        missing(say(o_.language, Msg::TextClipped, t.kind == kFixedText || t.field.empty() ? c.text : t.field,
                    t.width, t.height));
    }
    drawContent(x, y, w, h, style, f, c, lines);
    frame(x, y, w, h, style);
    boxBottom_ = std::max(boxBottom_, y + h);
  }

  // ---- drawn elements ----

  void drawShape(const TemplateShape& s, int bandTop, int relY) {
    const int x = left_ + mmX(s.x), y = bandTop + relY, w = mmX(s.width), h = mmY(s.height);
    boxBottom_ = std::max(boxBottom_, std::max(y, y + h));
    switch (s.type) {
      case ShapeKind::Line:
        if (s.line.visible && s.line.kind != 5)
          page().ops.emplace_back(PageLine{x, y, x + w, y + h, penWidth(s.line.width), s.line.kind, s.line.color});
        break;
      case ShapeKind::Rectangle: {
        if (s.fill >= 0) page().ops.emplace_back(PageFill{x, y, w, h, s.fill});
        Style frameStyle;
        frameStyle.left = frameStyle.top = frameStyle.right = frameStyle.bottom = s.line;
        frame(x, y, w, h, frameStyle);
        break;
      }
      case ShapeKind::Picture: {
        Content c;
        if (s.kind == kFixedText) {
          c.picture = true, c.text = s.field;
        } else {
          c = value(kMasterField, s.field, 0, nullptr, -1, npos, 0, nullptr);
          // A text field may hold the Base64 of a picture too.
          if (!c.picture && !c.emptyBox && !c.text.empty()) c = picture(c.text, section_->masterRow, s.field);
        }
        c.failNote = say(o_.language, Msg::PictureElementNotDrawn, s.x, s.y);
        if (c.picture) page().ops.emplace_back(PageImage{x, y, w, h, c.text, s.fit, c.failNote});
        else if (c.emptyBox) frame(x, y, w, h, boxStyle());
        break;
      }
      case ShapeKind::Barcode: drawBarcodeShape(s, x, y, w, h); break;
    }
  }

  static Style boxStyle() {
    Style box;
    box.left.visible = box.top.visible = box.right.visible = box.bottom.visible = true;
    return box;
  }

  // A value the symbology cannot take prints nothing: the log and the
  // designer's notes say which barcode and why.
  void drawBarcodeShape(const TemplateShape& s, int x, int y, int w, int h) {
    int col = -1;
    Scope scope = sectionScope(s.field, col);
    const Content c = value(s.kind, s.field, 0, s.kind == kDetailField ? nullptr : &scope, col, npos, 0, nullptr);
    const BarcodeDrawing d = drawBarcode(s.symbology, c.picture ? std::string() : c.text, s.showText);
    if (!d.fault.empty() || d.width <= 0 || d.height <= 0) {
      missing(say(o_.language, Msg::BarcodeRefused, s.field, s.symbology, c.picture ? "" : c.text, d.fault));
      return;
    }
    placeBarcode(d, x, y, w, h, s.color, page().ops);
  }

  // ---- conditional styles ----

  // The style the rules that hold make of `base`, or none when none holds;
  // `hidden` where one hides the element. A rule's field is the row's (a
  // detail field, then a master field); without one, the value shown.
  std::shared_ptr<const Style> ruledStyle(const Style& base, const std::vector<StyleRule>& rules, const Content& c,
                                          const DataTable* detail, size_t detailRow, bool& hidden) {
    if (rules.empty()) return nullptr;
    RuleEffect e = applyRules(rules, [&](const std::string& field) -> std::string {
      if (field.empty()) return c.picture ? std::string() : c.text;
      if (detail && detailRow != npos)
        if (int col = detail->find(field); col >= 0) return std::string(detail->cell(detailRow, static_cast<size_t>(col)));
      bool binary = false;
      return std::string(masterCell(field, binary));
    });
    hidden = e.hidden;
    if (!e.any()) return nullptr;
    auto s = std::make_shared<Style>(base);
    if (e.color) s->color = *e.color;
    if (e.backColor) s->backColor = *e.backColor;
    if (e.bold) s->bold = *e.bold;
    if (e.hidden) s->backColor = -1;
    return s;
  }

  CellFont& ruledFont(const Style& s) {
    auto key = std::make_tuple(s.font, s.fontSize, s.bold, s.italic, s.underline);
    auto it = ruledFonts_.find(key);
    if (it == ruledFonts_.end()) it = ruledFonts_.emplace(key, fontOf(s)).first;
    return it->second;
  }

  // ---- bands of free texts ----

  int bandHeight(Band band, double height) {
    int h = mmY(height);
    for (const TemplateElement& e : page_->elements) {
      if (const auto* t = std::get_if<TemplateText>(&e); t && t->band == band) h = std::max(h, mmY(t->y + t->height));
      if (const auto* s = std::get_if<TemplateShape>(&e); s && s->band == band)
        h = std::max(h, mmY(std::max(s->y, s->y + s->height)));
    }
    return h;
  }

  void drawBand(Band band, int top) {
    for (const TemplateElement& e : page_->elements) {
      if (const auto* s = std::get_if<TemplateShape>(&e); s && bandOf(s->band, s->y, *page_, contentHeightMm_) == band) {
        double rel = s->y;
        if (band == Band::Footer && s->band == Band::Auto) rel -= contentHeightMm_ - page_->footerHeight;
        drawShape(*s, top, mmY(rel));
      }
      const auto* t = std::get_if<TemplateText>(&e);
      if (!t || bandOf(*t, *page_, contentHeightMm_) != band) continue;
      double rel = t->y;
      if (band == Band::Header && t->band == Band::Auto) rel -= page_->pageHeaderHeight;
      if (band == Band::Footer && t->band == Band::Auto)
        rel -= contentHeightMm_ - page_->pageFooterHeight - page_->footerHeight;
      drawFreeText(*t, top, mmY(rel));
    }
  }

  // ---- a page of the template ----

  void layoutPage(const TemplatePage& p) {
    page_ = &p;
    // Neither a roll nor a label has sheets to count.
    pageFooter_ = !hasPageFields(p) && !t_.roll() && t_.labels.columns <= 0;
    openPage();
    if (p.custom) {
      // A fixed form: everything where it stands, on this one page.
      y_ = top_ + (p.headerVisible ? mmY(p.headerHeight) : 0);
    } else if (p.headerVisible) {
      int h = bandHeight(Band::Header, p.headerHeight);
      drawBand(Band::Header, y_);
      y_ += h;
    }
    bool first = true;
    elementNo_ = 0;
    for (const TemplateElement& e : p.elements) {
      ++elementNo_;
      const auto* table = std::get_if<TemplateTable>(&e);
      if (!table) continue;
      if (!first) y_ += mmY(3);
      first = false;
      layoutTable(*table);
    }
    if (!p.custom && p.footerVisible) {
      int h = bandHeight(Band::Footer, p.footerHeight);
      if (h > 0) {
        if (y_ + h > limit_ && y_ > sheetTop_) {
          closePage();
          openPage();
        }
        drawBand(Band::Footer, y_);
        y_ += h;
      }
    }
    closePage();
  }

  static bool pageKind(int kind) { return kind == kPageNumber || kind == kPageCount || kind == kPageCaption; }

  static bool hasPageFields(const TemplatePage& p) {
    for (const TemplateElement& e : p.elements) {
      if (const auto* t = std::get_if<TemplateText>(&e)) {
        if (pageKind(t->kind)) return true;
        continue;
      }
      if (!std::holds_alternative<TemplateTable>(e)) continue;
      for (const TemplateRow& r : std::get<TemplateTable>(e).rows)
        for (const TemplateCell& c : r.cells)
          if (pageKind(c.kind)) return true;
    }
    return false;
  }

  // ---- tables ----

  PreparedTable prepare(const TemplateTable& t) {
    PreparedTable pt;
    pt.t = &t;
    // The data table: named, else the first with the table's first detail field.
    std::string firstField;
    for (const TemplateRow& r : t.rows)
      for (const TemplateCell& c : r.cells)
        if (firstField.empty() && overField(c.kind))
          firstField = c.text;
    for (size_t i = 0; i < details_.size() && pt.detailSlot == npos; ++i) {
      const DataTable& d = data_.tables[details_[i]];
      if (t.dataTable.empty() ? (firstField.empty() || d.find(firstField) >= 0) : d.name == t.dataTable) pt.detailSlot = i;
    }
    if (pt.detailSlot == npos && t.dataTable.empty() && !details_.empty()) pt.detailSlot = 0;
    if (pt.detailSlot != npos) pt.data = &data_.tables[details_[pt.detailSlot]];
    if (!pt.data && !t.dataTable.empty()) missing(say(o_.language, Msg::NoDataTable, t.dataTable));
    pt.levels = groupLevels(t);
    for (const GroupLevel& g : pt.levels) {
      pt.levelColumns.push_back(pt.data ? pt.data->find(g.field) : -1);
      if (pt.data && pt.levelColumns.back() < 0)
        missing(say(o_.language, Msg::NoGroupField, pageNo_, elementNo_, g.field, pt.data->name));
    }
    const size_t levels = std::max<size_t>(1, pt.levels.size());
    pt.groupHeaders.resize(levels);
    pt.groupFooters.resize(levels);

    pt.kinds = resolvedRowKinds(t);
    int widest = 0;
    for (const TemplateRow& r : t.rows) {
      int w = 0;
      for (const TemplateCell& c : r.cells) w += mmX(c.width);
      widest = std::max(widest, w);
    }
    // A table wider than the page is narrowed to it, every column alike.
    double scale = widest > right_ - left_ ? static_cast<double>(right_ - left_) / widest : 1.0;
    for (size_t ri = 0; ri < t.rows.size(); ++ri) {
      const TemplateRow& r = t.rows[ri];
      std::vector<CellGeom> g;
      std::vector<int> cols;
      std::vector<CellFont> fonts;
      double x = 0;
      int lineHeight = 0;
      for (const TemplateCell& c : r.cells) {
        CellGeom cg;
        cg.x = left_ + static_cast<int>(std::lround(x * scale));
        x += mmX(c.width);
        cg.w = left_ + static_cast<int>(std::lround(x * scale)) - cg.x;
        g.push_back(cg);
        cols.push_back(pt.data && c.kind != kFixedText && c.kind != kMasterField
                           ? pt.data->find(c.kind == kExpression ? expressionColumn(c.text) : c.text)
                           : -1);
        if (pt.data && cols.back() < 0 && overField(c.kind))
          missing(say(o_.language, Msg::NoDetailField, c.text));
        fonts.push_back(fontOf(c.style));
        lineHeight = std::max(lineHeight, fonts.back().metrics->lineHeight());
      }
      pt.geom.push_back(std::move(g));
      pt.columns.push_back(std::move(cols));
      pt.fonts.push_back(std::move(fonts));
      pt.minHeight.push_back(r.height > 0 ? mmY(r.height) : std::max(lineHeight, 1) + 2 * padY_);
      int k = pt.kinds[ri];
      const size_t level = std::min(static_cast<size_t>(std::max(0, r.level)), levels - 1);
      (k == kTitleRow ? pt.title : k == kHeaderRow ? pt.header : k == kDetailRow ? pt.detail
       : k == kGroupFooter ? pt.groupFooters[level] : k == kGroupHeader ? pt.groupHeaders[level]
       : k == kReportFooter ? pt.report : pt.pageFooter).push_back(ri);
      if (k == kHeaderRow && !rowHas(r, kCarriedIn)) pt.firstHeader.push_back(ri);
      if (k == kPageFooterRow && !rowHas(r, kCarriedOut)) pt.lastPageFooter.push_back(ri);
    }
    for (const Merge& m : t.merges) {
      if (m.top < 0 || m.bottom >= static_cast<int>(t.rows.size()) || m.bottom < m.top) continue;
      for (int r = m.top; r <= m.bottom; ++r)
        if (pt.kinds[static_cast<size_t>(r)] != pt.kinds[static_cast<size_t>(m.top)])
          throw std::runtime_error(say(o_.language, Msg::MergeAcrossKinds, "MergeTemplateTableCell"));
      auto& top = pt.geom[static_cast<size_t>(m.top)];
      auto& bottom = pt.geom[static_cast<size_t>(m.bottom)];
      if (m.left >= static_cast<int>(top.size()) || m.right >= static_cast<int>(std::max(top.size(), bottom.size())))
        continue;
      const auto& rightRow = m.right < static_cast<int>(top.size()) ? top : bottom;
      int x0 = top[static_cast<size_t>(m.left)].x;
      int x1 = rightRow[static_cast<size_t>(m.right)].x + rightRow[static_cast<size_t>(m.right)].w;
      for (int r = m.top; r <= m.bottom; ++r)
        for (CellGeom& cg : pt.geom[static_cast<size_t>(r)])
          if (cg.x >= x0 && cg.x + cg.w <= x1) cg.hidden = true;
      CellGeom& anchor = top[static_cast<size_t>(m.left)];
      anchor.hidden = false;
      anchor.w = x1 - x0;
      anchor.rowSpan = m.bottom - m.top + 1;
    }
    return pt;
  }

  // The rows of a band for one detail row (or none), measured.
  BandInst build(const PreparedTable& pt, const std::vector<size_t>& rows, size_t detailRow, size_t number,
                 const Scope* scope) {
    BandInst band;
    for (size_t bi = 0; bi < rows.size(); ++bi) {
      size_t ri = rows[bi];
      const TemplateRow& r = pt.t->rows[ri];
      RowInst row;
      row.height = pt.minHeight[ri];
      for (size_t ci = 0; ci < r.cells.size(); ++ci) {
        const CellGeom& g = pt.geom[ri][ci];
        if (g.hidden) continue;
        const TemplateCell& c = r.cells[ci];
        CellInst inst;
        inst.x = g.x, inst.w = g.w, inst.rowSpan = std::min<int>(g.rowSpan, static_cast<int>(rows.size() - bi));
        inst.cell = &c;
        inst.fm = pt.fonts[ri][ci].metrics;
        inst.font = &pt.fonts[ri][ci].fontSpec;
        inst.content = value(c.kind, c.text, c.style.format, scope, pt.columns[ri][ci], detailRow, number, pt.data);
        if (!c.rules.empty()) {
          bool hidden = false;
          inst.ruled = ruledStyle(c.style, c.rules, inst.content, pt.data, detailRow, hidden);
          if (hidden) inst.content = Content{};
          if (inst.ruled) {
            CellFont& f = ruledFont(*inst.ruled);
            inst.fm = f.metrics;
            inst.font = &f.fontSpec;
          }
        }
        int need;
        if (inst.content.picture || inst.content.emptyBox) {
          need = r.height > 0 ? mmY(r.height) : mmY(12);
        } else {
          inst.lines = inst.content.pageKind >= 0 ? std::vector<std::string>{inst.content.text}
                                                  : wrapLines(*inst.fm, inst.content.text, lineRoom(g.w));
          int lh = std::max(1, inst.fm->lineHeight());
          need = static_cast<int>(inst.lines.size()) * lh + 2 * padY_;
        }
        if (inst.rowSpan == 1) row.height = std::max(row.height, need);
        row.cells.push_back(std::move(inst));
      }
      band.push_back(std::move(row));
    }
    // A merged cell taller than its rows makes its last row taller.
    for (size_t bi = 0; bi < band.size(); ++bi) {
      for (CellInst& c : band[bi].cells) {
        if (c.rowSpan <= 1) continue;
        int need = c.content.picture || c.content.emptyBox
                       ? mmY(12)
                       : static_cast<int>(c.lines.size()) * std::max(1, c.fm->lineHeight()) + 2 * padY_;
        int have = 0;
        for (int k = 0; k < c.rowSpan; ++k) have += band[bi + static_cast<size_t>(k)].height;
        if (need > have) band[bi + static_cast<size_t>(c.rowSpan) - 1].height += need - have;
      }
    }
    return band;
  }

  static int heightOf(const BandInst& b) {
    int h = 0;
    for (const RowInst& r : b) h += r.height;
    return h;
  }

  void drawRow(const BandInst& band, size_t index, int y) {
    const RowInst& row = band[index];
    for (const CellInst& c : row.cells) {
      int h = 0;
      for (int k = 0; k < c.rowSpan && index + static_cast<size_t>(k) < band.size(); ++k)
        h += band[index + static_cast<size_t>(k)].height;
      CellFont f{*c.font, c.fm};
      const Style& style = c.ruled ? *c.ruled : c.cell->style;
      drawContent(c.x, y, c.w, h, style, f, c.content, c.lines);
      frame(c.x, y, c.w, h, style);
    }
  }

  void drawBandAt(const BandInst& band, int y) {
    for (size_t i = 0; i < band.size(); ++i) {
      drawRow(band, i, y);
      y += band[i].height;
    }
  }

  // A row taller than a whole page, cut into pieces of at most `room` pixels
  // between lines of text.
  std::vector<RowInst> slice(const RowInst& row, int room) {
    std::vector<RowInst> out;
    size_t pieces = 1;
    for (const CellInst& c : row.cells) {
      int per = std::max(1, (room - 2 * padY_) / std::max(1, c.fm->lineHeight()));
      pieces = std::max(pieces, (c.lines.size() + static_cast<size_t>(per) - 1) / static_cast<size_t>(per));
    }
    for (size_t k = 0; k < pieces; ++k) {
      RowInst r;
      r.height = k + 1 < pieces ? room : 0;
      for (const CellInst& c : row.cells) {
        CellInst part = c;
        part.rowSpan = 1;
        int lh = std::max(1, c.fm->lineHeight());
        size_t per = static_cast<size_t>(std::max(1, (room - 2 * padY_) / lh));
        size_t from = std::min(c.lines.size(), k * per), to = std::min(c.lines.size(), (k + 1) * per);
        part.lines.assign(c.lines.begin() + static_cast<long>(from), c.lines.begin() + static_cast<long>(to));
        if (k > 0 && (c.content.picture || c.content.emptyBox)) part.content = Content{};
        if (k + 1 == pieces) r.height = std::max(r.height, static_cast<int>(part.lines.size()) * lh + 2 * padY_);
        r.cells.push_back(std::move(part));
      }
      r.height = std::min(r.height, room);
      out.push_back(std::move(r));
    }
    return out;
  }

  struct TableState {
    const PreparedTable* pt;
    const std::vector<size_t>* rows;  // the section's detail rows
    BandInst header;
    int pageFooterHeight = 0;
    std::vector<size_t> pageRows;  // the detail rows on this page, for the page's subtotals
    size_t placed = 0;             // rows placed, on this page and before
    int topAfterHeader = 0;
  };

  // The sums that run over the first `count` rows.
  Scope prefix(const TableState& ts, size_t count) const {
    return Scope{ts.pt->data, ts.rows->data(), count};
  }

  Scope scopeOf(const PreparedTable& pt, const std::vector<size_t>& rows) const {
    return Scope{pt.data, rows.data(), rows.size()};
  }

  void endTablePage(TableState& ts, bool continues) {
    // A sheet without detail rows of this table has no subtotals to show.
    if (!ts.pt->pageFooter.empty() && !ts.pageRows.empty()) {
      Scope s = scopeOf(*ts.pt, ts.pageRows);
      running_ = prefix(ts, ts.placed);
      carried_ = prefix(ts, ts.placed - ts.pageRows.size());
      BandInst b = build(*ts.pt, continues ? ts.pt->pageFooter : ts.pt->lastPageFooter, npos, 0, &s);
      drawBandAt(b, y_);
      y_ += heightOf(b);
    }
    ts.pageRows.clear();
  }

  void continueTable(TableState& ts) {
    endTablePage(ts, true);
    closePage();
    openPage();
    // The header again, with what the earlier pages carry over.
    running_ = carried_ = prefix(ts, ts.placed);
    Scope all = prefix(ts, ts.rows->size());
    BandInst header = build(*ts.pt, ts.pt->header, npos, 0, &all);
    drawBandAt(header, y_);
    y_ += heightOf(header);
    ts.topAfterHeader = y_;
  }

  // Places a band, on a new page when it does not fit here; a band taller
  // than a page goes row by row, and a row taller than a page in pieces.
  // False when a custom page has no room left.
  bool place(TableState& ts, const BandInst& band) {
    int h = heightOf(band);
    int limit = limit_ - ts.pageFooterHeight;
    if (y_ + h <= limit) {
      drawBandAt(band, y_);
      y_ += h;
      return true;
    }
    if (page_->custom) return false;
    if (y_ > ts.topAfterHeader) continueTable(ts);
    if (y_ + h <= limit_ - ts.pageFooterHeight) {
      drawBandAt(band, y_);
      y_ += h;
      return true;
    }
    for (size_t i = 0; i < band.size(); ++i) {
      const RowInst& row = band[i];
      if (y_ + row.height > limit_ - ts.pageFooterHeight && y_ > ts.topAfterHeader) continueTable(ts);
      int room = limit_ - ts.pageFooterHeight - y_;
      if (row.height > room && room < mmY(5)) {
        // Not even a piece of the row fits under the header: on a new sheet,
        // unless the header and the page footer fill a whole sheet (its rows
        // would go below the paper's edge, one sheet each).
        continueTable(ts);
        room = limit_ - ts.pageFooterHeight - y_;
        if (room < mmY(5)) throw std::runtime_error(say(o_.language, Msg::NoRoomForRows));
      }
      if (row.height <= room) {
        drawRow(band, i, y_);
        y_ += row.height;
        continue;
      }
      std::vector<RowInst> pieces = slice(row, std::max(room, mmY(5)));
      for (size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) continueTable(ts);
        BandInst one{pieces[k]};
        drawRow(one, 0, y_);
        y_ += pieces[k].height;
      }
    }
    return true;
  }

  // The bands of the rows [from, to) at group level `level` and deeper, in
  // order: where a group starts, its headers with the first row's detail band
  // (a header is not left at the foot of a page without a row); after its
  // last row, its footers, the innermost first. `open(level, row)` is told of
  // each group before its bands are built; `emit(band, row)` (row npos for a
  // footer) places them, or counts them; false from either stops the walk.
  template <class Open, class Emit>
  bool walkRows(const PreparedTable& pt, const Grouping& g, const std::vector<size_t>& rows, size_t from,
                size_t to, int level, Open&& open, Emit&& emit) {
    const int n = g.levels();
    std::vector<size_t> start(static_cast<size_t>(n), from);
    const Scope all{pt.data, rows.data(), rows.size()};
    for (size_t i = from; i < to; ++i) {
      const int first = i == from ? level : std::max(level, g.startsAt(i));
      for (int l = first; l < n; ++l) {
        start[static_cast<size_t>(l)] = i;
        if (!open(l, i)) return false;
      }
      BandInst band;
      running_ = Scope{pt.data, rows.data(), i};
      for (int l = first; l < n; ++l) {
        // A group header's sums are its group's; a detail field shows the group's first row.
        const Scope group{pt.data, rows.data() + i, g.end(i, l) - i};
        BandInst h = build(pt, pt.groupHeaders[static_cast<size_t>(l)], rows[i], 0, &group);
        band.insert(band.end(), std::make_move_iterator(h.begin()), std::make_move_iterator(h.end()));
      }
      running_ = Scope{pt.data, rows.data(), i + 1};
      if (!pt.detail.empty()) {
        BandInst d = build(pt, pt.detail, rows[i], i + 1, &all);
        if (band.empty()) band = std::move(d);
        else band.insert(band.end(), std::make_move_iterator(d.begin()), std::make_move_iterator(d.end()));
      }
      if (!emit(band, i)) return false;
      const int closes = i + 1 == to ? level : std::max(level, g.startsAt(i + 1));
      for (int l = n - 1; l >= closes; --l) {
        const size_t s = start[static_cast<size_t>(l)];
        const Scope group{pt.data, rows.data() + s, i + 1 - s};
        running_ = Scope{pt.data, rows.data(), i + 1};
        // A detail field in the group's footer shows the group's last row.
        BandInst f = build(pt, pt.groupFooters[static_cast<size_t>(l)], rows[i], 0, &group);
        if (!emit(f, npos)) return false;
      }
    }
    return true;
  }

  // Before a group's bands: a new page for a level that starts each group on
  // one, or for a group kept together that fits on a new page but not here.
  void openGroup(TableState& ts, const Grouping& g, int level, size_t i) {
    const auto l = static_cast<size_t>(level);
    const GroupLevel* lv = l < ts.pt->levels.size() ? &ts.pt->levels[l] : nullptr;
    if (!lv || page_->custom || y_ <= ts.topAfterHeader) return;
    if (lv->newPage) {
      continueTable(ts);
      return;
    }
    if (!lv->keepTogether) return;
    // Measured no further than a new page holds.
    const int bottom = limit_ - ts.pageFooterHeight, fresh = bottom - sheetTop_ - heightOf(ts.header);
    int h = 0;
    const bool fits = walkRows(*ts.pt, g, *ts.rows, i, g.end(i, level), level, [](int, size_t) { return true; },
                               [&h, fresh](const BandInst& b, size_t) {
                                 h += heightOf(b);
                                 return h <= fresh;
                               });
    if (fits && y_ + h > bottom) continueTable(ts);
  }

  void layoutTable(const TemplateTable& t) {
    PreparedTable pt = prepare(t);
    TableState ts;
    ts.pt = &pt;
    static const std::vector<size_t> none;
    const std::vector<size_t>& rows = pt.detailSlot != npos ? section_->detailRows[pt.detailSlot] : none;
    ts.rows = &rows;
    // The fewest pages these rows can take: a report that cannot be printed
    // is refused before its pages take the memory.
    int least = 0;
    for (size_t r : pt.detail) least += pt.minHeight[r];
    if (!page_->custom && least > 0 && bottom_ > top_ &&
        pages_ + rows.size() / std::max<size_t>(1, static_cast<size_t>((bottom_ - top_) / least)) > o_.maxPages)
      throw std::runtime_error(say(o_.language, Msg::TooManyPages, static_cast<int>(o_.maxPages)));
    Scope all = scopeOf(pt, rows);
    running_ = carried_ = prefix(ts, 0);
    ts.header = build(pt, pt.header, npos, 0, &all);
    BandInst firstHeader = build(pt, pt.firstHeader, npos, 0, &all);
    if (!pt.pageFooter.empty()) ts.pageFooterHeight = heightOf(build(pt, pt.pageFooter, npos, 0, &all));
    BandInst title = build(pt, pt.title, npos, 0, &all);
    // The title keeps the header and the first row with it.
    int first = rows.empty() || pt.detail.empty() ? 0 : heightOf(build(pt, pt.detail, rows[0], 1, &all));
    if (y_ + heightOf(title) + heightOf(firstHeader) + first > limit_ - ts.pageFooterHeight && y_ > sheetTop_ &&
        !page_->custom) {
      closePage();
      openPage();
    }
    drawBandAt(title, y_);
    y_ += heightOf(title);
    drawBandAt(firstHeader, y_);
    y_ += heightOf(firstHeader);
    ts.topAfterHeader = y_;
    Grouping groups(pt.data, rows, pt.levelColumns);
    // Without detail rows a table of groups prints a line per group.
    bool cut = !(pt.detail.empty() && pt.levels.empty()) &&
               !walkRows(pt, groups, rows, 0, rows.size(), 0,
                         [&](int level, size_t i) {
                           openGroup(ts, groups, level, i);
                           return true;
                         },
                         [&](const BandInst& b, size_t i) {
                           if (!place(ts, b)) return false;
                           if (i != npos) {
                             ts.pageRows.push_back(rows[i]);
                             ts.placed = i + 1;
                           }
                           return true;
                         });
    if (cut && o_.warn) o_.warn(say(o_.language, Msg::CustomPageFull));
    running_ = prefix(ts, rows.size());
    if (!cut) place(ts, build(pt, pt.report, npos, 0, &all));
    endTablePage(ts, false);
  }

  const Template& t_;
  const DataSet& data_;
  Measurer& measurer_;
  const LayoutOptions& o_;
  Pass pass_;
  size_t keepUpTo_, keptOps_ = 0;
  std::vector<size_t> sectionPages_;
  const std::function<void(const ReportPage&)>* each_;
  // Pages opened, what doc_.pages[0] is of them, pages (or label sheets)
  // handed on.
  size_t pages_ = 0, firstKept_ = 0, emitted_ = 0, sectionIndex_ = 0;
  ReportDocument doc_;
  const DataTable* masterTable_ = nullptr;
  const DataTable* labelTable_ = nullptr;  // the table whose rows are the labels
  size_t labelRow_ = 0;
  std::vector<size_t> details_;
  const Section* section_ = nullptr;
  const TemplatePage* page_ = nullptr;
  size_t sectionFirstPage_ = 0;
  bool pageFooter_ = true;
  FontSpec footerFont_;
  std::vector<Fixup> fixups_;
  std::vector<Segment> segs_;
  int left_ = 0, right_ = 0, top_ = 0, bottom_ = 0, limit_ = 0, y_ = 0, padX_ = 0, padY_ = 0;
  int boxBottom_ = 0;  // the lowest box of a free text or drawn element on the page: a roll ends below it
  double longestRoll_ = 0;  // tenths of a millimetre
  std::optional<LabelSheets> sheets_;  // the sheets labels are set out on
  std::vector<ReportPage> fullSheets_;  // those filled, in a kept layout
  double contentHeightMm_ = 0;
  int sheetTop_ = 0;              // where a sheet's rows start, below its page header
  int pageNo_ = 0, elementNo_ = 0;  // the template page and element laid out, from 1, for messages
  Scope running_, carried_;       // the rows a running sum and a carried-over sum run over
  int warnings_ = 0;
  std::set<std::string> missingSaid_;
  std::map<std::tuple<std::string, double, bool, bool, bool>, CellFont> ruledFonts_;
};

}  // namespace

ReportDocument layoutReport(const Template& t, const DataSet& data, Measurer& measurer, const LayoutOptions& options) {
  return Layouter(t, data, measurer, options).run();
}

StreamedReport::StreamedReport(const Template& t, const DataSet& data, Measurer& measurer, const LayoutOptions& options)
    : template_(t), data_(data), measurer_(measurer), options_(options) {
  // Labels go onto their sheets as they are counted: they are never kept.
  Layouter count(t, data, measurer, options, t.labels.columns > 0 ? Layouter::Pass::Count : Layouter::Pass::Keep, {},
                 nullptr, options.keepOpsUpTo);
  header_ = count.run();
  kept_ = count.kept();
  sectionPages_ = count.sectionPages();
  pageCount_ = count.emitted();
  // The second pass says nothing the first has not said.
  options_.warn = nullptr;
}

void StreamedReport::forEachPage(const std::function<void(const ReportPage&)>& each) const {
  if (kept_) {
    for (const ReportPage& page : header_.pages) each(page);
    return;
  }
  Layouter(template_, data_, measurer_, options_, Layouter::Pass::Stream, sectionPages_, &each).run();
}

}  // namespace tulka::engine
