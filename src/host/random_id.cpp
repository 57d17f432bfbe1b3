/*
 * Hex-encodes random bytes into a fresh identifier, keeping no state between calls.
 */
#include "host/random_id.h"

#include <cstdint>

#include "platform/crypto.h"

namespace tavrin {

std::string newRandomId() {
    std::uint8_t bytes[16];
    crypto::secureRandom(bytes, sizeof bytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    for (std::uint8_t b : bytes) {
        // High nibble first, so 0x3A becomes "3a".
        id += kDigits[b >> 4];
        id += kDigits[b & 0x0F];
    }
    return id;
}

}  // namespace tavrin
