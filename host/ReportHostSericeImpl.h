// The ReportHostService automation object: the report window hands one to
// the engine, whose CloseHost closes that window.
#pragma once

#include <memory>

#include "host/fuReport.h"
#include "platform/com/Dispatch.h"

class TReportHostService : public tulka::com::AutoObject<TReportHostService> {
 public:
  static const tulka::com::Guid CLSID;
  static const tulka::com::DispatchTable<TReportHostService>& dispatchTable();

  // Created by a client: no window.
  TReportHostService() = default;
  explicit TReportHostService(std::shared_ptr<TfmReportLink> window) : Window(std::move(window)) {}

  void CloseHost();

 private:
  std::shared_ptr<TfmReportLink> Window;
};
