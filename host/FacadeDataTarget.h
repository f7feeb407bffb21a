// Where the reader puts the data set: the operations it needs, and the
// target over the report engine's "Facade".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/Unknown.h"
#include "platform/engine/RowCells.h"

class TtrReportFacade;

namespace tulka::host {

// The data set operations the reader needs: the report window forwards them
// to the engine's "Facade" members of the same names. Table, row and column
// indexes are the engine's; texts are Unicode.
class DataTarget {
 public:
  virtual ~DataTarget() = default;
  virtual void ClearDataSet() = 0;
  virtual void TemplateName(const std::string& value) = 0;
  virtual int32_t AddDataTable(const std::string& name) = 0;
  virtual int32_t AddDataColumn(int32_t table, const std::string& caption, int32_t kind) = 0;
  virtual int32_t AddDataRow(int32_t table) = 0;
  virtual void SetRowStr(int32_t table, int32_t row, int32_t column, std::string text) = 0;
  virtual void SetRowBytes(int32_t table, int32_t row, int32_t column, const std::string& base64) = 0;
  virtual void ClearDataTable(int32_t table) = 0;
  // AddDataRow, then SetRowStr of each cell in order; the row's index.
  virtual int32_t AddDataRowCells(int32_t table, const tulka::engine::RowCells& cells) = 0;
};

// The target over an engine's dispatch object, through TtrReportFacade. A
// row's cells go in one call where the engine takes them so.
class FacadeDataTarget : public DataTarget {
 public:
  explicit FacadeDataTarget(tulka::com::ComPtr<tulka::com::IDispatch> engine);
  ~FacadeDataTarget() override;

  void ClearDataSet() override;
  void TemplateName(const std::string& value) override;
  int32_t AddDataTable(const std::string& name) override;
  int32_t AddDataColumn(int32_t table, const std::string& caption, int32_t kind) override;
  int32_t AddDataRow(int32_t table) override;
  void SetRowStr(int32_t table, int32_t row, int32_t column, std::string text) override;
  void SetRowBytes(int32_t table, int32_t row, int32_t column, const std::string& base64) override;
  void ClearDataTable(int32_t table) override;
  int32_t AddDataRowCells(int32_t table, const tulka::engine::RowCells& cells) override;

 private:
  std::unique_ptr<TtrReportFacade> facade_;
};

}  // namespace tulka::host
