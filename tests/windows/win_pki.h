// Certificates for the Windows backend's tests, made once per run: a root,
// an intermediate, RSA and ECDSA end certificates, and helpers to check a
// signature with OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "support/pki.h"

namespace tavrin::wintest {

struct WinPKI {
    testpki::Cert root;
    testpki::Cert intermediate;
    testpki::Cert leaf;    // RSA 2048, issued by the intermediate
    testpki::Cert ecLeaf;  // ECDSA P-256, issued by the intermediate
    testpki::Cert other;   // RSA, self-signed
};

const WinPKI& winPKI();

crypto::Sha256Digest testDigest();

// True when sig is a valid signature of the digest by the certificate's key:
// PKCS #1 v1.5 with SHA-256 for RSA, a DER Ecdsa-Sig-Value for ECDSA.
bool verifies(const testpki::Cert& cert, const crypto::Sha256Digest& digest, std::string_view sig);

}  // namespace tavrin::wintest
