// The answer of a time-stamp authority (RFC 3161 TimeStampResp), checked
// against the request it answers before its token is used: the status, the
// imprint and nonce asked for, the token's own signature, and the
// authority's certificate (named by the token, for time-stamping only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tavrin::verify {

struct AcceptedToken {
    std::string token;                  // the TimeStampToken, a DER ContentInfo
    std::int64_t genTime = 0;           // the time it states, Unix seconds
    std::string authorityCertificate;   // the authority's DER certificate
    std::vector<std::string> certificates;  // every certificate the token carries
};

// What went wrong, in words that complete "A autoridade de carimbo do
// tempo <host> ..." (for example "recusou o pedido: ...").
Result<AcceptedToken> acceptTimeStampReply(std::string_view reply, std::string_view stampedBytes,
                                           std::string_view nonce);

// Whether the certificate carries the extended key usage for time-stamping
// alone, in a critical extension, as authorities' certificates must.
bool hasTimeStampingPurpose(std::string_view certDER);

// The PKIFailureInfo bits of a rejection, named in words.
std::string failInfoWords(std::string_view bitString);

}  // namespace tavrin::verify
