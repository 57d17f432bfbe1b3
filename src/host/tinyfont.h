// The preview's bitmap font: capital letters "A" to "Z" and the full stop,
// each 5 cells wide and 7 rows high.
#pragma once

#include <array>
#include <cstdint>

namespace tavrin {

inline constexpr int kGlyphRows = 7;
inline constexpr int kGlyphCols = 5;

struct TinyGlyph {
    // One mask per row, top to bottom; bit 4 is the leftmost cell.
    std::array<std::uint8_t, kGlyphRows> rows{};

    bool lit(int row, int col) const { return (rows[row] >> (kGlyphCols - 1 - col)) & 1; }
};

// The glyph of a character, or nullptr when the font has none (the space, a
// lower-case letter, a digit...).
const TinyGlyph* tinyGlyph(char32_t c);

}  // namespace tavrin
