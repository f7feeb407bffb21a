// The progress sink of the downloads: a text and two progress bars. The HTTP
// client reports to it; TthDualProgressor shows it in the progress window.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/com/Unknown.h"

extern const tulka::com::Guid IID_ItkDualProgressor;  // {B058EA19-CCC2-4F91-937C-120142894CE0}

// Reference counted; the operations in their slot order.
class ItkDualProgressor : public tulka::com::IUnknown {
 public:
  virtual bool GetActive() = 0;
  virtual std::string GetText() = 0;
  virtual int32_t GetMin() = 0;
  virtual int32_t GetMax() = 0;
  virtual int32_t GetPosition() = 0;
  virtual int32_t GetMax2() = 0;
  virtual int32_t GetMin2() = 0;
  virtual int32_t GetPosition2() = 0;
  virtual bool GetDualBar() = 0;
  virtual void SetText(const std::string& S) = 0;
  virtual void SetMin(int32_t V) = 0;
  virtual void SetMax(int32_t V) = 0;
  virtual void SetPosition(int32_t V) = 0;
  virtual void SetMin2(int32_t V) = 0;
  virtual void SetMax2(int32_t V) = 0;
  virtual void SetPosition2(int32_t V) = 0;
  virtual void SetDualBar(bool B) = 0;
  virtual std::string GetCaption() = 0;
  virtual void Start(const std::string& S) = 0;
  virtual void Stop() = 0;
  virtual void Finish() = 0;
  virtual void Say(const std::string& S) = 0;
  virtual void Reset() = 0;
  virtual void ResetPosition() = 0;
  virtual void ResetPosition2() = 0;
  virtual void SetSteps(int32_t Total, int32_t StepSize) = 0;
  virtual void CompletePosition() = 0;
  virtual void CompletePosition2() = 0;
  virtual void StepIt() = 0;
  virtual void StepIt2() = 0;
  virtual void Cancel() = 0;

 protected:
  ~ItkDualProgressor() = default;
};

// The state behind the interface. Freed when its last reference is released;
// create it with new and hand it to a ComPtr. Say, SetSteps and Cancel are
// fixed; Say and SetSteps go through the overridable operations.
class TtkAbstractDualProgressor : public ItkDualProgressor {
 public:
  TtkAbstractDualProgressor() = default;
  TtkAbstractDualProgressor(const TtkAbstractDualProgressor&) = delete;
  TtkAbstractDualProgressor& operator=(const TtkAbstractDualProgressor&) = delete;

  tulka::com::HRESULT QueryInterface(const tulka::com::Guid& iid, void** out) override;
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;

  bool GetActive() override { return active_; }
  std::string GetText() override { return text_; }
  int32_t GetMin() override { return min_; }
  int32_t GetMax() override { return max_; }
  int32_t GetPosition() override { return position_; }
  int32_t GetMax2() override { return max2_; }
  int32_t GetMin2() override { return min2_; }
  int32_t GetPosition2() override { return position2_; }
  bool GetDualBar() override { return dualBar_; }
  void SetText(const std::string& S) override { text_ = S; }
  void SetMin(int32_t V) override { min_ = V; }
  void SetMax(int32_t V) override { max_ = V > 0 ? V : 1; }
  void SetPosition(int32_t V) override { position_ = V; }
  void SetMin2(int32_t V) override { min2_ = V; }
  void SetMax2(int32_t V) override { max2_ = V > 0 ? V : 1; }
  void SetPosition2(int32_t V) override { position2_ = V; }
  void SetDualBar(bool B) override { dualBar_ = B; }
  std::string GetCaption() override { return {}; }
  void Start(const std::string& S) override;
  void Stop() override;
  void Finish() override;
  void Say(const std::string& S) final;
  void Reset() override;
  void ResetPosition() override;
  void ResetPosition2() override;
  void SetSteps(int32_t Total, int32_t StepSize) final;
  void CompletePosition() override;
  void CompletePosition2() override;
  void StepIt() override;
  void StepIt2() override;
  void Cancel() final { cancelled_ = true; }

  bool Cancelled() const { return cancelled_; }

 protected:
  virtual ~TtkAbstractDualProgressor() = default;

 private:
  std::atomic<uint32_t> refs_{0};
  bool active_ = false;
  std::string text_;
  int32_t min_ = 0, max_ = 0, position_ = 0;
  int32_t min2_ = 0, max2_ = 0, position2_ = 0;
  bool dualBar_ = false;
  bool cancelled_ = false;
};

// `position` moved on by `count`, held at the 32-bit limits instead of wrapping.
int32_t AdvancePosition(int32_t position, int64_t count);
