// The revisions of a document (the original and each incremental update),
// read from its chain of cross-reference sections, and the objects each
// section lists.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace tavrin::verify {

struct Revision {
    // The file's length at the end of this revision: its "%%EOF" line.
    std::int64_t end = 0;
    // The object numbers its sections list in use, and those they free.
    std::set<std::int64_t> inUse;
    std::set<std::int64_t> freed;
};

// Oldest first. A linearized file's two sections count as one revision.
// Sections that cannot be read end the chain, as for the reader.
std::vector<Revision> readRevisions(std::string_view data, std::int64_t lastXrefOffset);

// The index of the revision that a signature whose signed ranges end at
// signedEnd belongs to: the first that ends at or after it; the last one
// when none does.
std::size_t revisionOf(const std::vector<Revision>& revisions, std::int64_t signedEnd);

}  // namespace tavrin::verify
