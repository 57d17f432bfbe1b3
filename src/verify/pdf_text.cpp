/*
 * Turns a text string into UTF-8 by looking at its first bytes: a UTF-16BE mark, then a UTF-8
 * mark, and without either each byte is one character.
 */
#include "verify/pdf_text.h"

#include "common/text.h"

namespace tavrin::verify {

namespace {

// PDFDocEncoding differs from Latin-1 in 0x18-0x1F and 0x80-0xA0; the
// control-range marks are rare in names and are kept as they are.
constexpr char32_t kHighRange[] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC,
};

}  // namespace

std::string pdfTextToUtf8(std::string_view b) {
    std::string out;
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF) {
        for (std::size_t i = 2; i + 1 < b.size(); i += 2) {
            char32_t u = static_cast<unsigned char>(b[i]) << 8 | static_cast<unsigned char>(b[i + 1]);
            // A high surrogate needs two more bytes for its partner. D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = U+1F600, and the extra step of i skips the low half.
            if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
                const char32_t low = static_cast<unsigned char>(b[i + 2]) << 8 | static_cast<unsigned char>(b[i + 3]);
                if (low >= 0xDC00 && low < 0xE000) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                } else {
                    // Only the high half is replaced; i stays put, so the next unit is still
                    // decoded by itself.
                    u = 0xFFFD;
                }
            } else if (u >= 0xD800 && u < 0xE000) {
                u = 0xFFFD;
            }
            appendUtf8(out, u);
        }
        return out;
    }
    if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return toValidUtf8(b.substr(3));
    for (char c : b) {
        const auto byte = static_cast<unsigned char>(c);
        // The table starts at 0x80, so 0x80 reads entry 0 (a bullet) and 0xA0 the last entry, the
        // euro sign.
        appendUtf8(out, byte >= 0x80 && byte <= 0xA0 ? kHighRange[byte - 0x80] : char32_t{byte});
    }
    return out;
}

}  // namespace tavrin::verify
