// The engine's side of the printing service (IReportService), reached only
// by late-bound calls by name: its measuring members behind Measurer, and the
// replay of laid-out pages through its drawing members.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/layout/ReportPages.h"
#include "engine/layout/TextMeasure.h"
#include "platform/com/Dispatch.h"

namespace tulka::engine {

// Text measured by the printing service on `printer` (MeasureTextWidth of
// each character once per font, MeasureTextHeight of one line), so that a
// report of many rows costs a call per distinct character and font. A printer
// that measures nothing (the virtual printer) gets estimated advances.
class ServiceMeasurer : public Measurer {
 public:
  ServiceMeasurer(tulka::com::IDispatch* service, int printer);
  ~ServiceMeasurer() override;
  const FontMetrics& metrics(const FontSpec& font) override;

  class Metrics;

 private:
  void select(const FontSpec& font);
  friend class Metrics;
  tulka::com::IDispatch* service_;
  int printer_;
  std::map<std::string, std::unique_ptr<Metrics>> fonts_;
  const FontSpec* selected_ = nullptr;
};

// Advances of an ideograph as wide as the font is high, Latin half of it:
// for measuring without a printing service.
class EstimateMeasurer : public Measurer {
 public:
  const FontMetrics& metrics(const FontSpec& font) override;

 private:
  std::map<double, std::unique_ptr<FontMetrics>> fonts_;
};

// Prints the pages on `printer`: the paper and orientation, BeginDoc, per
// page BeginPage, the drawing calls, EndPage, then EndDoc; `copies` times
// over. Styles are sent only when they change. A failure after BeginDoc ends
// the document before it is raised again, so that the printer is free.
void printDocument(tulka::com::IDispatch* service, int printer, const PageSource& pages, int copies);

}  // namespace tulka::engine
