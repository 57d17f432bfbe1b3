// The hash and signature algorithms of signatures, from their identifiers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/signature_check.h"
#include "verify/signed_data.h"

namespace tavrin::verify {

// The hash algorithm of a digest algorithm identifier; nothing for one we
// do not read.
std::optional<crypto::HashAlg> hashAlgorithm(std::string_view oid);

// A name people know ("SHA-256").
const char* hashName(crypto::HashAlg alg);

// How to check a signature value: from the signature algorithm and, where
// the identifier names only the key kind, the signer's digest algorithm.
// The failure names the algorithm that is not supported.
Result<crypto::SignatureCheck> signatureCheck(const AlgorithmId& signatureAlgorithm, crypto::HashAlg digest);

// The hash a signature algorithm identifier names itself (as certificates
// and revocation lists use them); nothing for a bare key algorithm.
std::optional<crypto::HashAlg> namedHash(const AlgorithmId& signatureAlgorithm);

// "RSA", "RSA-PSS", "ECDSA".
const char* schemeName(crypto::SignatureScheme scheme);

}  // namespace tavrin::verify
