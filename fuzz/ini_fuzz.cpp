// Any ini file content with a section, key and value through the profile
// rules: a read never fails, and a write followed by a read gives back the
// value written while every other section and key reads as before. The input
// is the content, then the section, key, value and a probe section and key,
// each after a NUL; texts that the rules would trim or split are not written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile/ProfileFile.h"
#include "platform/text/CodePage.h"

using namespace tulka;

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool Trimmed(std::string_view s) { return text::trim(s) == s; }
bool OneLine(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }
// A value the reader gives back as it was written.
bool Value(std::string_view s) {
  bool quoted = s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0];
  return OneLine(s) && Trimmed(s) && !quoted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (size_t nul; parts.size() < 5 && (nul = input.find('\0')) != std::string_view::npos;) {
    parts.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  parts.push_back(input);
  parts.resize(6);
  std::string_view content = parts[0], section = parts[1], key = parts[2], value = parts[3];
  std::string_view probeSection = parts[4], probeKey = parts[5];

  auto before = profile::findValue(content, probeSection, probeKey);
  profile::findValue(content, section, key);
  // Names the writer refuses are never written; values it keeps as given.
  if (key.empty() || !profile::checkEntry(section, key, value).ok() || !Value(value)) return 0;

  std::string written = profile::withValue(content, section, key, value);
  auto back = profile::findValue(written, section, key);
  Check(back && *back == value, "the value written does not read back");
  bool same = text::equalsIgnoreCase(probeSection, section) && text::equalsIgnoreCase(probeKey, key);
  if (!same) Check(profile::findValue(written, probeSection, probeKey) == before, "a write changed another value");
  Check(profile::withValue(written, section, key, value) == written, "writing the same value again changed the file");
  return 0;
}
