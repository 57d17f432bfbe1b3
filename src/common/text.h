// Text helpers shared by every module: printf-style formatting, the "%q"
// quoting of failure texts, and UTF-8 decoding.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

// Formats are checked as the C runtime reads them: on Windows the build
// uses mingw-w64's C99 printf (%zu, %lld), not the system's older one.
#ifdef _WIN32
#define TAVRIN_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define TAVRIN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

namespace tavrin {

// printf into a std::string.
std::string strprintf(const char* fmt, ...) TAVRIN_PRINTF(1, 2);
std::string vstrprintf(const char* fmt, va_list args);

// "%q" of a text: double-quoted, backslash before '"' and '\', the escapes
// \a \b \f \n \r \t \v, \xNN for bytes that are not valid UTF-8 or are
// control bytes, \uNNNN / \UNNNNNNNN for other non-printable characters.
// Only the first kQuotedBytes bytes of a longer text are quoted, followed
// by an ellipsis after the closing quote.
inline constexpr std::size_t kQuotedBytes = 64;
std::string quote(std::string_view s);

// The escapes of quote without the quotes (a '"' stays as it is), for
// texts written into a line of their own: no line break gets through.
// Only the first maxBytes bytes are escaped, followed by an ellipsis when
// the text is longer.
std::string escapeText(std::string_view s, std::size_t maxBytes = kQuotedBytes);

// The longest start of s of at most maxBytes bytes that does not split a
// valid UTF-8 sequence.
std::string_view utf8Prefix(std::string_view s, std::size_t maxBytes);

// s itself when it has at most maxBytes bytes, else its start cut by
// utf8Prefix and an ellipsis, at most maxBytes bytes in all (maxBytes >= 3).
std::string clipText(std::string_view s, std::size_t maxBytes);

// "%q" of a single byte: the character in single quotes, same escapes.
std::string quoteByte(unsigned char c);

// Decodes one UTF-8 sequence at the start of s. Returns the code point and
// its length in bytes, or length 0 when the bytes are not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
struct Utf8Rune {
    char32_t cp;
    std::size_t len;
};
Utf8Rune decodeUtf8(std::string_view s);

// Appends the UTF-8 encoding of cp.
void appendUtf8(std::string& out, char32_t cp);

// s with every invalid UTF-8 byte replaced by U+FFFD.
std::string toValidUtf8(std::string_view s);

// Unicode lower-casing of a UTF-8 text (ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic letters; other characters unchanged).
std::string toLowerUnicode(std::string_view s);

}  // namespace tavrin
