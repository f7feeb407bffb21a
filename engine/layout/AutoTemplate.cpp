#include "engine/layout/AutoTemplate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "engine/layout/Layout.h"

namespace tulka::engine {

namespace {

struct Look {
  double fontSize = 10;
  int32_t headerBack = -1;
  int32_t lineColor = 0;
  int32_t titleColor = 0;
  bool verticalLines = true, rowLines = true;
};

Look lookOf(int style) {
  Look l;
  switch (style) {
    case 1:  // plain: rules above and below the header and above the totals only
      l.verticalLines = false;
      l.rowLines = false;
      break;
    case 2:  // grid in blue
      l.headerBack = parseColor("#DDEBF7");
      l.lineColor = parseColor("#5B9BD5");
      l.titleColor = parseColor("#1F4E79");
      break;
    case 3:  // compact
      l.fontSize = 8;
      l.headerBack = parseColor("#F0F0F0");
      break;
    default:
      l.headerBack = parseColor("#F0F0F0");
  }
  return l;
}

bool numeric(std::string_view s) {
  if (s.empty()) return false;
  std::string t;
  for (char c : s)
    if (c != ',') t += c;
  if (t.find_first_of("xX") != std::string::npos) return false;  // strtod's hexadecimal
  char* end = nullptr;
  std::strtod(t.c_str(), &end);
  return !t.empty() && *end == 0 && std::isdigit(static_cast<unsigned char>(t.back()));  // "," alone is none
}

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Amount columns are summed; prices, rates, codes, numbers and dates are
// not. By the caption: words, never a single character inside another word
// (期初, 月销量, 日销售额 and 期末库存 are amounts).
bool summable(const std::string& caption) {
  std::string lower;
  for (char c : caption) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* end : {"价", "率", "号", "码", "比例", "日期", "时间", "年份", "月份", "年度", "期间"})
    if (endsWith(lower, end)) return false;
  for (const char* word : {"单价", "价格", "编号", "编码", "代码", "序号", "日期", "%", "％"})
    if (lower.find(word) != std::string::npos) return false;
  for (const char* whole : {"年", "月", "日", "周", "季度", "期"})
    if (lower == whole) return false;
  // English words as words: "unit price", "tax rate", "item no", "date".
  std::string word;
  for (size_t i = 0; i <= lower.size(); ++i) {
    char c = i < lower.size() ? lower[i] : ' ';
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += c;
      continue;
    }
    for (const char* w : {"price", "rate", "id", "no", "code", "date", "year", "month", "day", "number"})
      if (word == w) return false;
    word.clear();
  }
  return true;
}

// What the values say of a numeric column: codes (a leading zero, or every
// value an integer of eight digits or more: bar codes, ids), dates written as
// numbers (every value yyyymmdd or yyyymm) and rates (every value within -1
// to 1, some with a fraction) are not amounts.
bool amountValues(const DataTable& table, size_t c) {
  bool allLong = true, allDates = true, allRates = true, fraction = false, any = false;
  for (size_t r = 0; r < table.rowCount(); ++r) {
    const std::string_view v = table.cell(r, c);
    if (v.empty()) continue;
    any = true;
    size_t digits = v.find_first_not_of("0123456789");
    bool integer = digits == std::string::npos;
    if (integer && v.size() > 1 && v[0] == '0') return false;
    allLong = allLong && integer && v.size() >= 8;
    bool date = false;
    if (integer && (v.size() == 8 || v.size() == 6)) {
      const auto number = [&](size_t at, size_t n) { return std::atoi(std::string(v.substr(at, n)).c_str()); };
      int year = number(0, 4), month = number(4, 2);
      int day = v.size() == 8 ? number(6, 2) : 1;
      date = year >= 1900 && year <= 2100 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
    }
    allDates = allDates && date;
    std::string plain;
    for (char ch : v)
      if (ch != ',') plain += ch;
    double x = std::strtod(plain.c_str(), nullptr);
    allRates = allRates && std::fabs(x) <= 1;
    fraction = fraction || plain.find('.') != std::string::npos;
  }
  return any && !allLong && !allDates && !(allRates && fraction);
}

Style cellStyle(const Look& look, bool bold, int hAlign) {
  Style s = defaultCellStyle();
  s.fontSize = look.fontSize;
  s.bold = bold;
  s.hAlign = hAlign;
  for (Border* b : {&s.left, &s.top, &s.right, &s.bottom}) b->color = look.lineColor;
  if (!look.verticalLines) s.left.visible = s.right.visible = false;
  if (!look.rowLines) s.top.visible = s.bottom.visible = false;
  return s;
}

}  // namespace

Template automaticTemplate(const DataSet& data, Measurer& measurer, const AutoOptions& o) {
  const Look look = lookOf(o.style);
  Template t;
  t.name = o.reportName;
  t.marginLeft = t.marginRight = t.marginTop = t.marginBottom = 12;
  const double mmPerPx = 25.4 / o.dpiX;
  const bool relation = !data.masterKey.empty();

  // The grids first: their width decides the orientation.
  struct Grid {
    const DataTable* table;
    std::vector<size_t> columns;
    std::vector<double> natural;  // millimetres
    std::vector<bool> numbers;
    std::vector<bool> amounts;  // summed in the totals row
  };
  std::vector<Grid> grids;
  Style body = cellStyle(look, false, 0), head = cellStyle(look, true, 1);
  FontSpec bodyFont{body.font, fontPixels(look.fontSize, o.dpiY)}, headFont = bodyFont;
  headFont.bold = true;
  const FontMetrics& bodyMetrics = measurer.metrics(bodyFont);
  const FontMetrics& headMetrics = measurer.metrics(headFont);
  double widest = 0;
  for (size_t d : data.detailIndexes()) {
    const DataTable& table = data.tables[d];
    Grid g{&table, {}, {}, {}, {}};
    for (size_t c = 0; c < table.columns.size(); ++c) {
      const DataColumn& col = table.columns[c];
      if (relation && !o.keyFieldVisible && col.name == (data.detailKey.empty() ? data.masterKey : data.detailKey))
        continue;
      int px = headMetrics.width(col.name);
      bool number = true, any = false;
      if (col.type == ColumnType::Binary) {
        px = std::max(px, static_cast<int>(25 / mmPerPx));
        number = false;
      } else {
        for (size_t r = 0; r < table.rowCount(); ++r) {
          const std::string_view v = table.cell(r, c);
          if (v.empty()) continue;
          any = true;
          number = number && numeric(v);
          // A long text wraps: the width of a line of about thirty characters is enough.
          px = std::max(px, std::min(bodyMetrics.width(v), static_cast<int>(60 / mmPerPx)));
        }
      }
      g.columns.push_back(c);
      g.natural.push_back(px * mmPerPx + 2.0 + 1.0);
      g.numbers.push_back(number && any);
      g.amounts.push_back(number && any && summable(col.name) && amountValues(table, c));
    }
    double sum = 0;
    for (double w : g.natural) sum += w;
    widest = std::max(widest, sum);
    grids.push_back(std::move(g));
  }
  double available = t.paperWidth - t.marginLeft - t.marginRight;
  if (widest > available && grids.size() && grids.front().columns.size() > 5) {
    t.landscape = true;
    available = t.paperHeight - t.marginLeft - t.marginRight;
  }

  TemplatePage page;
  // The header: a logo beside the title, then the master fields in pairs.
  int master = data.masterIndex();
  const DataTable* m = master >= 0 ? &data.tables[static_cast<size_t>(master)] : nullptr;
  double y = 0;
  std::vector<size_t> pictures, fields;
  if (m) {
    for (size_t c = 0; c < m->columns.size(); ++c) {
      const std::string& name = m->columns[c].name;
      if (name == "样式名称" || (relation && !o.keyFieldVisible && name == data.masterKey)) continue;
      (m->columns[c].type == ColumnType::Binary ? pictures : fields).push_back(c);
    }
  }
  double titleHeight = pictures.empty() ? 10 : 16;
  if (!pictures.empty()) {
    TemplateText logo;
    logo.x = 0, logo.y = 0, logo.width = 40, logo.height = 15;
    logo.kind = kMasterField;
    logo.field = m->columns[pictures.front()].name;
    logo.band = Band::Header;
    page.elements.emplace_back(logo);
  }
  TemplateText title;
  title.x = 0, title.y = 0, title.width = available, title.height = titleHeight;
  title.kind = o.reportName.empty() && m && m->find("样式名称") >= 0 ? kMasterField : kReportName;
  title.field = title.kind == kMasterField ? "样式名称" : "";
  title.style.fontSize = 16;
  title.style.bold = true;
  title.style.hAlign = 1;
  title.style.color = look.titleColor;
  title.band = Band::Header;
  page.elements.emplace_back(title);
  y = titleHeight + 2;
  if (!fields.empty()) {
    const int perLine = available > 200 ? 3 : 2;
    const double pairWidth = available / perLine, lineHeight = look.fontSize * 0.6 + 1.5;
    std::string colon = message(o.language, Msg::Colon);
    FontSpec labelFont = headFont;
    int labelPx = 0;
    for (size_t c : fields) labelPx = std::max(labelPx, measurer.metrics(labelFont).width(m->columns[c].name + colon));
    double labelWidth = std::min(labelPx * mmPerPx + 2.5, pairWidth * 0.45);
    // A value too long for its pair, or of several lines, takes lines of its
    // own, wrapped, so that none of it is cut off; the pairs after it start on
    // a new line. Its lines are counted a little narrower than the layout
    // breaks them, so that the box holds them all.
    const double wideRoom = available - labelWidth;
    // A value whose lines would not end on the first sheet goes, with the
    // fields after it, into rows of a table, which continue on the next
    // sheets where the report header band would be cut at the sheet's end.
    const double sheetRoom = (t.landscape ? t.paperWidth : t.paperHeight) - t.marginTop - t.marginBottom - 20;
    TemplateTable flowing;
    size_t slot = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      int valuePx = 0;
      bool breaks = false;
      for (size_t r = 0; r < m->rowCount(); ++r) {
        const std::string_view v = m->cell(r, fields[i]);
        valuePx = std::max(valuePx, bodyMetrics.width(v));
        breaks = breaks || v.find('\n') != std::string_view::npos;
      }
      const bool wide = breaks || valuePx * mmPerPx + 2.5 > pairWidth - labelWidth;
      if (wide && slot % perLine) slot += perLine - slot % perLine;
      double x = (slot % perLine) * pairWidth, ly = y + static_cast<double>(slot / perLine) * lineHeight;
      TemplateText label;
      label.x = x, label.y = ly, label.width = labelWidth, label.height = lineHeight;
      label.field = m->columns[fields[i]].name + colon;
      label.style.fontSize = look.fontSize;
      label.style.bold = true;
      label.band = Band::Header;
      TemplateText value = label;
      value.x = x + labelWidth, value.width = wide ? wideRoom : pairWidth - labelWidth;
      value.kind = kMasterField;
      value.field = m->columns[fields[i]].name;
      value.style.bold = false;
      if (wide) {
        size_t lines = 1;
        const int room = std::max(1, static_cast<int>((wideRoom - 2.5) / mmPerPx));
        for (size_t r = 0; r < m->rowCount(); ++r)
          lines = std::max(lines, wrapLines(bodyMetrics, m->cell(r, fields[i]), room).size());
        value.wrap = true;
        value.height = lineHeight + static_cast<double>(lines - 1) * bodyMetrics.lineHeight() * 25.4 / o.dpiY;
        if (ly + value.height > sheetRoom) {
          Style top = label.style;
          top.vAlign = 0;  // the label beside the value's first line
          for (size_t k = i; k < fields.size(); ++k) {
            TemplateRow row;
            row.kind = kReportFooter;
            row.cells.push_back({m->columns[fields[k]].name + colon, kFixedText, labelWidth, top});
            row.cells.push_back({m->columns[fields[k]].name, kMasterField, wideRoom, value.style});
            flowing.rows.push_back(std::move(row));
          }
          break;
        }
        y += value.height - lineHeight;
        slot += perLine;
      } else {
        ++slot;
      }
      page.elements.emplace_back(label);
      page.elements.emplace_back(value);
    }
    y += static_cast<double>((slot + perLine - 1) / perLine) * lineHeight;
    if (!flowing.rows.empty()) page.elements.emplace_back(std::move(flowing));
  }
  for (size_t i = 1; i < pictures.size(); ++i) {
    TemplateText pic;
    pic.x = (i - 1) * 42, pic.y = y + 1, pic.width = 40, pic.height = 20;
    pic.kind = kMasterField;
    pic.field = m->columns[pictures[i]].name;
    pic.band = Band::Header;
    page.elements.emplace_back(pic);
    if (i + 1 == pictures.size()) y += 22;
  }
  page.headerHeight = y + 3;
  page.footerVisible = false;

  for (Grid& g : grids) {
    // Fit the columns to the paper: narrow columns keep their width, the wide
    // ones share what is left; a grid narrower than the paper widens to it.
    std::vector<double> w = g.natural;
    double sum = 0;
    for (double v : w) sum += v;
    if (sum > available) {
      std::vector<bool> fixed(w.size(), false);
      for (bool changed = true; changed;) {
        changed = false;
        double left = available;
        size_t rest = 0;
        for (size_t i = 0; i < w.size(); ++i) fixed[i] ? left -= w[i] : ++rest;
        double share = rest ? left / rest : 0;
        for (size_t i = 0; i < w.size(); ++i)
          if (!fixed[i] && g.natural[i] <= share) fixed[i] = changed = true;
        if (!changed)
          for (size_t i = 0; i < w.size(); ++i)
            if (!fixed[i]) w[i] = std::max(share, 6.0);
      }
    } else if (sum > 0) {
      for (double& v : w) v *= available / sum;
    }
    TemplateTable table;
    table.dataTable = g.table->name;
    // Grids one under another say which table each is.
    if (grids.size() > 1) {
      Style c = cellStyle(look, true, 0);
      c.left.visible = c.top.visible = c.right.visible = c.bottom.visible = false;
      c.color = look.titleColor;
      TemplateRow caption;
      caption.kind = kTitleRow;
      double width = 0;
      for (double v : w) width += v;
      caption.cells.push_back({g.table->name, kFixedText, width, c});
      table.rows.push_back(std::move(caption));
    }
    TemplateRow header, detail, footer;
    header.kind = kHeaderRow;
    detail.kind = kDetailRow;
    footer.kind = kReportFooter;
    bool totals = false;
    for (size_t i = 0; i < g.columns.size(); ++i) {
      const std::string& name = g.table->columns[g.columns[i]].name;
      Style h = head;
      if (look.headerBack >= 0) h.backColor = look.headerBack;
      if (!look.rowLines) {
        h.top.visible = h.bottom.visible = true;
        h.top.width = h.bottom.width = 2;
      }
      header.cells.push_back({name, kFixedText, w[i], h});
      bool rowNumber = name == "行号";
      Style b = cellStyle(look, false, rowNumber ? 1 : g.numbers[i] ? 2 : 0);
      detail.cells.push_back({name, kDetailField, w[i], b});
      Style f = cellStyle(look, true, g.numbers[i] ? 2 : 0);
      if (!look.rowLines) f.top.visible = true, f.top.width = 2;
      bool summed = g.amounts[i] && !rowNumber;
      totals = totals || summed;
      footer.cells.push_back({summed ? name : "", summed ? kSum : kFixedText, w[i], f});
    }
    if (totals && !footer.cells.empty() && footer.cells[0].kind == kFixedText)
      footer.cells[0].text = message(o.language, Msg::Total);
    // "合计" spans the columns before the first sum.
    size_t firstSum = 0;
    while (totals && footer.cells[firstSum].kind != kSum) ++firstSum;
    const int footerRow = static_cast<int>(table.rows.size()) + 2;
    if (firstSum > 1) table.merges.push_back({footerRow, 0, footerRow, static_cast<int>(firstSum) - 1});
    table.rows.push_back(std::move(header));
    table.rows.push_back(std::move(detail));
    if (totals) table.rows.push_back(std::move(footer));
    page.elements.emplace_back(std::move(table));
  }
  t.pages.push_back(std::move(page));
  return t;
}

}  // namespace tulka::engine
