// The progress window: a small borderless, semi-transparent window that stays
// on top in the middle of the screen, with one line of text and a bar.
//
// Fixed layout: client area 295 x 65 inside a border of 2, alpha 200 of 255,
// font "宋体" 9 point; pMain fills the form, Image1 (32 x 32) at 2, 8, lbMain at
// 43, 18 (246 x 24, word wrap, transparent, bold navy), pbMain along the
// bottom (293 x 17 inside the panel's bevel).
#pragma once

#include <string>

#include "lib/tkClasses.h"
#include "platform/ui/Desktop.h"

class TfmProgressor : public TObject {
 public:
  // Creates the window, hidden.
  TfmProgressor();
  ~TfmProgressor() override;
  TfmProgressor(const TfmProgressor&) = delete;
  TfmProgressor& operator=(const TfmProgressor&) = delete;

  void Show();
  void Hide();
  bool Visible() const;
  void SetLabel(const std::string& text);  // lbMain
  void SetBar(int min, int max, int position);  // pbMain

  tulka::ui::WindowHandle Handle() const { return window_; }
  tulka::ui::ControlHandle pMain = 0, Image1 = 0, lbMain = 0, pbMain = 0;

 private:
  tulka::ui::WindowHandle window_ = 0;
};
