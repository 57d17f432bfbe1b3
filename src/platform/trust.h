// The system's trust in certificate chains: building the chain of a
// signer's certificate from the certificates at hand and the system's
// trusted roots, never from the network. One body per backend: Linux
// reads the system bundle, the user's NSS database and p11-kit's trust
// modules; Windows asks its chain engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

enum class ChainStatus {
    Trusted,     // the chain ends at a root the system or the program trusts
    Untrusted,   // the chain ends at a root no one trusts, or does not verify
    Incomplete,  // an issuer is missing
};

struct ChainResult {
    ChainStatus status = ChainStatus::Incomplete;
    // The chain as far as it was built, the leaf first.
    std::vector<std::string> chain;
    // What the system said, in its own words, when not trusted.
    std::string detail;
    // False when a certificate of the chain does not allow any of the
    // usages asked for (its extended key usage lists none of them).
    bool validForUsage = true;
};

// The chain of leaf, with intermediates as candidate issuers and extraAnchors
// trusted as roots besides the system's. Validity periods are not judged
// here (the caller judges them at its time of judgement); neither is
// revocation. usages: extended key usage identifiers of which each
// certificate of the chain that lists extended key usages must allow one
// (none: no usage asked for).
ChainResult platformCheckChain(std::string_view leaf, const std::vector<std::string_view>& intermediates,
                               const std::vector<std::string_view>& extraAnchors, std::int64_t atTime,
                               const std::vector<std::string_view>& usages = {});

}  // namespace tavrin
