#include <gtest/gtest.h>

#include <string>

#include "pdfcore/pdfdate.h"
#include "pdfcore/wintext.h"

namespace tavrin::pdf {
namespace {

TEST(WinAnsi, MapsLatin1AndWindowsExtras) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"São Paulo – 10 €", "S\xE3o Paulo \x96 10 \x80"},
        {"a\tb\nc\rd", "a b c d"},
        {"中", "?"},
        {"\xF0\x9F\x98\x80", "?"},   // emoji
        {"\x7F\x01", "??"},          // controls and DEL
        {"\xC2\x85", "?"},           // U+0085 is a C1 control, not the ellipsis
        {"\xE2\x80\xA6\xC5\xA0\xC5\xB8", "\x85\x8A\x9F"},
        {"\xFF\xC3", "??"},          // invalid bytes, one "?" each
        {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(toWinAnsi(c.in), c.want) << c.in;
}

TEST(WinAnsi, MapCoversTheTwentySevenExtras) {
    int mapped = 0;
    for (char32_t cp = 0x100; cp < 0x3000; cp++) {
        if (const auto b = winAnsiByte(cp)) {
            mapped++;
            EXPECT_GE(*b, 0x80);
            EXPECT_LE(*b, 0x9F);
            EXPECT_NE(*b, 0x81);
            EXPECT_NE(*b, 0x8D);
            EXPECT_NE(*b, 0x8F);
            EXPECT_NE(*b, 0x90);
            EXPECT_NE(*b, 0x9D);
        }
    }
    EXPECT_EQ(mapped, 27);
    EXPECT_EQ(winAnsiByte(0x20AC), 0x80);
    EXPECT_EQ(winAnsiByte(0x2122), 0x99);
    EXPECT_FALSE(winAnsiByte(0xE9).has_value());
}

TEST(WidthTables, KnownMetrics) {
    EXPECT_EQ(textWidth("Helvetica", kHelveticaWidths), 722 + 556 + 222 + 500 + 556 + 278 + 222 + 500 + 556);
    EXPECT_EQ(kHelveticaWidths[0x20], 278);
    EXPECT_EQ(kHelveticaBoldWidths[0x21], 333);
    EXPECT_EQ(kHelveticaWidths[0x7F], 761);
    EXPECT_EQ(kHelveticaBoldWidths[0x80], 556);
    EXPECT_EQ(kHelveticaWidths[0x85], 1000);
    for (const int b : {0x00, 0x1F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        EXPECT_EQ(kHelveticaWidths[b], 0) << b;
        EXPECT_EQ(kHelveticaBoldWidths[b], 0) << b;
    }
    EXPECT_EQ(textWidth("", kHelveticaWidths), 0);
}

TEST(TextString, AsciiStaysElseUtf16BE) {
    EXPECT_EQ(TextString("Joao"), "Joao");
    EXPECT_EQ(TextString(""), "");
    EXPECT_EQ(TextString("Jo\xC3\xA3o"), std::string("\xFE\xFF\x00J\x00o\x00\xE3\x00o", 10));
    // A tab is outside the printable range, so the whole text goes to UTF-16.
    EXPECT_EQ(TextString("a\tb"), std::string("\xFE\xFF\x00" "a\x00\t\x00" "b", 8));
    // Above U+FFFF: a surrogate pair; an invalid byte: U+FFFD.
    EXPECT_EQ(TextString("\xF0\x9F\x98\x80\xFF"), std::string("\xFE\xFF\xD8\x3D\xDE\x00\xFF\xFD", 8));
}

TEST(PdfDate, ZoneOffsets) {
    // 2026-03-05T17:07:09Z
    const std::int64_t t = 1772730429;
    struct Case {
        std::int32_t offset;
        const char* want;
    } cases[] = {
        {-3 * 3600, "D:20260305140709-03'00'"},
        {0, "D:20260305170709Z"},
        {5 * 3600 + 1800, "D:20260305223709+05'30'"},
        {-(9 * 3600 + 30 * 60), "D:20260305073709-09'30'"},
        {14 * 3600, "D:20260306070709+14'00'"},  // crosses midnight
    };
    for (const auto& c : cases) EXPECT_EQ(pdfDate(ZonedTime{t, c.offset}), c.want) << c.offset;
    EXPECT_EQ(pdfDate(ZonedTime{0, 0}), "D:19700101000000Z");
    EXPECT_EQ(pdfDate(ZonedTime{951782400, 0}), "D:20000229000000Z");  // leap day
    EXPECT_EQ(pdfDate(ZonedTime{-1, 0}), "D:19691231235959Z");
}

TEST(PdfDate, NowCarriesTheLocalOffset) {
    const ZonedTime z = ZonedTime::now();
    EXPECT_GT(z.unixSeconds, 1700000000);
    EXPECT_LE(std::abs(z.offsetSeconds), 14 * 3600);
}

}  // namespace
}  // namespace tavrin::pdf
