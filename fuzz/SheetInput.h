// What the spreadsheet fuzzers share: the input written to a file of the
// ending given, read by readSheet as LoadDataFromXls reads it, and the table
// that comes out laid out in the automatic layout, as the report prints it.
// A refusal is a runtime_error with the file's name; anything else, or a
// table whose rows pass its header, is a finding.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/layout/AutoTemplate.h"
#include "engine/layout/Layout.h"
#include "engine/render/ServiceBridge.h"
#include "engine/model/SheetFile.h"

namespace fuzz {

inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

inline int FuzzSheet(const uint8_t* data, size_t size, const char* ending) {
  static const std::string path = [ending] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/tulka-sheet-fuzz-" + std::to_string(::getpid()) + ending;
  }();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    const bool whole = std::fwrite(data, 1, size, f) == size;
    Check(std::fclose(f) == 0 && whole, "the input could not be written");
  }
  tulka::engine::SheetData sheet;
  std::string refused;
  try {
    sheet = tulka::engine::readSheet(path);
  } catch (const std::runtime_error& e) {
    refused = e.what();
  }
  ::unlink(path.c_str());
  if (!refused.empty()) {
    Check(refused.find(path) != std::string::npos, "a refusal that does not name the file");
    return 0;
  }
  tulka::engine::DataSet set;
  tulka::engine::DataTable& table = set.tables.emplace_back();
  table.name = "表";
  for (const std::string& name : sheet.header) table.columns.push_back({name, tulka::engine::ColumnType::Text});
  for (auto& row : sheet.rows) {
    Check(row.size() <= sheet.header.size(), "a row wider than the header");
    table.addRow(row);
  }
  tulka::engine::EstimateMeasurer measurer;
  tulka::engine::AutoOptions automatic;
  automatic.reportName = "表";
  tulka::engine::LayoutOptions layout;
  layout.maxPages = 200;
  try {
    tulka::engine::layoutReport(tulka::engine::automaticTemplate(set, measurer, automatic), set, measurer, layout);
  } catch (const std::runtime_error&) {
    // more pages than the bound, a table that does not fit: refused as printing refuses them
  }
  return 0;
}

}  // namespace fuzz
