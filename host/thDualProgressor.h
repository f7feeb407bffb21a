// The progress sink of the report data downloads: the text and the second bar
// of the dual progressor shown in a progress window of its own, created hidden
// with the object. The first Say (or Start) shows the window; Stop and Finish
// only clear the flags, so the window stays up until the object is freed with
// its last reference, which stops and hides it.
#pragma once

#include <memory>

#include "host/tkProgressorIntf.h"
#include "lib/trProgressor.h"

class TthDualProgressor : public TtkAbstractDualProgressor {
 public:
  TthDualProgressor();

  void SetText(const std::string& S) override;
  // The window gets each value as given; its own SetMax makes a negative one 0.
  void SetMin2(int32_t V) override;
  void SetMax2(int32_t V) override;
  void SetPosition2(int32_t V) override;
  void Start(const std::string& S) override;

  TtrProgressor& Window() { return *window_; }

 protected:
  ~TthDualProgressor() override;

 private:
  std::unique_ptr<TtrProgressor> window_;
};
