// A signature time-stamp judged whole: the token's own signature, its
// imprint over the signature value, and its authority's chain up to a
// trusted root with the time-stamping purpose, valid at the token's time.
// Only a token that passes all of them says when the signature existed.
#pragma once

#include <string_view>
#include <vector>

#include "verify/report.h"

namespace tavrin::verify {

// pool: further certificates that may serve as the authority's issuers.
TimestampReport judgeTimestamp(std::string_view token, std::string_view stampedBytes,
                               const std::vector<std::string_view>& pool);

}  // namespace tavrin::verify
