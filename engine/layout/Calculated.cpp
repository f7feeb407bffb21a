/*
 * Computes a template's expressions row by row and writes the results as text columns into a copy
 * of the data. wanted() lists the expressions, calculated fields first and in their listed order.
 * For each one, withCalculatedFields() builds a Scope of names and value sources per table,
 * prepares the expression over it once and evaluates it for each row. Scopes are rebuilt for every
 * expression, so a calculated field set earlier is a name for the later ones. A column goes only
 * to the tables over whose names its expression parsed.
 */
#include "engine/layout/Calculated.h"

#include <cstdio>
#include <map>
#include <stdexcept>

namespace tulka::engine {

namespace {

constexpr size_t npos = static_cast<size_t>(-1);

// An expression to compute and the element that asks for it, as messages name it.
struct Wanted {
  std::string column, expression, element;
};

std::vector<Wanted> wanted(const Template& t, Language language) {
  std::vector<Wanted> out;
  for (const CalculatedField& f : t.calculated)
    out.push_back({f.name, f.expression, say(language, Msg::CalculatedField, f.name)});
  // Elements with the same expression share one column: the first one found is kept, and a message
  // about the expression names that element.
  auto add = [&](const std::string& expression, std::string element) {
    std::string column = expressionColumn(expression);
    for (const Wanted& w : out)
      if (w.column == column) return;
    out.push_back({column, expression, std::move(element)});
  };
  for (size_t p = 0; p < t.pages.size(); ++p) {
    const auto& elements = t.pages[p].elements;
    for (size_t e = 0; e < elements.size(); ++e) {
      const int page = static_cast<int>(p) + 1, element = static_cast<int>(e) + 1;
      if (const auto* text = std::get_if<TemplateText>(&elements[e])) {
        if (text->kind == kExpression) add(text->field, say(language, Msg::TextExpression, page, element));
        continue;
      }
      const auto* table = std::get_if<TemplateTable>(&elements[e]);
      if (!table) continue;
      const auto& rows = table->rows;
      for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].cells.size(); ++c)
          if (rows[r].cells[c].kind == kExpression)
            add(rows[r].cells[c].text, say(language, Msg::CellExpression, page, element, static_cast<int>(r) + 1,
                                           static_cast<int>(c) + 1));
    }
  }
  return out;
}

// The values an expression sees for a table's rows: its own columns, then
// (for a detail table) the master table's.
struct Scope {
  struct Source {
    const DataTable* table;
    size_t column;
    bool number;
  };
  // The three vectors run in parallel: entry i of each describes the same name, and the values
  // passed to evaluate() follow that order too.
  std::vector<Source> sources;
  std::vector<std::string> names;
  std::vector<bool> numbers;
};

bool numberColumn(const DataTable& t, size_t column) {
  // Stays false for a column without a filled cell, which therefore counts as a text; a single
  // filled cell that does not read as a number makes the whole column a text.
  bool any = false;
  for (size_t r = 0; r < t.rowCount(); ++r) {
    const std::string_view v = t.cell(r, column);
    if (v.empty()) continue;
    double n;
    if (!shownNumber(std::string(v), n)) return false;
    any = true;
  }
  return any;
}

void addColumns(Scope& s, const DataTable& t) {
  for (size_t c = 0; c < t.columns.size(); ++c) {
    const DataColumn& col = t.columns[c];
    // Pictures are no values, and the columns of kind 18 no names.
    if (col.type == ColumnType::Binary || col.name.rfind('\x01', 0) == 0) continue;
    bool number = numberColumn(t, c);
    s.sources.push_back({&t, c, number});
    s.names.push_back(col.name);
    s.numbers.push_back(number);
  }
}

std::string valueText(std::string_view cell, bool number) {
  if (!number) return std::string(cell);
  double n = 0;
  // An empty cell of a number column leaves n at 0 and goes out as "0", while an empty text stays
  // empty.
  if (!cell.empty()) shownNumber(std::string(cell), n);
  char buf[40];
  // Seventeen significant digits bring a double back unchanged: 0.1 goes out as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", n);
  return buf;
}

// The master row of each row of a detail table: the one whose key is the
// row's by the relation, else the first.
std::vector<size_t> masterRows(const DataSet& data, const DataTable& detail, const DataTable& master) {
  // An empty master table has no first row to fall back on, so its rows get npos, which the caller
  // turns into an empty value.
  std::vector<size_t> out(detail.rowCount(), master.rowCount() == 0 ? npos : 0);
  int dk = data.detailKey.empty() ? -1 : detail.find(data.detailKey);
  int mk = data.masterKey.empty() ? -1 : master.find(data.masterKey);
  if (dk < 0 || mk < 0) return out;
  std::map<std::string_view, size_t> byKey;
  // emplace keeps the first of several master rows with the same key. The map's keys are views
  // into the master's cells, so the master must not change while it is in use.
  for (size_t r = 0; r < master.rowCount(); ++r) byKey.emplace(master.cell(r, static_cast<size_t>(mk)), r);
  for (size_t r = 0; r < detail.rowCount(); ++r) {
    auto it = byKey.find(detail.cell(r, static_cast<size_t>(dk)));
    if (it != byKey.end()) out[r] = it->second;
  }
  return out;
}

void setColumn(DataTable& t, const std::string& name, std::vector<std::string> values) {
  int c = t.find(name);
  // A column that find() returns under a name not exactly equal is left alone, and a new one is
  // added.
  if (c < 0 || t.columns[static_cast<size_t>(c)].name != name) {
    t.columns.push_back({name, ColumnType::Text});
    c = static_cast<int>(t.columns.size()) - 1;
  } else {
    t.columns[static_cast<size_t>(c)].type = ColumnType::Text;
  }
  for (size_t r = 0; r < t.rowCount(); ++r) t.setCell(r, static_cast<size_t>(c), values[r]);
}

}  // namespace

// The leading \x01 marks these columns: addColumns() skips names that begin with it, so one
// element's expression never becomes a name for another.
std::string expressionColumn(const std::string& expression) { return "\x01" + expression; }

// Looks in the same places as wanted(), so the two must change together: true here means that
// wanted() returns at least one entry.
bool usesExpressions(const Template& t) {
  if (!t.calculated.empty()) return true;
  for (const TemplatePage& p : t.pages)
    for (const TemplateElement& e : p.elements) {
      if (const auto* text = std::get_if<TemplateText>(&e)) {
        if (text->kind == kExpression) return true;
        continue;
      }
      if (const auto* table = std::get_if<TemplateTable>(&e))
        for (const TemplateRow& r : table->rows)
          for (const TemplateCell& c : r.cells)
            if (c.kind == kExpression) return true;
    }
  return false;
}

DataSet withCalculatedFields(const Template& t, const DataSet& data, ExpressionEvaluator* evaluator,
                             Language language) {
  std::vector<Wanted> all = wanted(t, language);
  if (all.empty()) return data;
  if (!evaluator) throw std::runtime_error(say(language, Msg::NoExpressions, all.front().element));
  DataSet out = data;
  const int masterIndex = out.masterIndex();
  // The detail tables first: their scope holds the most names, so a fault
  // over it is the one the author is told.
  std::vector<size_t> order = out.detailIndexes();
  if (masterIndex >= 0) order.push_back(static_cast<size_t>(masterIndex));
  for (const Wanted& w : all) {
    std::string fault;
    bool prepared = false;
    std::vector<std::pair<size_t, std::vector<std::string>>> results;
    for (size_t ti : order) {
      DataTable& table = out.tables[ti];
      const DataTable* master =
          masterIndex >= 0 && ti != static_cast<size_t>(masterIndex) ? &out.tables[static_cast<size_t>(masterIndex)] : nullptr;
      Scope scope;
      addColumns(scope, table);
      if (master) addColumns(scope, *master);
      int handle;
      try {
        handle = evaluator->prepare(w.expression, scope.names, scope.numbers);
      } catch (const std::runtime_error& e) {
        // A table the expression does not parse over just goes without the column; the first fault
        // is kept in case no table parses.
        if (fault.empty()) fault = e.what();
        continue;
      }
      prepared = true;
      // Empty for the master table itself, whose scope holds only its own columns, so it is never
      // indexed there.
      std::vector<size_t> masterRow = master ? masterRows(out, table, *master) : std::vector<size_t>();
      std::vector<std::string> column(table.rowCount()), values(scope.sources.size());
      for (size_t r = 0; r < table.rowCount(); ++r) {
        for (size_t i = 0; i < scope.sources.size(); ++i) {
          const Scope::Source& s = scope.sources[i];
          // The address tells the table's own columns, read at row r, from the master's, read at
          // the matching master row.
          size_t row = s.table == &table ? r : masterRow[r];
          values[i] = valueText(row == npos ? std::string_view() : s.table->cell(row, s.column), s.number);
        }
        try {
          column[r] = evaluator->evaluate(handle, values);
        } catch (const std::runtime_error& e) {
          // One failing row ends the whole call; the caller's data is unchanged, as the columns go
          // into the copy.
          throw std::runtime_error(say(language, Msg::ExpressionRow, w.element, table.name, static_cast<int>(r) + 1,
                                       e.what()));
        }
      }
      results.emplace_back(ti, std::move(column));
    }
    // Data without detail or master tables prepares nothing and throws nothing.
    if (!prepared && !order.empty()) throw std::runtime_error(w.element + message(language, Msg::Colon) + fault);
    // Set after every table is computed: the master table's new column is no
    // name of the detail tables' scope for the same field.
    for (auto& [ti, column] : results) setColumn(out.tables[ti], w.column, std::move(column));
  }
  return out;
}

}  // namespace tulka::engine
