// Shared by the engine's tests: text metrics of fixed advances, so that
// tests assert exact lines and pages, and readers of laid-out pages.
#pragma once

#include <string>
#include <vector>

#include "engine/layout/ReportPages.h"
#include "engine/layout/TextMeasure.h"

namespace tulka::engine::fixtures {

// Every ideograph is 10 pixels wide, every other character 5; lines are 12 high.
class FixedMetrics : public FontMetrics {
 public:
  int lineHeight() const override { return 12; }
  int advance(char32_t c) const override { return c >= 0x2E80 ? 10 : 5; }
};

class FixedMeasurer : public Measurer {
 public:
  const FontMetrics& metrics(const FontSpec&) override { return metrics_; }

 private:
  FixedMetrics metrics_;
};

inline std::vector<std::string> pageTexts(const ReportPage& page) {
  std::vector<std::string> out;
  for (const PageOp& op : page.ops)
    if (const auto* t = std::get_if<PageText>(&op)) out.push_back(t->text);
  return out;
}

inline bool hasText(const ReportPage& page, const std::string& text) {
  for (const std::string& t : pageTexts(page))
    if (t == text) return true;
  return false;
}

inline int countText(const ReportDocument& doc, const std::string& text) {
  int n = 0;
  for (const ReportPage& p : doc.pages)
    for (const std::string& t : pageTexts(p)) n += t == text;
  return n;
}

}  // namespace tulka::engine::fixtures
