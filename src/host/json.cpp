/*
 * Writes JSON values as compact text appended to a caller's string. write() picks the form by the
 * value's type and calls itself for arrays and objects; strings go through writeString and doubles
 * through formatNumber. Output is kept fit for embedding in HTML, and invalid UTF-8 is replaced,
 * not refused. A non-finite number is the one failure; it stops the writing and leaves the text so
 * far in the buffer.
 */
#include "host/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/text.h"

namespace tavrin::json {

namespace {

// ASCII that JSON and HTML both take as it is.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    // Bytes from 0x80 up stay false, which sends them to the UTF-8 check in writeString.
    for (int c = 0x20; c < 0x80; c++) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return t;
}();

}  // namespace

void writeString(std::string& out, std::string_view s) {
    static const char* const hex = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // A run of characters written as they are goes in at once: a preview
        // is a million of them.
        std::size_t end = i;
        while (end < s.size() && kPlain[static_cast<unsigned char>(s[end])]) end++;
        if (end > i) {
            out.append(s.data() + i, end - i);
            i = end;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    // Other controls, and "<", ">", "&" so that the text is safe
                    // inside HTML.
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
            }
            i++;
            continue;
        }
        const Utf8Rune r = decodeUtf8(s.substr(i));
        // An invalid sequence costs one byte and yields U+FFFD, then decoding resumes at the next
        // byte, so the loop still advances.
        if (r.len == 0) {
            out += "\xEF\xBF\xBD";
            i++;
            continue;
        }
        // JSON allows these two separators as they are, but older JavaScript treats them as line
        // ends inside a string literal.
        if (r.cp == 0x2028 || r.cp == 0x2029) {
            out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(i, r.len));
        }
        i += r.len;
    }
    out += '"';
}

// Needs a finite number: "inf" and "nan" have no exponent to find, so write() rejects them first.
std::string formatNumber(double d) {
    // Negative zero compares equal to zero and loses its sign here.
    if (d == 0) return "0";
    // Shortest round-trip digits, then laid out as ECMAScript does.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string out;
    if (sci[0] == '-') {
        out += '-';
        sci.erase(0, 1);
    }
    const std::size_t e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // atoi accepts the sign and the leading zero that to_chars writes, as in "-07".
    const int exp10 = std::atoi(sci.c_str() + e + 1);  // value = 0.d1d2... * 10^(exp10+1)
    const int k = static_cast<int>(digits.size());
    const int n = exp10 + 1;  // position of the decimal point after the first n digits
    const double mag = std::fabs(d);
    if (mag >= 1e-6 && mag < 1e21) {
        // 1500 has digits "15" and n = 4, so two zeros follow: "1500".
        if (n >= k) {
            out += digits;
            out.append(static_cast<std::size_t>(n - k), '0');
        } else if (n > 0) {
            // 1234.5 has digits "12345" and n = 4, giving "1234", the point and "5".
            out += digits.substr(0, static_cast<std::size_t>(n));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(n));
        } else {
            out += "0.";
            // 0.00025 has digits "25" and n = -3, so three zeros come after "0.".
            out.append(static_cast<std::size_t>(-n), '0');
            out += digits;
        }
        return out;
    }
    // Outside that range the exponent form is used: 1e21 gives "1e+21" and 1.5e-7 gives "1.5e-7",
    // without the padding zero of to_chars.
    out += digits[0];
    if (k > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    out += std::to_string(std::abs(exp10));
    return out;
}

Status write(std::string& out, const Value& v) {
    if (v.isNull()) {
        out += "null";
    } else if (const bool* b = v.asBool()) {
        out += *b ? "true" : "false";
    } else if (const std::int64_t* i = v.asInt()) {
        out += std::to_string(*i);
    } else if (const double* d = v.asDouble()) {
        // JSON has no notation for these values, so they end the write with an error instead of
        // producing invalid text.
        if (!std::isfinite(*d)) {
            return Error("json: unsupported value: " + std::string(std::isnan(*d) ? "NaN" : (*d > 0 ? "+Inf" : "-Inf")));
        }
        out += formatNumber(*d);
    } else if (const std::string* s = v.asString()) {
        writeString(out, *s);
    } else if (const Array* a = v.asArray()) {
        out += '[';
        for (std::size_t k = 0; k < a->size(); k++) {
            if (k > 0) out += ',';
            // A failure deep inside is passed straight up, leaving the brackets unclosed, so the
            // buffer must not be used after an error.
            if (Status err = write(out, (*a)[k])) return err;
        }
        out += ']';
    } else if (const Object* o = v.asObject()) {
        out += '{';
        bool first = true;
        // Members are written in the order the object yields them; no sorting happens here.
        for (const auto& [key, member] : *o) {
            if (!first) out += ',';
            first = false;
            writeString(out, key);
            out += ':';
            if (Status err = write(out, member)) return err;
        }
        out += '}';
    }
    return std::nullopt;
}

}  // namespace tavrin::json
