// The name of a temporary file that no other process picks: a dot (hidden
// where names starting with a dot are), 16 random hexadecimal digits and
// ".tmp".
#pragma once

#include <cstdint>
#include <string>

#include "common/text.h"
#include "platform/crypto.h"

namespace tavrin {

inline std::string randomTempFileName() {
    std::uint8_t random[8];
    crypto::secureRandom(random, sizeof random);
    std::string name = ".";
    for (std::uint8_t b : random) name += strprintf("%02x", b);
    return name + ".tmp";
}

}  // namespace tavrin
