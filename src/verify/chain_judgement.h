// Judging a certificate at one moment: its chain up to a root the system
// or the program trusts (the ICP-Brasil roots), what it is meant for, and
// whether every certificate of the chain was within its validity then.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "verify/cert_purpose.h"
#include "verify/report.h"

namespace tavrin::verify {

struct ChainJudgement {
    Trust trust = Trust::Incomplete;
    std::string detail;              // why, when not trusted
    std::vector<std::string> chain;  // as far as it was built, the leaf first
    std::string missingIssuer;       // incomplete: the issuer the chain lacks
    bool purposeOk = true;
    bool validAtTime = true;
};

// pool: certificates that may serve as issuers (the signature's own, the
// document's validation data).
ChainJudgement judgeChain(std::string_view leaf, const std::vector<std::string_view>& pool, CertPurpose purpose,
                          std::int64_t atTime);

}  // namespace tavrin::verify
