#include "pdfcore/number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tavrin::pdf {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view s, std::string_view word) {
    if (s.size() != word.size()) return false;
    for (std::size_t i = 0; i < s.size(); i++) {
        if (lower(s[i]) != word[i]) return false;
    }
    return true;
}

// The shape of a mantissa-and-exponent number, checked before conversion so
// that nothing the converter would also take (spaces, "nan(...)", a hex form
// without exponent) slips through.
struct Shape {
    bool ok = false;
    // Power of the base (10 or 2) of the leading significant digit, to tell an
    // overflow from an underflow when the converter refuses the value.
    long long magnitude = 0;
    bool allZero = true;
};

// Reads digits with an optional point from s at i, tracking the position of
// the leading significant digit.
Shape scanMantissa(std::string_view s, std::size_t& i, bool hex) {
    Shape sh;
    std::size_t digits = 0;
    bool seenPoint = false;
    long long intDigits = 0;     // digits before the point
    long long leadingZeros = 0;  // zeros after the point before the first non-zero
    for (; i < s.size(); i++) {
        const char c = s[i];
        if (c == '.') {
            if (seenPoint) break;
            seenPoint = true;
            continue;
        }
        if (!(hex ? isHexDigit(c) : isDigit(c))) break;
        digits++;
        if (c == '0' && sh.allZero) {
            // Leading zeros: before the point they do not count, after it they
            // lower the magnitude.
            if (seenPoint) leadingZeros++;
            continue;
        }
        sh.allZero = false;
        if (!seenPoint) intDigits++;
    }
    sh.ok = digits > 0;
    // Position of the leading significant digit, in digits of the base.
    sh.magnitude = intDigits > 0 ? intDigits : -leadingZeros;
    return sh;
}

// Reads an exponent "e12", "p-3" (the marker already checked); saturates.
bool scanExponent(std::string_view s, std::size_t& i, long long& exp) {
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        i++;
    }
    std::size_t start = i;
    long long v = 0;
    for (; i < s.size() && isDigit(s[i]); i++) {
        if (v < 100000000000LL) v = v * 10 + (s[i] - '0');
    }
    if (i == start) return false;
    exp = neg ? -v : v;
    return true;
}

}  // namespace

bool parseNumber(std::string_view s, double& out) {
    bool neg = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return false;
    if (equalsIgnoreCase(body, "inf") || equalsIgnoreCase(body, "infinity")) {
        out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (equalsIgnoreCase(body, "nan")) {
        if (body.size() != s.size()) return false;  // a sign in front of nan means nothing
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }

    const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    std::string_view digits = hex ? body.substr(2) : body;
    std::size_t i = 0;
    Shape sh = scanMantissa(digits, i, hex);
    if (!sh.ok) return false;
    long long exp = 0;
    if (hex) {
        // The binary exponent is required in the hexadecimal form.
        if (i >= digits.size() || (digits[i] != 'p' && digits[i] != 'P')) return false;
        i++;
        if (!scanExponent(digits, i, exp)) return false;
    } else if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
        i++;
        if (!scanExponent(digits, i, exp)) return false;
    }
    if (i != digits.size()) return false;

    double v = 0;
    const auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, fmt);
    if (r.ec == std::errc::result_out_of_range) {
        // Either too large (refused) or too small (rounds to zero).
        const long long scale = hex ? sh.magnitude * 4 + exp : sh.magnitude + exp;
        if (sh.allZero || scale < 0) {
            v = 0;
        } else {
            return false;
        }
    } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
        return false;
    }
    if (std::isinf(v)) return false;
    out = neg ? -v : v;
    return true;
}

bool parseInt64(std::string_view s, std::int64_t& out, bool allowSign) {
    if (s.empty()) return false;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        if (!allowSign) return false;
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!isDigit(c)) return false;
        const unsigned d = static_cast<unsigned>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    const std::uint64_t limit =
        neg ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (v > limit) return false;
    out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return true;
}

}  // namespace tavrin::pdf
