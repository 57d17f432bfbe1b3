#include "cms/timestamp_request.h"

#include <array>
#include <cstdint>

#include "cms/der.h"
#include "platform/crypto.h"

namespace tavrin::cms {

TimeStampRequest MakeTimeStampRequest(std::string_view sha256Digest) {
    std::array<std::uint8_t, 8> random{};
    crypto::secureRandom(random.data(), random.size());
    // Positive and never zero: the top bit cleared, the lowest set.
    random[0] &= 0x7F;
    random[7] |= 0x01;
    const std::string nonce = unsignedInt(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
    const std::string sha256 = seq({mustOID("2.16.840.1.101.3.4.2.1"), std::string_view("\x05\x00", 2)});
    TimeStampRequest out;
    out.der = seq({integer(1), seq({sha256, octets(sha256Digest)}), nonce, std::string_view("\x01\x01\xFF", 3)});
    // The INTEGER's content: after its tag and one-byte length.
    out.nonce = nonce.substr(2);
    return out;
}

}  // namespace tavrin::cms
