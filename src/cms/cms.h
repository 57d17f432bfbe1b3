// Detached CMS SignedData (RFC 5652) with one signer, SHA-256 and the
// ESS signing-certificate-v2 attribute. The module never touches a private
// key: it reaches it through a Signer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cms/certificate.h"
#include "cms/signature_profile.h"
#include "common/error.h"
#include "platform/crypto.h"

namespace tavrin::cms {

// Whatever holds a signing key: a PFX import, a PKCS#11 token, a Windows
// key provider.
class Signer {
public:
    virtual ~Signer() = default;

    // The signing certificate; null when the signer has none.
    virtual const ParsedCert* Certificate() const = 0;

    // Further certificates to ship with the signature, issuers first in
    // order upwards. May hold the signing certificate itself.
    virtual const std::vector<ParsedCert>& Chain() const = 0;

    // Signs a SHA-256 digest with the certificate's private key. RSA: the
    // PKCS #1 v1.5 signature over the SHA-256 DigestInfo, as long as the
    // modulus. ECDSA: the DER Ecdsa-Sig-Value (see ECDSARawToDER).
    virtual Result<std::string> SignSHA256(const crypto::Sha256Digest& digest) = 0;
};

// True when the certificate's public key is RSA or ECDSA.
bool Supported(const ParsedCert& cert);

// An upper estimate of the length of SignDetached's output for this signer
// and profile.
std::size_t EstimateSize(const Signer& signer, SignatureProfile profile = SignatureProfile::Default);

// The DER ContentInfo of a detached SignedData over the parts (fed in order
// as one stream), signed by signer at signingTime, with the signed
// attributes of the profile.
Result<std::string> SignDetached(std::span<const std::string_view> parts, Signer& signer,
                                 std::chrono::system_clock::time_point signingTime,
                                 SignatureProfile profile = SignatureProfile::Default);

// Fetches a time-stamp token (a DER ContentInfo) over a signature value.
using StampSignature = std::function<Result<std::string>(std::string_view signatureValue)>;

// SignDetached, with the token stamp returns for the signature value as the
// signer's unsigned signatureTimeStampToken attribute. A failure of stamp
// is the failure of the whole.
Result<std::string> SignDetached(std::span<const std::string_view> parts, Signer& signer,
                                 std::chrono::system_clock::time_point signingTime, SignatureProfile profile,
                                 const StampSignature& stamp);

// Turns a raw ECDSA signature r||s (equal halves, big-endian) into the DER
// Ecdsa-Sig-Value SEQUENCE { INTEGER r, INTEGER s }.
Result<std::string> ECDSARawToDER(std::string_view raw);

}  // namespace tavrin::cms
