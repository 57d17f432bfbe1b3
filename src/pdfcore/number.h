// The one text-to-number conversion of the PDF code: the parser decides with
// it what is a number, and asInt/asFloat convert with it, so every Real the
// parser accepts also converts.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin::pdf {

// Parses the whole of s as a floating-point number: an optional sign, decimal
// digits with an optional point and an optional exponent ("5.", ".5",
// "-1.5e3"), a hexadecimal form with a binary exponent ("0x1.8p3"), or the
// words inf, infinity (signed or not) and nan, in any letter case. A value
// beyond the double's range is refused; one too small to represent becomes 0.
bool parseNumber(std::string_view s, double& out);

// Parses the whole of s as a decimal signed 64-bit integer: digits with an
// optional "+" or "-" in front when allowSign. False when s is anything else
// or the value does not fit.
bool parseInt64(std::string_view s, std::int64_t& out, bool allowSign);

}  // namespace tavrin::pdf
