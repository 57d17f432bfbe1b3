// Chains of issuer certificates built from the certificates at hand (the
// store's own and the system's CA bundle), never from the network.
#pragma once

#include <string>
#include <vector>

namespace tavrin::issuers {

// Where Debian keeps the system's trusted CA certificates.
inline constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// The DER certificates of a PEM bundle; empty when the file cannot be read.
std::vector<std::string> readPemBundle(const std::string& path);

// The chain of `leaf` as DER certificates, the leaf first and each next one
// the issuer of the one before, chosen from `pool`: a certificate whose
// subject and key identifier match and whose key verifies the signature is
// preferred, then earlier entries of the pool. The chain ends at a
// self-issued certificate, when no issuer is found, before a certificate
// would repeat, or at the length limit. A leaf that does not parse gives an
// empty chain.
std::vector<std::string> buildChainDER(const std::string& leaf, const std::vector<std::string>& pool);

}  // namespace tavrin::issuers
