// Trust in a signer's chain through Windows' chain engine: the signature's
// certificates in a store in memory, the chain built from them and the
// system's stores and caches at the signing time, never from the network.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/trust.h"
#include "platform/windows/calls.h"

namespace tavrin::win {

// extraAnchors: roots trusted besides the system's; a chain that ends at
// one of them (by its bytes) counts as trusted even when Windows does not
// trust that root. usages: asked of the chain engine as "any one of them".
ChainResult checkChain(Calls& calls, std::string_view leaf, const std::vector<std::string_view>& intermediates,
                       const std::vector<std::string_view>& extraAnchors, std::int64_t atTime,
                       const std::vector<std::string_view>& usages = {});

}  // namespace tavrin::win
