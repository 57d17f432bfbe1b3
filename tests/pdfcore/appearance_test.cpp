/*
 * Checks the chain that turns a stamp's text and placement into PDF bytes, link by link. UTF-8
 * text becomes one byte per character, those bytes index the width tables, and the widths decide
 * whether a line of the stamp is shrunk or cut. Beside that, page fractions become a rectangle in
 * page coordinates plus the size of the stamp as displayed, the size a content stream is drawn to.
 * Text strings and dates have encodings of their own and are tested apart. Many expected values
 * are exact literals, so a change in number formatting or rounding fails here too.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pdfcore/appearance.h"
#include "pdfcore/pdfdate.h"
#include "pdfcore/wintext.h"

namespace tavrin::pdf {
namespace {

// One character gives one byte, whatever its length in UTF-8: the four bytes of the emoji become a
// single "?", while two bytes that form no character become two. Tab, line feed and carriage
// return turn into spaces rather than "?", so pasted text keeps its word breaks.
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
    // Starts above Latin-1, whose characters keep their own value as the byte. The range 0x80 to
    // 0x9F has 32 codes, five of them unassigned in Windows-1252 (the ones excluded below), which
    // leaves 27.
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
    // U+00E9 is in WinAnsi, yet this lookup has no entry for it: it answers for the extras alone,
    // and the Latin-1 range has to be handled by the caller.
    EXPECT_FALSE(winAnsiByte(0xE9).has_value());
}

TEST(WidthTables, KnownMetrics) {
    // Widths are in thousandths of the font size, so these sum to 4112, or 41.12 points at size
    // 10.
    EXPECT_EQ(textWidth("Helvetica", kHelveticaWidths), 722 + 556 + 222 + 500 + 556 + 278 + 222 + 500 + 556);
    EXPECT_EQ(kHelveticaWidths[0x20], 278);
    EXPECT_EQ(kHelveticaBoldWidths[0x21], 333);
    EXPECT_EQ(kHelveticaWidths[0x7F], 761);
    EXPECT_EQ(kHelveticaBoldWidths[0x80], 556);
    EXPECT_EQ(kHelveticaWidths[0x85], 1000);
    // Codes with no character have width 0, so they add nothing to a sum; the tables still need an
    // entry there because any byte value may be used as an index.
    for (const int b : {0x00, 0x1F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        EXPECT_EQ(kHelveticaWidths[b], 0) << b;
        EXPECT_EQ(kHelveticaBoldWidths[b], 0) << b;
    }
    EXPECT_EQ(textWidth("", kHelveticaWidths), 0);
}

TEST(WidthTables, SameTextInBothFonts) {
    // Standard Helvetica and Helvetica-Bold metrics; a character outside
    // WinAnsi is measured as the "?" that replaces it.
    struct Case {
        const char* text;
        std::int64_t regular, bold;
    } cases[] = {
        {"A", 667, 722},
        {"i", 222, 278},
        {"Maria 1", 833 + 556 + 333 + 222 + 556 + 278 + 556, 833 + 556 + 389 + 278 + 556 + 278 + 556},
        {"Ação", 667 + 500 + 556 + 556, 722 + 556 + 556 + 611},
        {"€…", 556 + 1000, 556 + 1000},
        {"中", 556, 611},
    };
    for (const Case& c : cases) {
        // Conversion comes first because the tables are indexed by WinAnsi byte. Measured as
        // UTF-8, "ç" would count as two characters.
        const std::string bytes = toWinAnsi(c.text);
        EXPECT_EQ(textWidth(bytes, kHelveticaWidths), c.regular) << c.text;
        EXPECT_EQ(textWidth(bytes, kHelveticaBoldWidths), c.bold) << c.text;
    }
}

// The emoji case in numbers: U+1F600 less 0x10000 is 0xF600; its upper ten bits give D800 + 3D =
// D83D, its lower ten DC00 + 200 = DE00.
TEST(TextString, AsciiStaysElseUtf16BE) {
    EXPECT_EQ(TextString("Joao"), "Joao");
    EXPECT_EQ(TextString(""), "");
    // The length is passed because the literal holds NUL bytes, at which a plain conversion from a
    // C string would stop: 2 bytes of byte order mark plus 4 characters of 2 bytes make 10.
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
    // The offset moves the clock time and is also written out: 17:07:09 UTC at -3 h reads 14:07:09
    // followed by -03'00'. For a negative offset, hours and minutes come from its magnitude, so
    // -34200 s is -09'30'. Offset 0 is written as Z.
    for (const auto& c : cases) EXPECT_EQ(pdfDate(ZonedTime{t, c.offset}), c.want) << c.offset;
    EXPECT_EQ(pdfDate(ZonedTime{0, 0}), "D:19700101000000Z");
    EXPECT_EQ(pdfDate(ZonedTime{951782400, 0}), "D:20000229000000Z");  // leap day
    // Before 1970 the day count has to round down: second -1 is second 86399 of day -1. Rounding
    // towards zero would leave it in 1970 with a negative time of day.
    EXPECT_EQ(pdfDate(ZonedTime{-1, 0}), "D:19691231235959Z");
}

TEST(PdfDate, NowCarriesTheLocalOffset) {
    const ZonedTime z = ZonedTime::now();
    // The current time can't be known here, so only bounds are checked: a moment in late 2023 as
    // the lower limit, and 14 hours, the widest UTC offset in use, for the zone.
    EXPECT_GT(z.unixSeconds, 1700000000);
    EXPECT_LE(std::abs(z.offsetSeconds), 14 * 3600);
}


// --- Stamp geometry ---------------------------------------------------------

std::string boxText(const Box& b) {
    // Comparing formatted numbers lets the cases below state plain decimals instead of allowing
    // for floating-point error.
    return FormatNumber(b.LLX) + " " + FormatNumber(b.LLY) + " " + FormatNumber(b.URX) + " " +
           FormatNumber(b.URY);
}

// Both boxes are the same, so the cases do not show which of the two the geometry prefers.
Page pageWith(Box crop, int rotate) {
    Page p;
    p.MediaBox = crop;
    p.CropBox = crop;
    p.Rotate = rotate;
    return p;
}

// X and Y run from the top left corner of the page as displayed, while the result is in page
// coordinates, which start at the bottom left. For the 400 x 600 offset box upright, Y 0.1 puts
// the top edge at 620 - 60 = 560 and H 0.2 the bottom at 440. Turned by 90, the displayed page is
// 600 x 400: X runs up the page from 20 + 150 = 170, and Y runs rightwards from 10 + 40 = 50.
TEST(StampGeometry, RotationsAndCropBoxes) {
    const Box a4{0, 0, 595.276, 841.89};
    const Box offset{10, 20, 410, 620};  // crop box away from the origin
    struct Case {
        Box crop;
        int rotate;
        Placement pl;
        const char* rect;
        // The size as displayed, not that of the rect: at 90 and 270 the two are swapped. The rect
        // "50 170 130 470" is 80 wide and 300 high, but the stamp is drawn 300 wide and 80 high.
        const char* w;
        const char* h;
    } cases[] = {
        {a4, 0, {0, 0.6, 0.8, 0.3, 0.1}, "357.1656 84.189 535.7484 168.378", "178.5828", "84.189"},
        {a4, 90, {0, 0.6, 0.8, 0.3, 0.1}, "476.2208 505.134 535.7484 757.701", "252.567", "59.5276"},
        {offset, 0, {0, 0.25, 0.1, 0.5, 0.2}, "110 440 310 560", "200", "120"},
        {offset, 90, {0, 0.25, 0.1, 0.5, 0.2}, "50 170 130 470", "300", "80"},
        {offset, 180, {0, 0.25, 0.1, 0.5, 0.2}, "110 80 310 200", "200", "120"},
        {offset, 270, {0, 0.25, 0.1, 0.5, 0.2}, "290 170 370 470", "300", "80"},
        // Cut to the page: X -0.2, W 0.5 covers the fractions 0 to 0.3.
        {offset, 0, {0, -0.2, 0.1, 0.5, 0.2}, "10 440 130 560", "120", "120"},
        // Y + H beyond the bottom edge is cut at the edge.
        {offset, 0, {0, 0.25, 0.9, 0.5, 0.5}, "110 20 310 80", "200", "60"},
    };
    for (const auto& c : cases) {
        auto g = stampGeometry(c.pl, pageWith(c.crop, c.rotate));
        ASSERT_TRUE(g.ok()) << c.rotate;
        EXPECT_EQ(boxText(g->rect), c.rect) << c.rotate;
        EXPECT_EQ(FormatNumber(g->w), c.w) << c.rotate;
        EXPECT_EQ(FormatNumber(g->h), c.h) << c.rotate;
    }
}

TEST(StampGeometry, RefusesInvalidOrTinyStamps) {
    // On this page the width limit lies between two cases: 0.004 * 600 = 2.4 points is refused,
    // 0.005 * 600 = 3 points is accepted.
    const Page page = pageWith(Box{0, 0, 600, 800}, 0);
    // NaN makes ordered comparisons false, so a check of size or bounds alone could let it
    // through. Values that are not finite therefore have their own error text.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Placement pl;
        const char* err;  // null: accepted
    } cases[] = {
        {{0, nan, 0.1, 0.2, 0.2}, "posição do selo inválida"},
        {{0, 0.1, 0.1, inf, 0.2}, "posição do selo inválida"},
        {{0, 0.1, 0.1, 0.2, -inf}, "posição do selo inválida"},
        {{0, 1.2, 0.1, 0.2, 0.2}, "o selo ficou pequeno demais ou fora da página"},
        {{0, 0.1, 0.1, 0.004, 0.2}, "o selo ficou pequeno demais ou fora da página"},
        {{0, 0.1, 0.1, 0.2, 0}, "o selo ficou pequeno demais ou fora da página"},
        {{0, 0.1, 0.1, -0.2, 0.2}, "o selo ficou pequeno demais ou fora da página"},
        {{0, 0.5, 0.5, 0.005, 0.2}, nullptr},
    };
    for (const auto& c : cases) {
        auto g = stampGeometry(c.pl, page);
        if (c.err == nullptr) {
            EXPECT_TRUE(g.ok()) << c.pl.X << " " << c.pl.W;
        } else {
            ASSERT_FALSE(g.ok());
            EXPECT_EQ(g.error().text(), c.err);
        }
    }
}

TEST(Clamp, LimitsToBounds) {
    EXPECT_EQ(clamp(-1, 0, 1), 0);
    EXPECT_EQ(clamp(2, 0, 1), 1);
    EXPECT_EQ(clamp(0.25, 0, 1), 0.25);
    // 3.78 is the bar width of the 180-point stamp below, 0.021 * 180; within the bounds it must
    // come back unchanged.
    EXPECT_EQ(clamp(3.78, 2, 7), 3.78);
}

// --- Appearance stream ------------------------------------------------------

std::vector<std::string> contentLines(const std::string& content) {
    // Only text closed by a line feed becomes a line. Anything after the last one is not returned,
    // which is why the check at the end compares start with the size; empty content passes it.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); i++) {
        if (content[i] == '\n') {
            out.push_back(content.substr(start, i - start));
            start = i + 1;
        }
    }
    EXPECT_EQ(start, content.size()) << "content must end with a line feed";
    return out;
}

TEST(BuildAppearance, ThreeLineStampByteExact) {
    const std::string c = buildAppearance("ASSINADO DIGITALMENTE", "TITULAR DE TESTE",
                                          {"Data: 05/03/2026 14:07:09 -03:00"}, 180, 54);
    // The border is stroked along the middle of its path, so a 0.75 line is inset by 0.375 and its
    // box is 0.75 smaller than the stamp; otherwise half the line would fall outside. Text starts
    // at 9.18, the bar's 3.78 plus a pad of 5.4, a tenth of the height. Strings are written in
    // hex, so parentheses and backslashes need no escaping.
    const std::vector<std::string> want = {
        "q",
        "1 1 1 rg 0 0 180 54 re f",
        "0.145 0.388 0.922 rg 0 0 3.78 54 re f",
        "0.145 0.388 0.922 RG 0.75 w 0.375 0.375 179.25 53.25 re S",
        "BT /F2 11.2 Tf 0.118 0.251 0.686 rg 9.18 38.6508 Td "
        "<415353494E41444F204449474954414C4D454E5445> Tj ET",
        "BT /F2 14 Tf 0.043 0.067 0.125 rg 9.18 22.562 Td <544954554C4152204445205445535445> Tj ET",
        "BT /F1 9.8 Tf 0.278 0.333 0.412 rg 9.18 9.1192 Td "
        "<446174613A2030352F30332F323032362031343A30373A3039202D30333A3030> Tj ET",
        "Q",
    };
    EXPECT_EQ(contentLines(c), want);
}

TEST(BuildAppearance, DropsFurtherLinesWhenTooLow) {
    // h 20: pad 2, 16 points of height for five lines; only two remain.
    const std::string c = buildAppearance("T", "H", {"a", "b", "c"}, 200, 20);
    const auto lines = contentLines(c);
    // Four lines of frame, two of text and the closing Q. Lines are dropped from the end, so title
    // and holder outlast the details; the count is asserted before indexing.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[4].starts_with("BT /F2 ")) << lines[4];
    EXPECT_TRUE(lines[4].ends_with("<54> Tj ET")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("BT /F2 ")) << lines[5];
    EXPECT_TRUE(lines[5].ends_with("<48> Tj ET")) << lines[5];
    EXPECT_EQ(c.find("/F1"), std::string::npos);
}

TEST(BuildAppearance, ShrinksThenCutsAnOverlongHolder) {
    // Slightly too wide: shrunk to the available width, not cut.
    // w 100, h 30: bar 2.1, pad 3, width 91.9; base size 14.
    const std::string fits = buildAppearance("", "ABCDEFGHIJK", {}, 100, 30);
    // natural width 7222/1000 * 14 = 101.108 > 91.9: size 91.9 * 14 / 101.108
    EXPECT_NE(fits.find("BT /F2 12.725 Tf "), std::string::npos) << fits;
    // All eleven letters are still there, so the text was only made smaller.
    EXPECT_NE(fits.find("<4142434445464748494A4B>"), std::string::npos);

    const std::string name = "MARIA DAS GRACAS DE OLIVEIRA SANTOS PEREIRA DA SILVA";
    const std::string c = buildAppearance("", name, {}, 100, 30);
    const auto lines = contentLines(c);
    // The empty title and the missing details produce no line at all: four lines of frame, the
    // holder and the closing Q.
    ASSERT_EQ(lines.size(), 6u);
    // Smallest allowed size: 0.55 * 14.
    ASSERT_TRUE(lines[4].starts_with("BT /F2 7.7 Tf ")) << lines[4];
    // Takes the hex string between the angle brackets and decodes it two digits at a time, giving
    // back the WinAnsi bytes that were drawn.
    const std::size_t lt = lines[4].find('<');
    const std::size_t gt = lines[4].find('>');
    const std::string hex = lines[4].substr(lt + 1, gt - lt - 1);
    std::string text;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\x85');
    // Spaces before the cut are removed, so the ellipsis follows a letter directly.
    EXPECT_NE(text[text.size() - 2], ' ');
    EXPECT_TRUE(name.starts_with(text.substr(0, text.size() - 1)));
    EXPECT_LE(static_cast<double>(textWidth(text, kHelveticaBoldWidths)) * 7.7 / 1000, 91.9);
    // The next longer prefix (past the trimmed spaces) would not have fitted
    // with the ellipsis.
    std::size_t kept = text.size() - 1;
    while (name[kept] == ' ') kept++;
    const std::string longer = name.substr(0, kept + 1);
    // The added 7.7 is the ellipsis, 1000 thousandths wide at size 7.7. Together with the check
    // above this pins the cut from both sides: the text fits, and one more letter would not.
    EXPECT_GT(static_cast<double>(textWidth(longer, kHelveticaBoldWidths)) * 7.7 / 1000 + 7.7, 91.9);
}

TEST(BuildAppearance, NoTextWhenEmptyOrNoRoom) {
    const std::string frame =
        "q\n1 1 1 rg 0 0 180 54 re f\n0.145 0.388 0.922 rg 0 0 3.78 54 re f\n"
        "0.145 0.388 0.922 RG 0.75 w 0.375 0.375 179.25 53.25 re S\nQ\n";
    // Empty strings count as no text, including empty detail lines, but the frame is still drawn.
    // In the narrow case after this one, the two pads of 5.4 already exceed the 10 points of
    // width.
    EXPECT_EQ(buildAppearance("", "", {"", ""}, 180, 54), frame);
    // 10 points wide: nothing is left for text beside the bar and margins.
    EXPECT_EQ(buildAppearance("T", "H", {}, 10, 54).find("BT"), std::string::npos);
    // 3 points high: no room either.
    EXPECT_EQ(buildAppearance("T", "H", {}, 100, 3).find("BT"), std::string::npos);
}

TEST(TruncateToWidth, CutsAndTrimsSpaces) {
    // Helvetica at size 1000: widths in points equal the table's.
    // "AB CD" = 667 + 667 + 278 + 722 + 722 = 3056; ellipsis 1000.
    EXPECT_EQ(truncateToWidth("AB CD", kHelveticaWidths, 1000, 3056), "AB CD");
    // "AB C" with the ellipsis is 3334, too wide; "AB " with it is 2612 and fits, and the trailing
    // space is then trimmed.
    EXPECT_EQ(truncateToWidth("AB CD", kHelveticaWidths, 1000, 2700), "AB\x85");
    // "AB C%%" = 4112: "AB C" + ellipsis = 3334 fits in 3400.
    EXPECT_EQ(truncateToWidth("AB C%%", kHelveticaWidths, 1000, 3400), "AB C\x85");
    // The ellipsis alone is 1000 wide and is returned even though the limit is 500: the result can
    // exceed the limit when not even one character fits. Empty text stays empty and gets no
    // ellipsis.
    EXPECT_EQ(truncateToWidth("AB CD", kHelveticaWidths, 1000, 500), "\x85");
    EXPECT_EQ(truncateToWidth("", kHelveticaWidths, 10, 5), "");
}

}  // namespace
}  // namespace tavrin::pdf
