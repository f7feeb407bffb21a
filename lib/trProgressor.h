// The progress window callers drive through a slow step on the user
// interface thread: Start, SetText, SetMin, SetMax, SetPosition, then free it
// (which stops it). The busy cursor is up from Start to Stop; text, position
// and Stop let pending events run so the window is painted at once.
#pragma once

#include <memory>
#include <string>

#include "lib/fuProgressor.h"

class TtrProgressor : public TObject {
 public:
  TtrProgressor();
  // Stop, then the window is freed.
  ~TtrProgressor() override;
  TtrProgressor(const TtrProgressor&) = delete;
  TtrProgressor& operator=(const TtrProgressor&) = delete;

  // BeginBusy, SetText, the window shown, SetPosition(0).
  void Start(const std::string& text);
  // Shows Text followed by "，请稍候 ...".
  void SetText(const std::string& text);
  void SetMin(int value);
  void SetMax(int value);  // a negative value counts as 0
  void SetPosition(int value);
  // The bar to its maximum, EndBusy, the window hidden. Every Stop lowers the
  // busy nesting once, whether or not Start was called.
  void Stop();

  const std::string& Text() const { return text_; }  // as shown, with its suffix
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  TfmProgressor& Form() { return *form_; }

 private:
  std::unique_ptr<TfmProgressor> form_;
  std::string text_;
  int min_ = 0, max_ = 0, position_ = 0;
};
