// The revisions of a document (the original and each incremental update),
// read from its chain of cross-reference sections: where each begins and
// ends, where its sections lie and what they point at, so that the
// structure under each signature can be checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tavrin::verify {

struct Revision {
    // The first byte after the previous revision (0 for the original).
    std::int64_t start = 0;
    // The file's length at the end of this revision: after its "%%EOF" and
    // at most one end of line.
    std::int64_t end = 0;
    // Where its "%%EOF" begins (end - 5 and its line end).
    std::int64_t eofAt = 0;
    // Offsets of its cross-reference sections (tables and streams, a hybrid
    // file's /XRefStm included); the newest first.
    std::vector<std::int64_t> sections;
    // The /Prev of its newest section, when it has one.
    std::optional<std::int64_t> prev;
    // The offsets its sections give objects stored in the file.
    std::vector<std::int64_t> objectOffsets;
};

struct RevisionChain {
    // Oldest first. A linearized file's two sections count as one revision.
    std::vector<Revision> revisions;
    // The newest section as found: the last "startxref" when it points at
    // one, else the section found near it.
    std::optional<std::int64_t> lastSection;
    // Empty when the chain was followed to its first section; otherwise why
    // not, in words.
    std::string problem;
};

// Follows the chain from the last "startxref"; a "startxref" or /Prev that
// misses its section by a few bytes is taken to mean the section near it,
// as other readers do. Decoding cross-reference streams spends from
// decodeBudget.
RevisionChain readRevisions(std::string_view data, std::size_t* decodeBudget);

// The length of the document as its revision-th revision (from 1, as the
// signatures' reports number them) left it: those bytes are a complete PDF.
// Fails with a sentence for a revision the document does not have.
Result<std::size_t> revisionEnd(std::string_view data, std::int64_t revision);

// The index of the revision that a signature whose signed ranges end at
// signedEnd belongs to: the first that ends at or after it; the last one
// when none does.
std::size_t revisionOf(const std::vector<Revision>& revisions, std::int64_t signedEnd);

}  // namespace tavrin::verify
