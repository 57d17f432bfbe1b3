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
};

// The chain of leaf, with intermediates as candidate issuers and extraAnchors
// trusted as roots besides the system's. Validity periods are not judged
// here (the caller judges them at the signing time); neither is revocation.
ChainResult platformCheckChain(std::string_view leaf, const std::vector<std::string_view>& intermediates,
                               const std::vector<std::string_view>& extraAnchors, std::int64_t atTime);

}  // namespace tavrin
