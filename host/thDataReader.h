// The reader that turns a report data document into the engine's data set:
// the master table, and a detail table for every grid with its rows embedded
// or downloaded, each cell formatted and each row numbered.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/FacadeDataTarget.h"
#include "host/thJsonDocument.h"
#include "host/thRowNumbering.h"

class TtkHTTP;

// The data folder name of the process: set by a document's "dataDirName", kept
// for later loads until another document sets it; empty at first.
std::string DataFolderName();
void SetDataFolderName(const std::string& name);

// The debug file of a load at `when`: WritableModulePath, the data folder
// name (or "data") as a folder, and "yyyy_mm_dd-hh_nn_ss.txt" in local time.
// A data folder name that leads out of that folder (an absolute name, a ".."
// part) raises: the name comes from the document.
std::string DebugFileName(std::time_t when);

// Reads one report data document into the target: the master table "主表"
// with one row of header values, and a detail table for every grid, whose rows
// are embedded in the document or downloaded from its "detailDataUrl" (by
// POST when the grid has "detailParams", else by GET), with the pictures of
// image columns downloaded as well. A downloaded text is read as UTF-8 when
// the answer's charset (its content encoding, else the content type after its
// first "=") is "utf-8" in any letter case, else in the code page. Cells go
// through the column formatters (downloaded data only) and rows get their
// row-number texts.
//
// Settings of section "Report": "DebugLoadDataFromTulka3" (the document and
// the downloaded detail texts go to the debug file, also when the load then
// fails) and "MaxDataSizeMB" (the limit of a document and of each download,
// 256 unless set above 0).
class TthJsonDataReader : public tulka::host::RowSource {
 public:
  explicit TthJsonDataReader(tulka::host::DataTarget& target);
  ~TthJsonDataReader() override;
  TthJsonDataReader(const TthJsonDataReader&) = delete;
  TthJsonDataReader& operator=(const TthJsonDataReader&) = delete;

  // Loads one document; raises the first failure. What reached the target
  // before a failure stays there.
  void LoadFromText(std::string text);

  // The row being filled, for the row numbers.
  const std::vector<std::string>* fieldNames() const override;
  uint64_t fieldNamesVersion() const override { return NamesVersion; }
  bool fieldValue(size_t index, TthValue& value) const override;
  const TthJsonObject* rowObject() const override;

 private:
  struct TGrid;
  void LoadMaster(const TthJsonObject& root);
  void LoadGrid(const TthJsonObject& grid);
  void Fill(int32_t table, const TthJsonObject& document, TGrid& grid, bool fullDataMode);
  void FillCompact(int32_t table, const TthJsonObject& items, TGrid& grid, const TthJsonObject& document,
                   bool fullDataMode);
  void FillObjects(int32_t table, const TthJsonList& items, TGrid& grid);
  // A row of `table` whose cells `fill` puts into Cells, in one call.
  template <class F>
  void AddRow(int32_t table, F&& fill);
  // Full data mode: the table's columns anew, from the grid's detail fields
  // and the document's column expansion; returns their data field names.
  std::vector<std::string> BuildColumns(int32_t table, const TthJsonObject& document, TGrid& grid);
  std::unique_ptr<TtkHTTP> NewClient() const;
  void SetDetailHeaders(TtkHTTP& http) const;
  // The response body of the detail data: POST of `params` when given, else GET.
  std::string Download(const std::string& url, const TthValue* params, std::string& charset);
  std::string ImageBase64(const std::string& url);
  void WriteDebugFile(std::string_view text);

  tulka::host::DataTarget& Target;
  tulka::host::RowNumbering Numbering{*this};  // holds the grid's RowNumberExpression
  std::vector<std::string> FieldNameList;
  uint64_t NamesVersion = 1;  // one more whenever FieldNameList changes
  const TthJsonList* CurrentRowList = nullptr;
  const TthJsonObject* CurrentRowObject = nullptr;
  tulka::engine::RowCells Cells;  // the row being filled
  std::string Cookie;
  int64_t MaxDataSize = 0;
  bool Debug = false;       // "DebugLoadDataFromTulka3", read once per load
  std::string DetailText;  // the downloaded texts for the debug file
};
