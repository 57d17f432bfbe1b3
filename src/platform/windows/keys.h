// Signing a SHA-256 digest with a key that Windows keeps: the key acquired
// from a certificate context, then CNG or CryptoAPI, with the user texts of
// every failure.
#pragma once

#include <cstdint>
#include <string>

#include "cms/certificate.h"
#include "common/error.h"
#include "platform/crypto.h"
#include "platform/windows/calls.h"

namespace tavrin::win {

struct AcquiredKey {
    bool ok = false;
    KeyHandle handle = 0;
    // kCertNcryptKeySpec for a CNG key, else the CryptoAPI key specification.
    std::uint32_t keySpec = 0;
    bool callerMustFree = false;
    std::uint32_t error = 0;  // the last error when not ok
};

// The certificate's private key, CNG preferred, with the caller's extra
// flags (0 lets Windows show its own dialogs, such as a PIN prompt).
AcquiredKey acquireKey(Calls& calls, const CertContext* cert, std::uint32_t extraFlags);

// The certificate's key for signing, Windows free to show its dialogs (a
// PIN prompt); the failure with its user text, its code in *code.
Result<AcquiredKey> acquireSigningKey(Calls& calls, const CertContext* cert, std::uint32_t* code = nullptr);

// Frees a key the caller must free; nothing for handle 0.
void freeKey(Calls& calls, KeyHandle key, std::uint32_t keySpec);

// CNG: RSA PKCS #1 v1.5 with Windows adding the SHA-256 DigestInfo, or
// ECDSA turned into the DER Ecdsa-Sig-Value. One retry with a larger buffer.
// A refusal's code goes to *code.
Result<std::string> signCNG(Calls& calls, const ParsedCert& cert, KeyHandle key, const crypto::Sha256Digest& digest,
                            std::uint32_t* code = nullptr);

// CryptoAPI (RSA only): a SHA-256 hash object given the digest as its value,
// signed into a 1024-byte buffer; the result is turned big-endian.
Result<std::string> signCAPI(Calls& calls, const ParsedCert& cert, KeyHandle provider, std::uint32_t keySpec,
                             const crypto::Sha256Digest& digest, std::uint32_t* code = nullptr);

// By CNG or CryptoAPI as the key specification says.
Result<std::string> signWithAcquired(Calls& calls, const ParsedCert& cert, KeyHandle key, std::uint32_t keySpec,
                                     const crypto::Sha256Digest& digest, std::uint32_t* code = nullptr);

// A signature with the key given (key 0: acquired now and, when Windows says
// so, freed afterwards), by CNG or CryptoAPI as the key specification says.
Result<std::string> signWithKey(Calls& calls, const CertContext* cert, const ParsedCert& parsed, KeyHandle key,
                                std::uint32_t keySpec, const crypto::Sha256Digest& digest);

}  // namespace tavrin::win
