// The library's log entries in memory, as text, for tests that check what was
// logged. A test's fixture registers it and clears it:
//   RegisterLogClass(LogClassOf<tulka::test::MemoryLog>());
//   tulka::test::MemoryLog::Entries().clear();
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/tkLog.h"
#include "platform/text/CodePage.h"

namespace tulka::test {

class MemoryLog : public TtkCustomLog {
 public:
  static std::vector<std::string>& Entries() {
    static std::vector<std::string> entries;
    return entries;
  }
  // Whether an entry holds `text`.
  static bool Logged(std::string_view text) {
    for (const std::string& e : Entries())
      if (e.find(text) != std::string::npos) return true;
    return false;
  }
  void DoClientLog(const std::string& entry) override { Entries().push_back(text::fromCodePage(entry)); }
};

}  // namespace tulka::test
