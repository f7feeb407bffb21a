// The label module's state: one per process. Settings and the label layout
// live in "LabelModule.ini" of the settings folder (pos::SettingsFolder);
// labels come from the rows of the saved detail dataset ("billdetail.cds").
#pragma once

#include <string>

#include "platform/com/Dispatch.h"

class TLabelPrinter {
 public:
  // Writes the default label layout into the settings where keys are absent.
  void NewConfig();
  // Prints every row of the saved detail dataset `copies` times. Never
  // throws: a failure is kept in LastError.
  void PrintDataset(int copies);
  int PrintCount();
  void SetLimit(int limit);
  void SetLimitOn(bool on);
  void TestPrint();
  std::string SettingsFile() const;

  std::string LastError;
};

TLabelPrinter& LabelPrinter();
tulka::com::ComPtr<tulka::com::IDispatch> NewBarcodePrintService();
