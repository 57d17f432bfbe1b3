// The digests of the byte ranges several signatures cover, taken in one
// pass over the file: content that signatures share (the original document
// under each of its later signatures) is hashed once, and the hash state
// is copied where their ranges part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/signature_check.h"

namespace tavrin::verify {

struct RangeDigest {
    crypto::HashAlg alg = crypto::HashAlg::SHA256;
    // [start, end) pairs, in the order they are fed.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::string digest;  // filled by digestRanges
};

// Fills each job's digest. Ranges must lie within data.
void digestRanges(std::string_view data, std::vector<RangeDigest*>& jobs);

}  // namespace tavrin::verify
