// The request of the time-stamp protocol (RFC 3161): a TimeStampReq for a
// SHA-256 digest, with a fresh nonce, asking the authority to include its
// certificate.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::cms {

struct TimeStampRequest {
    std::string der;    // the TimeStampReq
    std::string nonce;  // the nonce's INTEGER content, as it must come back
};

// A request for the SHA-256 digest of the stamped bytes. The nonce is a
// random positive 64-bit number.
TimeStampRequest MakeTimeStampRequest(std::string_view sha256Digest);

// Object identifier of the unsigned attribute that carries a signature's
// time-stamp token.
inline constexpr std::string_view kSignatureTimeStampToken = "1.2.840.113549.1.9.16.2.14";

}  // namespace tavrin::cms
