// Any text as a template file: readTemplate reads it or refuses it with its
// line and column (JsonError); what it reads is written and read back to the
// same template and text, and laid out over a small data set of master and
// detail rows, a picture among them, as a report would print it. What it
// refuses, readTemplatePartly opens as far as it reads, naming a fault, or
// refuses too; what opened saves as a file that reads whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "engine/model/JsonText.h"
#include "engine/layout/Layout.h"
#include "engine/render/ServiceBridge.h"
#include "engine/model/Template.h"
#include "engine/model/TemplateRecovery.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

tulka::engine::DataSet Sample() {
  tulka::engine::DataSet set;
  tulka::engine::DataTable& master = set.tables.emplace_back();
  master.name = "主表";
  master.columns = {{"样式名称", tulka::engine::ColumnType::Text}, {"客户", tulka::engine::ColumnType::Text},
                    {"标志", tulka::engine::ColumnType::Binary}};
  // A 1 × 1 PNG.
  master.addRow({"发货单", "甲公司",
                 "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="});
  tulka::engine::DataTable& detail = set.tables.emplace_back();
  detail.name = "明细";
  detail.columns = {{"品名", tulka::engine::ColumnType::Text}, {"数量", tulka::engine::ColumnType::Text},
                    {"分组", tulka::engine::ColumnType::Text}};
  for (int i = 0; i < 40; ++i)
    detail.addRow({"螺丝" + std::to_string(i), std::to_string(i * 7 % 13) + ".5", i < 20 ? "甲" : "乙"});
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tulka::engine::Template t;
  try {
    t = tulka::engine::readTemplate(text);
  } catch (const tulka::engine::JsonError& e) {
    Check(e.line() >= 1 && e.column() >= 1, "a fault without its place");
    try {
      tulka::engine::PartialTemplate opened = tulka::engine::readTemplatePartly(text);
      Check(!opened.faults.empty(), "a faulty file opened without a fault");
      Check(tulka::engine::readTemplatePartly(tulka::engine::writeTemplate(opened.content)).faults.empty(),
            "what opened does not save as a whole file");
    } catch (const tulka::engine::JsonError&) {
      // not JSON, or not a template: nothing opens
    }
    return 0;
  }
  const std::string written = tulka::engine::writeTemplate(t);
  const tulka::engine::Template back = tulka::engine::readTemplate(written);
  Check(back == t, "a template that does not read back to itself");
  Check(tulka::engine::writeTemplate(back) == written, "a template that does not read back as written");
  static const tulka::engine::DataSet set = Sample();
  tulka::engine::EstimateMeasurer measurer;
  tulka::engine::LayoutOptions options;
  options.maxPages = 200;
  try {
    tulka::engine::layoutReport(t, set, measurer, options);
  } catch (const std::runtime_error&) {
    // too many pages, no room between the margins, merges across kinds: refused as printing refuses them
  }
  return 0;
}
