// Whether a certificate belongs to ICP-Brasil, as lists and the stamp say
// it: its chain, built by the system from the issuers at hand, reaches one
// of the ICP-Brasil roots the program carries. A name proves nothing, since
// anyone can write "ICP-Brasil" in one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "certs/certinfo.h"
#include "cms/certificate.h"
#include "platform/trust.h"

namespace tavrin::verify {

// Builds a chain as platformCheckChain does (the system's chain engine on
// Windows).
using ChainBuilder = std::function<ChainResult(std::string_view leaf, const std::vector<std::string_view>& intermediates,
                                               const std::vector<std::string_view>& extraAnchors, std::int64_t at)>;

// True when the certificate names ICP-Brasil (the reason to look at all)
// and its chain, from `issuers` (the store's, the token's or the PFX's
// certificates) and the system's stores, ends at an ICP-Brasil root: a
// chain the system trusts up to another root does not count. `at` is the
// moment, in Unix seconds, the chain is built for. Never reaches the
// network.
bool isIcpBrasilByChain(const ParsedCert& cert, const std::vector<ParsedCert>& issuers, std::int64_t at,
                        const ChainBuilder& build = platformCheckChain);

// The check a certificate list runs on each certificate, at the current
// time.
IcpChainCheck icpBrasilChainCheck();

// Tests stand roots of their own in for the ICP-Brasil ones (the real ones
// sign nothing a test can make); an empty list puts the real ones back.
void setIcpRootsForTesting(std::vector<std::string> roots);

}  // namespace tavrin::verify
