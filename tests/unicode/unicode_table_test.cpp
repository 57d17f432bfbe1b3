// The generated property table and the cluster rules, checked against ICU,
// the reference the table was generated from.
#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <random>
#include <string>
#include <vector>

#include "common/graphemes.h"
#include "common/unicode_props.h"

namespace tavrin {
namespace {

// Compares the first three fields of the version and ignores ICU's fourth. Character properties
// change between Unicode versions, so the tests below skip on a mismatch rather than report
// differences that are no error in the table.
bool sameUnicodeAsIcu() {
    UVersionInfo v;
    u_getUnicodeVersion(v);
    const int* table = unicodeTableVersion();
    return v[0] == table[0] && v[1] == table[1] && v[2] == table[2];
}

// Translates ICU's break values into the table's own. Emoji modifiers count as Extend, and any
// value without a case here becomes Other, so the table is expected to hold Other for those
// characters too.
GraphemeBreak icuBreak(UChar32 c) {
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_CR: return GraphemeBreak::CR;
        case U_GCB_LF: return GraphemeBreak::LF;
        case U_GCB_CONTROL: return GraphemeBreak::Control;
        case U_GCB_EXTEND:
        case U_GCB_E_MODIFIER: return GraphemeBreak::Extend;
        case U_GCB_ZWJ: return GraphemeBreak::ZWJ;
        case U_GCB_REGIONAL_INDICATOR: return GraphemeBreak::RegionalIndicator;
        case U_GCB_PREPEND: return GraphemeBreak::Prepend;
        case U_GCB_SPACING_MARK: return GraphemeBreak::SpacingMark;
        case U_GCB_L: return GraphemeBreak::L;
        case U_GCB_V: return GraphemeBreak::V;
        case U_GCB_T: return GraphemeBreak::T;
        case U_GCB_LV: return GraphemeBreak::LV;
        case U_GCB_LVT: return GraphemeBreak::LVT;
        default: return GraphemeBreak::Other;
    }
}

TEST(UnicodeTable, EveryCodePointAsIcuHasIt) {
    if (!sameUnicodeAsIcu()) GTEST_SKIP() << "ICU has another Unicode version: run scripts/gen-unicode-table.sh";
    int wrong = 0;
    // Walks the whole code space, surrogates included, but stops after ten mismatches so that a
    // stale table does not flood the report.
    for (UChar32 c = 0; c <= 0x10FFFF && wrong < 10; c++) {
        const CharProps p = charProps(static_cast<char32_t>(c));
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        // Consonants and viramas are marked in these six scripts only; in any other script both
        // flags must be false, even for a character of combining class 9.
        const bool conjunctScript = script == USCRIPT_DEVANAGARI || script == USCRIPT_BENGALI ||
                                    script == USCRIPT_GUJARATI || script == USCRIPT_ORIYA ||
                                    script == USCRIPT_TELUGU || script == USCRIPT_MALAYALAM;
        const int ccc = u_getCombiningClass(c);
        // Worked cases: U+094D is Devanagari, class 9 and Extend, so both virama and
        // combiningExtend are expected. U+0301 is Extend with class 230 but in none of the six
        // scripts, so only combiningExtend. U+200C is Extend with class 0, so neither.
        const bool same =
            p.graphemeBreak == icuBreak(c) &&
            p.extendedPictographic == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) &&
            p.format == (u_charType(c) == U_FORMAT_CHAR) &&
            p.conjunctConsonant ==
                (conjunctScript && u_getIntPropertyValue(c, UCHAR_INDIC_SYLLABIC_CATEGORY) == U_INSC_CONSONANT) &&
            p.virama == (conjunctScript && ccc == 9) &&
            p.combiningExtend == (icuBreak(c) == GraphemeBreak::Extend && ccc != 0);
        if (!same) {
            ADD_FAILURE() << "U+" << std::hex << c;
            wrong++;
        }
    }
    // Beyond the code space, nothing.
    EXPECT_FALSE(charProps(0x110000).format);
    // The largest 32-bit value must also get the defaults, so the lookup has to check its range
    // before it indexes anything.
    EXPECT_EQ(charProps(0xFFFFFFFF).graphemeBreak, GraphemeBreak::Other);
}

// The cluster starts of s by ICU's character break iterator.
std::vector<std::size_t> icuClusterStarts(const std::u32string& s) {
    // ICU works on UTF-16 and reports offsets in units, while the scanner counts code points. Each
    // unit therefore remembers its code point: for U+1F468 followed by U+200D the units map to 0,
    // 0, 1.
    std::u16string text;
    std::vector<std::size_t> indexOfUnit;  // code point index of each UTF-16 unit
    for (std::size_t i = 0; i < s.size(); i++) {
        UChar units[2];
        int32_t n = 0;
        UBool error = false;
        // Writes one or two units and advances n by as many; two is the most a code point needs,
        // hence the size of the buffer.
        U16_APPEND(units, n, 2, static_cast<UChar32>(s[i]), error);
        EXPECT_FALSE(error);
        for (int32_t k = 0; k < n; k++) {
            text += static_cast<char16_t>(units[k]);
            indexOfUnit.push_back(i);
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    // The iterator reads text in place rather than copying it, so text must stay unchanged and
    // alive until ubrk_close.
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()),
                                   static_cast<int32_t>(text.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::vector<std::size_t> starts;
    if (!U_SUCCESS(status)) return starts;
    for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) {
        // ICU also reports the end of the text as a boundary. No cluster starts there and
        // indexOfUnit has no entry for it, so it is left out.
        if (static_cast<std::size_t>(b) < text.size()) starts.push_back(indexOfUnit[static_cast<std::size_t>(b)]);
    }
    ubrk_close(it);
    return starts;
}

// The scanner carries state from one code point to the next, so each string needs a fresh scanner
// and must be fed from its beginning, in order and without gaps.
std::vector<std::size_t> clusterStarts(const std::u32string& s) {
    GraphemeScanner scanner;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); i++) {
        if (scanner.startsCluster(s[i])) starts.push_back(i);
    }
    return starts;
}

TEST(GraphemeScanner, ClustersAsIcuFindsThem) {
    if (!sameUnicodeAsIcu()) GTEST_SKIP() << "ICU has another Unicode version: run scripts/gen-unicode-table.sh";
    // Characters of every break value, joined at random: controls, letters,
    // accents, joiners, emoji with tones and selectors, flags, jamo,
    // prepended and spacing marks, format characters.
    const char32_t pool[] = {U'\r', U'\n', 0x01, U'a', U' ', 0x0301, 0x200D, 0x200C, 0xFE0F, 0x1F468, 0x1F469,
                             0x1F44D, 0x1F3FD, 0x2764, 0x1F1E7, 0x1F1F7, 0x1100, 0x1161, 0x11A8, 0xAC00, 0xAC01,
                             0x0600, 0x0903, 0x0915, 0x094D, 0x093C, 0x0C15, 0x0C4D, 0x0D4D, 0x202E, 0xFEFF,
                             0xE0061, 0x1F3F4, 0x00A9};
    // The fixed seed makes a failing case come back on the next run of the same build.
    std::mt19937 random(24);
    // Both bounds are inclusive, hence the size minus one; strings are 1 to 10 code points long,
    // never empty.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1), length(1, 10);
    for (int n = 0; n < 20000; n++) {
        std::u32string s;
        // The length is drawn once, in the loop's initializer; the countdown then draws one
        // character per step.
        for (std::size_t k = length(random); k > 0; k--) s += pool[pick(random)];
        const std::vector<std::size_t> want = icuClusterStarts(s);
        ASSERT_EQ(clusterStarts(s), want) << "case " << n << ": " << [&] {
            std::string hex;
            for (char32_t c : s) hex += " U+" + std::to_string(c);
            return hex;
        }();
    }
}

}  // namespace
}  // namespace tavrin
