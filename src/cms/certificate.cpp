/*
 * Converts integers to and from the minimal two's-complement bytes of BigInt. Both factories end
 * in fromTwosComplement, so equal values have equal bytes, as the defaulted operator== needs.
 */
#include "cms/certificate.h"

namespace tavrin {

BigInt BigInt::fromTwosComplement(std::string_view bytes) {
    BigInt b;
    if (bytes.empty()) {
        b.bytes_.assign(1, '\0');
        return b;
    }
    // Drop leading bytes that only repeat the sign of the next byte.
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        const auto cur = static_cast<unsigned char>(bytes[i]);
        const auto next = static_cast<unsigned char>(bytes[i + 1]);
        // 00 00 80 shrinks to 00 80: the last zero stays, or 128 would read as -128.
        if ((cur == 0x00 && (next & 0x80) == 0) || (cur == 0xFF && (next & 0x80) != 0)) {
            ++i;
        } else {
            break;
        }
    }
    b.bytes_.assign(bytes.substr(i));
    return b;
}

BigInt BigInt::fromInt64(std::int64_t v) {
    std::string be(8, '\0');
    auto u = static_cast<std::uint64_t>(v);
    for (int i = 7; i >= 0; --i) {
        be[static_cast<std::size_t>(i)] = static_cast<char>(u & 0xFF);
        u >>= 8;
    }
    return fromTwosComplement(be);
}

std::optional<std::int64_t> BigInt::toInt64() const {
    if (bytes_.empty() || bytes_.size() > 8) return std::nullopt;
    // Starting from all ones extends the sign of a short negative value: the single byte FE gives
    // -2.
    std::uint64_t u = negative() ? ~std::uint64_t{0} : 0;
    for (char c : bytes_) u = (u << 8) | static_cast<unsigned char>(c);
    return static_cast<std::int64_t>(u);
}

}  // namespace tavrin
