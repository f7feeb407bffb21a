#include "Base64DecodeStream.h"

#include "platform/text/CodePage.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string BytesToBase64(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string StreamToBase64(TStream& stream) {
  stream.SetPosition(0);
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = stream.Read(buf, sizeof buf)) > 0) bytes.append(buf, n);
  return BytesToBase64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TBase64DecodeStream::TBase64DecodeStream(const std::string& text) {
  // The text reaches the decoder in the code page, as the system passes it on.
  std::string in = tulka::text::toCodePage(text);
  if (in.size() % 4 != 0) throw Exception("Uneven size in DecodeToStream.");
  data_.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(in[i + k]);
      // "=" pads only the end of the last group.
      if (c == '=' && i + 4 == in.size() && k >= 2 && (k == 3 || in[i + 3] == '=')) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = pad ? -1 : decodeChar(c);
      if (v[k] < 0) throw Exception(fmt::sprintf("Invalid character in Base64 text at position %d.", i + k + 1));
    }
    uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    data_.push_back(static_cast<uint8_t>(bits >> 16));
    if (pad < 2) data_.push_back(static_cast<uint8_t>((bits >> 8) & 0xFF));
    if (pad < 1) data_.push_back(static_cast<uint8_t>(bits & 0xFF));
  }
  pos_ = 0;
}
