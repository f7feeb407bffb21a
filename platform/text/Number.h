// Number texts as the system writes and reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tulka::text {

// General float text: up to 15 significant digits, shortest form, no trailing
// zeros, "." as separator; fixed notation for at most 15 integer digits and a
// magnitude of at least 0.00001 (or 0), otherwise d.ddd "E" exponent without
// leading zeros ("1E20", "1.5E-7").
std::string formatGeneral(double value);

// Whether a number text is what formatGeneral makes of the value it spells
// (as "12", "568.85", "0.13" are): texts of numbers read from elsewhere can
// then be taken as they are.
bool isGeneralText(std::string_view text);

// Scientific text with 15 significant digits: one digit, ".", fourteen digits,
// "E", the exponent's sign and at least three exponent digits
// (9999999999999 gives "9.99999999999900E+012").
std::string formatScientific(double value);

// A decimal number text (blanks around it allowed, "." as separator, optional
// exponent); none when the whole text is not one.
std::optional<double> parseFloat(std::string_view text);

}  // namespace tulka::text
