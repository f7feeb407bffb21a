/*
 * Hands data set calls on to the engine's facade, turning C++ arguments into facade calls with the
 * same indexes and order. A row given as packed cells is the one case with two paths, depending on
 * whether the engine accepts it whole.
 */
#include "host/FacadeDataTarget.h"

#include "host/trReportFacade.h"

namespace tulka::host {

FacadeDataTarget::FacadeDataTarget(tulka::com::ComPtr<tulka::com::IDispatch> engine)
    : facade_(std::make_unique<TtrReportFacade>(std::move(engine))) {}
// Defined here because destroying the unique_ptr needs the complete TtrReportFacade, which the
// header only declares.
FacadeDataTarget::~FacadeDataTarget() = default;

void FacadeDataTarget::ClearDataSet() { facade_->ClearDataSet(); }
void FacadeDataTarget::TemplateName(const std::string& value) { facade_->TemplateName(value); }
int32_t FacadeDataTarget::AddDataTable(const std::string& name) { return facade_->AddDataTable(name); }
int32_t FacadeDataTarget::AddDataColumn(int32_t table, const std::string& caption, int32_t kind) {
  return facade_->AddDataColumn(table, caption, kind);
}
int32_t FacadeDataTarget::AddDataRow(int32_t table) { return facade_->AddDataRow(table); }
void FacadeDataTarget::SetRowStr(int32_t table, int32_t row, int32_t column, std::string text) {
  facade_->SetRowStr(table, row, column, std::move(text));
}
void FacadeDataTarget::SetRowBytes(int32_t table, int32_t row, int32_t column, const std::string& base64) {
  facade_->SetRowBytes(table, row, column, base64);
}
void FacadeDataTarget::ClearDataTable(int32_t table) { facade_->ClearDataTable(table); }

// The optional comes back empty when the row was not taken whole; the cell-by-cell path runs just
// then, since running it after a success would add the row twice.
int32_t FacadeDataTarget::AddDataRowCells(int32_t table, const tulka::engine::RowCells& cells) {
  if (std::optional<int32_t> row = facade_->AddDataRowCells(table, cells.bytes())) return *row;
  // An engine that takes a cell a call.
  int32_t row = facade_->AddDataRow(table);
  tulka::engine::RowCells::forEach(cells.bytes(), [&](int32_t column, std::string_view text) {
    facade_->SetRowStr(table, row, column, std::string(text));
  });
  return row;
}

}  // namespace tulka::host
