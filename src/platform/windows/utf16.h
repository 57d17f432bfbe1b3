// UTF-16 texts as Windows hands them over and takes them, and the wiping of
// a UTF-16 secret.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::win {

// The UTF-8 text of a zero-terminated UTF-16 text; a null pointer gives the
// empty text, unpaired surrogates become U+FFFD.
std::string utf16PtrToString(const char16_t* text);

// The UTF-8 text of UTF-16 units, unpaired surrogates as U+FFFD.
std::string fromUtf16(std::u16string_view text);

// The UTF-16 units of a UTF-8 text (bytes that are not UTF-8 become U+FFFD).
// None when the text holds U+0000, which a zero-terminated text cannot carry.
std::optional<std::u16string> toUtf16(std::string_view text);

// The same into a string the caller owns, reserved once so that a secret is
// never left behind in a dropped buffer; false on U+0000.
bool toUtf16Into(std::string_view text, std::u16string& out);

// Overwrites n units with zeros in a way the compiler may not drop.
void secureZero(char16_t* units, std::size_t n);

// Zeroes a UTF-16 secret, its terminator included, when the scope ends,
// whichever way it ends.
class WipeOnExit {
public:
    explicit WipeOnExit(std::u16string& secret) : secret_(secret) {}
    ~WipeOnExit() { secureZero(secret_.data(), secret_.size() + 1); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::u16string& secret_;
};

}  // namespace tavrin::win
