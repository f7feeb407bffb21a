// Class, interface and library identifiers, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tulka::com {

struct Guid {
  std::array<uint8_t, 16> bytes{};  // in the order the text spells them

  // Accepts the text with or without braces, in either letter case.
  static std::optional<Guid> parse(std::string_view text);
  // Parses a literal known to be valid; aborts the build of a table otherwise.
  static Guid of(std::string_view text);
  std::string toString() const;  // upper case, with braces

  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;
};

}  // namespace tulka::com
