#include "verify/revisions.h"

#include <algorithm>

#include "pdfcore/xref.h"

namespace tavrin::verify {

namespace {

// Sections followed along /Prev; a 64 MiB file with more is damaged or
// hostile.
constexpr std::size_t kMaxSections = 100000;

// Where the revision holding a section at offset ends: after the first
// "%%EOF" that follows it and the line end after that.
std::int64_t endOfSection(std::string_view data, std::int64_t offset) {
    const std::size_t at = data.find("%%EOF", static_cast<std::size_t>(offset));
    if (at == std::string_view::npos) return static_cast<std::int64_t>(data.size());
    std::size_t end = at + 5;
    if (end < data.size() && data[end] == '\r') end++;
    if (end < data.size() && data[end] == '\n') end++;
    return static_cast<std::int64_t>(end);
}

void record(const pdf::XrefTable& table, Revision& rev) {
    table.forEach([&](std::int64_t num, const pdf::XrefEntry& e) {
        if (e.typ == 0) {
            rev.freed.insert(num);
        } else {
            rev.inUse.insert(num);
        }
    });
}

}  // namespace

std::vector<Revision> readRevisions(std::string_view data, std::int64_t lastXrefOffset) {
    struct Section {
        std::int64_t offset;
        Revision rev;
    };
    std::vector<Section> chain;  // newest first
    std::set<std::int64_t> visited;
    const auto size = static_cast<std::int64_t>(data.size());
    std::int64_t offset = lastXrefOffset;
    while (offset > 0 && offset < size && chain.size() < kMaxSections && visited.insert(offset).second) {
        pdf::XrefTable table;
        Result<pdf::XrefSection> sec = pdf::loadXrefSection(data, offset, table);
        if (!sec) break;
        if (!sec->isStream) {
            const pdf::IntResult stm = pdf::asInt(pdf::Get(sec->trailer, "XRefStm"));
            if (stm.ok && stm.value > 0 && stm.value < size && visited.insert(stm.value).second) {
                (void)pdf::loadXrefSection(data, stm.value, table);
            }
        }
        Section s{offset, {}};
        s.rev.end = endOfSection(data, offset);
        record(table, s.rev);
        chain.push_back(std::move(s));
        const pdf::IntResult prev = pdf::asInt(pdf::Get(sec->trailer, "Prev"));
        if (!prev.ok) break;
        offset = prev.value;
    }
    // Oldest first. A section that lies after the newer one pointing to it
    // is not an older revision: a linearized file's first-page section
    // points to the main one behind it. It joins that newer revision.
    std::vector<Revision> out;
    for (std::size_t i = chain.size(); i-- > 0;) {
        Revision& rev = chain[i].rev;
        const bool joinsNewer = i > 0 && chain[i].offset > chain[i - 1].offset;
        if (joinsNewer) {
            Revision& newer = chain[i - 1].rev;
            newer.end = std::max(newer.end, rev.end);
            newer.inUse.insert(rev.inUse.begin(), rev.inUse.end());
            newer.freed.insert(rev.freed.begin(), rev.freed.end());
            continue;
        }
        out.push_back(std::move(rev));
    }
    std::stable_sort(out.begin(), out.end(), [](const Revision& a, const Revision& b) { return a.end < b.end; });
    // Sections that end at the same "%%EOF" are one revision.
    std::vector<Revision> merged;
    for (Revision& r : out) {
        if (!merged.empty() && merged.back().end == r.end) {
            merged.back().inUse.insert(r.inUse.begin(), r.inUse.end());
            merged.back().freed.insert(r.freed.begin(), r.freed.end());
        } else {
            merged.push_back(std::move(r));
        }
    }
    return merged;
}

std::size_t revisionOf(const std::vector<Revision>& revisions, std::int64_t signedEnd) {
    for (std::size_t i = 0; i < revisions.size(); i++) {
        if (revisions[i].end >= signedEnd) return i;
    }
    return revisions.empty() ? 0 : revisions.size() - 1;
}

}  // namespace tavrin::verify
