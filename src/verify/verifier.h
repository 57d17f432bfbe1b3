// Checking every signature of a document: integrity over its byte ranges,
// the signer and its chain, time-stamps, policy, certification, and what
// later revisions changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "platform/signature_check.h"
#include "verify/report.h"

namespace tavrin::verify {

// The digest of some byte ranges, already known to the caller (the
// signature it has just made), so that those bytes are not read again.
struct KnownDigest {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // [start, end)
    crypto::HashAlg alg = crypto::HashAlg::SHA256;
    std::string digest;
};

struct VerifyOptions {
    std::vector<KnownDigest> known;
    // Seconds since 1970: when a signature has no time of its own, its
    // certificate is judged at this moment.
    std::int64_t now = 0;
};

// The failure text of an encrypted document.
extern const char* const kEncryptedForVerifyText;

// The report of every signature, oldest first; an unsigned document gives
// an empty list. Fails for a document that cannot be read or is encrypted.
Result<DocumentReport> verifyDocument(std::string_view pdf, const VerifyOptions& options);

}  // namespace tavrin::verify
