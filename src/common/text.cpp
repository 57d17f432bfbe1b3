/*
 * Formats, decodes, escapes, shortens and lower-cases UTF-8 text. The loops here take one sequence
 * at a time off the front of a string_view through decodeUtf8; a length of 0 makes them treat a
 * single byte in their own way (replace, escape, copy or count it), so they move forward on broken
 * input too. quote and escapeText cut the raw text with utf8Prefix before escaping it, so their
 * limits count bytes of input and the result can be longer.
 */
#include "common/text.h"

#include <cstdarg>
#include <cstdio>

namespace tavrin {

// Measures first, then writes. The measuring call uses up its va_list, so it works on a copy and
// args stays fresh for the second call. An empty result and a formatting error (n < 0) both give
// an empty string.
std::string vstrprintf(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        // The extra byte is for the terminating null, which lands on the one the string already
        // keeps behind its characters.
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    return out;
}

std::string strprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vstrprintf(fmt, args);
    va_end(args);
    return out;
}

// The first byte fixes the length and gives the top bits; each further byte adds six. E2 80 A6
// goes 0x2, 0x80, 0x2026.
Utf8Rune decodeUtf8(std::string_view s) {
    if (s.empty()) return {0, 0};
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len;
    char32_t cp;
    char32_t min;
    // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 upwards
    // would exceed U+10FFFF: all end in the last branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    // A sequence cut off by the end of the text counts as invalid, so callers must not pass text
    // split at arbitrary bytes.
    if (s.size() < len) return {0, 0};
    for (std::size_t i = 1; i < len; i++) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    // Some bad forms show only in the finished value: E0 80 80 gives 0, below its minimum 0x800,
    // and ED A0 80 gives the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string toValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const Utf8Rune r = decodeUtf8(s);
        // One mark per byte, not per broken sequence: E2 80 41 becomes two U+FFFD and "A".
        if (r.len == 0) {
            appendUtf8(out, 0xFFFD);
            s.remove_prefix(1);
        } else {
            out.append(s.substr(0, r.len));
            s.remove_prefix(r.len);
        }
    }
    return out;
}

namespace {

// Characters shown as they are by "%q". Controls, format characters,
// separators other than the space, private use and non-characters are
// escaped.
bool isPrintable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp < 0x7F) return true;
    if (cp >= 0x80 && cp <= 0xA0) return false;
    if (cp == 0xAD || cp == 0x61C || cp == 0x180E) return false;
    if (cp >= 0x2000 && cp <= 0x200F) return false;
    if (cp >= 0x2028 && cp <= 0x202F) return false;
    if (cp >= 0x205F && cp <= 0x206F) return false;
    if (cp == 0x3000 || cp == 0xFEFF) return false;
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;
    if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
    // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
    if ((cp & 0xFFFE) == 0xFFFE) return false;
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
    if (cp >= 0xE0000) return false;
    return true;
}

// quoteChar 0: no quote character is escaped.
void appendEscaped(std::string& out, char32_t cp, char quoteChar) {
    static const char* const hex = "0123456789abcdef";
    // Comes before the printable test, which would let the quote and the backslash through bare.
    if ((quoteChar != 0 && cp == static_cast<char32_t>(quoteChar)) || cp == '\\') {
        out += '\\';
        out += static_cast<char>(cp);
        return;
    }
    if (isPrintable(cp)) {
        appendUtf8(out, cp);
        return;
    }
    switch (cp) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    if (cp < 0x20 || cp == 0x7F) {
        out += "\\x";
        out += hex[cp >> 4];
        out += hex[cp & 0xF];
    } else if (cp < 0x10000) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
    } else {
        out += "\\U";
        for (int shift = 28; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
    }
}

void appendByteEscape(std::string& out, unsigned char b) {
    static const char* const hex = "0123456789abcdef";
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 0xF];
}

void appendAllEscaped(std::string& out, std::string_view s, char quoteChar) {
    while (!s.empty()) {
        const Utf8Rune r = decodeUtf8(s);
        if (r.len == 0) {
            appendByteEscape(out, static_cast<unsigned char>(s[0]));
            s.remove_prefix(1);
            continue;
        }
        appendEscaped(out, r.cp, quoteChar);
        s.remove_prefix(r.len);
    }
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

}  // namespace

std::string_view utf8Prefix(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    std::size_t end = 0;
    while (end < maxBytes) {
        // Decodes from the whole remainder, not just up to the limit, so a sequence crossing the
        // limit is recognised and left out: "ab€c" cut at 4 bytes gives "ab", as the euro sign
        // would end at byte 5.
        const Utf8Rune r = decodeUtf8(s.substr(end));
        const std::size_t len = r.len == 0 ? 1 : r.len;
        if (end + len > maxBytes) break;
        end += len;
    }
    return s.substr(0, end);
}

std::string clipText(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    // The ellipsis takes 3 bytes of the limit; a smaller maxBytes would wrap around in this
    // unsigned subtraction.
    return std::string(utf8Prefix(s, maxBytes - kEllipsis.size())) + std::string(kEllipsis);
}

std::string quote(std::string_view s) {
    const std::string_view shown = utf8Prefix(s, kQuotedBytes);
    std::string out = "\"";
    appendAllEscaped(out, shown, '"');
    out += '"';
    if (shown.size() < s.size()) out += kEllipsis;
    return out;
}

std::string escapeText(std::string_view s, std::size_t maxBytes) {
    const std::string_view shown = utf8Prefix(s, maxBytes);
    std::string out;
    appendAllEscaped(out, shown, 0);
    if (shown.size() < s.size()) out += kEllipsis;
    return out;
}

std::string quoteByte(unsigned char c) {
    // A byte stands for the character of the same code point.
    std::string out = "'";
    appendEscaped(out, c, '\'');
    out += '\'';
    return out;
}

namespace {

char32_t lowerRune(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c == 0x130) return 'i';
    // U+0138 is lower case yet even, so the parity rule below would turn it into U+0139.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        // Latin Extended-A alternates upper/lower, with the parity flipping
        // between U+0139 and U+0148 and again from U+0179.
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // Its lower case lies in Latin-1, so it must leave before the parity rule, which would
        // give U+0179.
        if (c == 0x178) return 0xFF;
        // U+0100 is even and becomes U+0101; U+0139 is odd within a flipped stretch and becomes
        // U+013A.
        const bool isUpper = oddUpper ? (c % 2 == 1) : (c % 2 == 0);
        return isUpper ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c == 0x212A) return 'k';
    if (c == 0x212B) return 0xE5;
    return c;
}

}  // namespace

std::string toLowerUnicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const Utf8Rune r = decodeUtf8(s);
        if (r.len == 0) {
            // Invalid bytes are copied as they are, so the result is valid UTF-8 only if the input
            // was.
            out += s[0];
            s.remove_prefix(1);
            continue;
        }
        appendUtf8(out, lowerRune(r.cp));
        s.remove_prefix(r.len);
    }
    return out;
}

}  // namespace tavrin
