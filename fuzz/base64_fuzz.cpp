// Any text through TBase64DecodeStream, and any bytes through BytesToBase64
// and back: a text either decodes or raises the system's exception, what
// decodes encodes again to a text that decodes to the same bytes, and every
// byte string comes back from its own Base64 text unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/Base64DecodeStream.h"
#include "platform/com/Exception.h"
#include "platform/text/CodePage.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::vector<uint8_t> Decode(const std::string& text) { return TBase64DecodeStream(text).Bytes(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    std::vector<uint8_t> bytes = Decode(text);
    // The decoder reads the text in the code page, where some characters vanish
    // (glibc's iconv drops the tag characters U+E0000 to U+E007F).
    const std::string seen = tulka::text::toCodePage(text);
    Check(bytes.size() <= seen.size() / 4 * 3, "more bytes than the text holds");
    std::string again = BytesToBase64(bytes.data(), bytes.size());
    Check(again.size() == seen.size(), "the text encoded again has another length");
    Check(Decode(again) == bytes, "the text encoded again decodes to other bytes");
  } catch (const Exception&) {
  }
  std::string encoded = BytesToBase64(data, size);
  Check(encoded.size() == (size + 2) / 3 * 4, "a Base64 text of the wrong length");
  Check(Decode(encoded) == std::vector<uint8_t>(data, data + size), "bytes do not come back from their text");
  TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  Check(StreamToBase64(stream) == encoded, "the stream's text differs from the bytes'");
  return 0;
}
