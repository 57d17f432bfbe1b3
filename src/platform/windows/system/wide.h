// UTF-8 paths handed to the wide-character file functions of kernel32, and
// the system's texts for its error codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::winsys {

// The UTF-16 form of a UTF-8 text (invalid bytes become U+FFFD).
std::wstring widen(std::string_view utf8);

// The UTF-8 form of UTF-16 units (unpaired surrogates become U+FFFD).
std::string narrow(std::wstring_view wide);

// "<op> <path>: <the system's text for code>".
std::string failureText(const char* op, const std::string& path, std::uint32_t code);

}  // namespace tavrin::winsys
