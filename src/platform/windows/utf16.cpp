/*
 * Converts between UTF-16 and UTF-8 one character at a time, replacing what cannot be decoded with
 * U+FFFD, and overwrites UTF-16 buffers with zeros. The pointer and optional forms are thin
 * wrappers over fromUtf16 and toUtf16Into, which hold the loops.
 */
#include "platform/windows/utf16.h"

#include "common/text.h"

namespace tavrin::win {

namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string fromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (isHigh(u) && i + 1 < text.size() && isLow(text[i + 1])) {
            // Each half of the pair carries ten bits. For D83D DE00 that is 0x10000 + (0x3D << 10)
            // + 0x200, which is U+1F600.
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (isHigh(u) || isLow(u)) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::string utf16PtrToString(const char16_t* text) {
    if (text == nullptr) return {};
    return fromUtf16(std::u16string_view(text));
}

std::optional<std::u16string> toUtf16(std::string_view text) {
    std::u16string out;
    if (!toUtf16Into(text, out)) return std::nullopt;
    return out;
}

bool toUtf16Into(std::string_view text, std::u16string& out) {
    out.clear();
    // Never more units than bytes, so the buffer does not move while filled.
    out.reserve(text.size());
    while (!text.empty()) {
        Utf8Rune r = decodeUtf8(text);
        // An undecodable byte counts as one character of length 1, so the loop always advances.
        if (r.len == 0) r = {0xFFFD, 1};
        // Units converted before the zero character remain in out, so a caller must still wipe it
        // after a false result.
        if (r.cp == 0) return false;
        if (r.cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((r.cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((r.cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(r.cp);
        }
        text.remove_prefix(r.len);
    }
    return true;
}

void secureZero(char16_t* units, std::size_t n) {
    volatile char16_t* p = units;
    for (std::size_t i = 0; i < n; ++i) p[i] = 0;
}

}  // namespace tavrin::win
