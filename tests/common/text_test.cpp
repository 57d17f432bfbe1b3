// Quoting and cutting of texts that came from outside: whatever their size,
// what goes into a failure text or a log line stays short.
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace tavrin {
namespace {

// Checks three ways of taming foreign text. quote and escapeText are bounded by a multiple of
// kQuotedBytes, as escaping can lengthen what they keep, while clipText bounds the finished text,
// ellipsis included. The ellipsis is one character but three bytes in UTF-8, which the sums below
// depend on.
const std::string kEllipsis = "\xE2\x80\xA6";

// The limit counts input bytes before escaping, and the ellipsis goes after the closing quote. In
// the two-byte case one byte of room is left, so the whole "é" is dropped.
TEST(Quote, LongTextsAreCutOnACharacterWithAnEllipsis) {
    struct Case {
        const char* what;
        std::string in, want;
    };
    const std::string ten(10, 'x');
    const Case cases[] = {
        {"at the limit", std::string(kQuotedBytes, 'a'), "\"" + std::string(kQuotedBytes, 'a') + "\""},
        {"one byte over", std::string(kQuotedBytes + 1, 'a'), "\"" + std::string(kQuotedBytes, 'a') + "\"" + kEllipsis},
        // "é" is two bytes: the cut never splits it.
        {"two-byte characters", std::string(kQuotedBytes - 1, 'a') + "éé",
         "\"" + std::string(kQuotedBytes - 1, 'a') + "\"" + kEllipsis},
        // Invalid bytes count one each and are escaped.
        {"junk bytes", std::string(100000, '\xff'),
         [] {
             // Four characters come out for each input byte kept, so this result is about four
             // times the limit.
             std::string s = "\"";
             for (std::size_t i = 0; i < kQuotedBytes; i++) s += "\\xff";
             return s + "\"";
         }() + kEllipsis},
    };
    for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.what;
}

TEST(Quote, TenMegabyteTokenGivesAShortText) {
    const std::string junk(10 << 20, '\x01');
    // Four characters per escaped byte is the worst case here; the 8 spare bytes cover two quotes
    // and a three-byte ellipsis.
    EXPECT_LE(quote(junk).size(), 4 * kQuotedBytes + 8);
    EXPECT_LE(escapeText(junk).size(), 4 * kQuotedBytes + 8);
}

TEST(EscapeText, LineBreaksNeverGetThrough) {
    struct Case {
        std::string in, want;
    };
    // A raw line break could pass for the start of a new log entry. Double quotes stay as they
    // are, backslashes are doubled, and U+2028, a line separator, is escaped as well. The explicit
    // length 3 keeps the zero byte in the input.
    const Case cases[] = {
        {"pdf_info", "pdf_info"},
        {"ping\n2026-01-01 00:00:00 [1] x", "ping\\n2026-01-01 00:00:00 [1] x"},
        {"a\rb\"c\\d", "a\\rb\"c\\\\d"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"x\xe2\x80\xa8y", "x\\u2028y"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeText(c.in), c.want) << c.in;
}

TEST(ClipText, AtMostTheGivenBytes) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string want;
    };
    // With a maximum of 6, the ellipsis leaves 3 bytes for text. "aé" fills them exactly; in
    // "ab€€" the three-byte "€" no longer fits after "ab", so the result has 5 bytes.
    const Case cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abc" + kEllipsis},
        {"aééé", 6, "aé" + kEllipsis},
        {"ab€€", 6, "ab" + kEllipsis},
    };
    for (const Case& c : cases) {
        const std::string got = clipText(c.in, c.max);
        EXPECT_EQ(got, c.want) << c.in;
        EXPECT_LE(got.size(), c.max) << c.in;
    }
}

}  // namespace
}  // namespace tavrin
