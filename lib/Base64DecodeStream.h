// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) to and from streams.
#pragma once

#include <string>

#include "lib/tkClasses.h"

// The whole stream from position 0 as Base64 text.
std::string StreamToBase64(TStream& stream);
std::string BytesToBase64(const uint8_t* data, size_t size);

// A memory stream holding the decoded bytes of a Base64 text, positioned at 0.
// A text whose length is not a multiple of 4 raises "Uneven size in
// DecodeToStream."; characters outside the alphabet (line breaks included)
// are not skipped: they raise too.
class TBase64DecodeStream : public TMemoryStream {
 public:
  explicit TBase64DecodeStream(const std::string& text);
};
