// A bounds-checked cursor over PDF bytes: white-space and comments, keywords,
// tokens and unsigned integers. It never reads past the end of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace tavrin::pdf {

// The shared failure for bytes that end before a construct is complete.
extern const char* const kUnexpectedEnd;

// What each byte is to the lexer, looked up once per byte: tokens run
// until white-space or a delimiter, and that test is made on every byte.
enum ByteClass : std::uint8_t { kWhite = 1, kDelim = 2 };

inline constexpr struct ByteClasses {
    std::uint8_t of[256] = {};
    constexpr ByteClasses() {
        for (unsigned char c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) of[c] = kWhite;
        for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) of[c] = kDelim;
    }
} kByteClasses;

inline bool isWhite(unsigned char c) { return kByteClasses.of[c] == kWhite; }
inline bool isDelim(unsigned char c) { return kByteClasses.of[c] == kDelim; }
inline bool endsToken(unsigned char c) { return kByteClasses.of[c] != 0; }
// A non-empty run of the digits 0 to 9 (no sign, no point).
inline bool isUnsignedInt(std::string_view token) {
    if (token.empty()) return false;
    for (char c : token) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}
// The value of a hexadecimal digit, or -1.
int unhex(unsigned char c);

class Lexer {
public:
    explicit Lexer(std::string_view data, std::size_t pos = 0)
        : data_(data), pos_(pos < data.size() ? pos : data.size()) {}

    std::string_view data() const { return data_; }
    std::size_t pos() const { return pos_; }
    void setPos(std::size_t p) { pos_ = p < data_.size() ? p : data_.size(); }
    bool atEnd() const { return pos_ >= data_.size(); }
    // The byte at the position plus ahead, or -1 past the end.
    int peek(std::size_t ahead = 0) const {
        return ahead < data_.size() - pos_ ? static_cast<unsigned char>(data_[pos_ + ahead]) : -1;
    }
    void advance(std::size_t n = 1) { setPos(pos_ + (n < data_.size() - pos_ ? n : data_.size() - pos_)); }

    // Moves past white-space and comments.
    void skipWS();
    // The bytes at the position equal text and are followed by the end, a
    // white-space byte or a delimiter.
    bool hasKeyword(std::string_view text) const;
    // The bytes at the position equal text.
    bool hasPrefix(std::string_view text) const;
    // The bytes up to the next white-space byte, delimiter or the end.
    std::string_view readToken();
    // A non-negative integer after optional white-space.
    Result<std::int64_t> readInt();

private:
    std::string_view data_;
    std::size_t pos_;
};

}  // namespace tavrin::pdf
