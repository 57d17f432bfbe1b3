// Checking one CMS signer: its certificate, the messageDigest attribute
// against the digest of the signed content, and the signature value with
// the certificate's key. Also the time-stamp tokens (RFC 3161) that
// signatures carry and that document time-stamps are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signature_check.h"
#include "verify/report.h"
#include "verify/signed_data.h"

namespace tavrin::verify {

// The certificate the signer names, among the SignedData's own and extra
// ones (from the document); nothing when absent.
std::optional<std::string_view> signerCertificate(const SignedData& sd, const SignerInfo& signer,
                                                  const std::vector<std::string>& extra);

struct SignerCheck {
    Integrity integrity = Integrity::Unsupported;
    std::string detail;  // why, for anything but Valid
};

// contentDigest: the digest of the signed content with the signer's digest
// algorithm (the byte ranges, or the encapsulated content).
SignerCheck checkSigner(const SignerInfo& signer, std::string_view certificate, std::string_view contentDigest);

// The signer's digest algorithm, or the failure naming it.
Result<crypto::HashAlg> signerDigestAlgorithm(const SignerInfo& signer);

struct TstInfo {
    crypto::HashAlg imprintAlg = crypto::HashAlg::SHA256;
    std::string imprint;
    std::int64_t genTime = 0;
};

// The TSTInfo of a time-stamp token's encapsulated content.
Result<TstInfo> parseTstInfo(std::string_view content);

// A time-stamp token over some bytes (a signature value): its time, whether
// its imprint is their digest, whether its own signature verifies, and its
// authority's certificate.
struct TokenCheck {
    TstInfo info;
    bool imprintMatches = false;
    SignerCheck signature;
    std::string authorityCertificate;
    std::vector<std::string> certificates;  // every certificate the token carries
};
Result<TokenCheck> checkTimestampToken(std::string_view token, std::string_view stampedBytes);

}  // namespace tavrin::verify
