// The Unicode character properties that file names are cleaned and cut
// with: general category Cf, Grapheme_Cluster_Break, Extended_Pictographic
// and those of Indic conjuncts, from a table generated from ICU
// (scripts/gen-unicode-table.sh).
#pragma once

#include <cstdint>

namespace tavrin {

// Grapheme_Cluster_Break values (Unicode Standard Annex #29).
enum class GraphemeBreak : std::uint8_t {
    Other,
    CR,
    LF,
    Control,
    Extend,
    ZWJ,
    RegionalIndicator,
    Prepend,
    SpacingMark,
    L,
    V,
    T,
    LV,
    LVT,
};

struct CharProps {
    GraphemeBreak graphemeBreak = GraphemeBreak::Other;
    bool extendedPictographic = false;
    bool format = false;  // general category Cf
    // For conjuncts of Devanagari, Bengali, Gujarati, Oriya, Telugu and
    // Malayalam (consonant, virama, consonant), which ICU and CLDR keep in
    // one cluster: a consonant and a virama of those scripts, and an Extend
    // character of a combining class other than 0.
    bool conjunctConsonant = false;
    bool virama = false;
    bool combiningExtend = false;
};

CharProps charProps(char32_t cp);

// The Unicode version the table was generated from: {major, minor, update}.
const int* unicodeTableVersion();

}  // namespace tavrin
