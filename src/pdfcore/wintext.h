// Text for the stamp and the signature dictionary: the WinAnsi encoding of
// the two standard fonts the stamp draws with, their character widths, and
// PDF text strings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::pdf {

// Advance widths in thousandths of the font size, indexed by WinAnsi byte.
using WidthTable = std::array<std::uint16_t, 256>;

extern const WidthTable kHelveticaWidths;      // font F1
extern const WidthTable kHelveticaBoldWidths;  // font F2

// The WinAnsi byte (0x80 to 0x9F) that Windows-1252 gives to a character
// outside Latin-1, or nothing.
std::optional<unsigned char> winAnsiByte(char32_t cp);

// The sum of the widths of the bytes, in thousandths of the font size.
std::int64_t textWidth(std::string_view bytes, const WidthTable& widths);

// The WinAnsi bytes of a UTF-8 text: tabs and line breaks become spaces,
// Latin-1 and the Windows-1252 extras map to their byte, everything else
// (invalid bytes included) becomes "?".
std::string toWinAnsi(std::string_view utf8);

// The bytes of a PDF text string: the text itself when it is printable
// ASCII, otherwise FE FF and UTF-16BE.
std::string TextString(std::string_view utf8);

}  // namespace tavrin::pdf
