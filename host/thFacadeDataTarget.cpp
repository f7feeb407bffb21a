#include "host/thFacadeDataTarget.h"

#include "host/trReportFacade.h"

TthFacadeDataTarget::TthFacadeDataTarget(tulka::com::ComPtr<tulka::com::IDispatch> engine)
    : Facade(std::make_unique<TtrReportFacade>(std::move(engine))) {}
TthFacadeDataTarget::~TthFacadeDataTarget() = default;

void TthFacadeDataTarget::ClearDataSet() { Facade->ClearDataSet(); }
void TthFacadeDataTarget::TemplateName(const std::string& value) { Facade->TemplateName(value); }
int32_t TthFacadeDataTarget::AddDataTable(const std::string& name) { return Facade->AddDataTable(name); }
int32_t TthFacadeDataTarget::AddDataColumn(int32_t table, const std::string& caption, int32_t kind) {
  return Facade->AddDataColumn(table, caption, kind);
}
int32_t TthFacadeDataTarget::AddDataRow(int32_t table) { return Facade->AddDataRow(table); }
void TthFacadeDataTarget::SetRowStr(int32_t table, int32_t row, int32_t column, std::string text) {
  Facade->SetRowStr(table, row, column, std::move(text));
}
void TthFacadeDataTarget::SetRowBytes(int32_t table, int32_t row, int32_t column, const std::string& base64) {
  Facade->SetRowBytes(table, row, column, base64);
}
void TthFacadeDataTarget::ClearDataTable(int32_t table) { Facade->ClearDataTable(table); }

