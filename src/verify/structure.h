// The structure under one signature: what its byte ranges leave out and
// what comes after them. Checked before any object is compared, so that a
// file whose later bytes hide where they begin never reaches the judge of
// changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "verify/revisions.h"

namespace tavrin::verify {

using ByteRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;  // [start, end)

struct SignedStructure {
    const ByteRanges& ranges;
    // The signature's /Contents, decoded.
    std::string_view contents;
    // Where the signature dictionary's object begins in the file, when it is
    // stored there (not inside an object stream, not direct).
    std::optional<std::int64_t> dictionaryOffset;
};

// The text that opens every structural failure.
extern const char* const kTamperedStructureText;

// Nothing when the structure is sound; otherwise the sentence that says how
// it was tampered with. gaps: the parts every signature of the file leaves
// out, which no later revision may point into.
std::optional<std::string> checkStructure(std::string_view data, const RevisionChain& chain, const SignedStructure& sig,
                                          const ByteRanges& gaps);

// Whether the ranges reach the end of the file's last revision and the file
// holds nothing after it but blank space.
bool reachesEndOfFile(std::string_view data, const RevisionChain& chain, const ByteRanges& ranges);

}  // namespace tavrin::verify
