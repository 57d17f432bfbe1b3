/*
 * Cuts the file at every range boundary and feeds the pieces in file order to groups of jobs that
 * share a hasher. Jobs start grouped by algorithm, and a group splits at the first piece that only
 * some of its members need; groups are not joined again. Jobs whose ranges are out of order are
 * hashed separately beforehand.
 */
#include "verify/range_digests.h"

#include <algorithm>
#include <memory>

namespace tavrin::verify {

namespace {

// Ranges in ascending order without overlap can be fed while walking the
// file; others (no signer writes them) are hashed on their own.
bool ascending(const RangeDigest& job) {
    std::int64_t last = 0;
    for (const auto& [start, end] : job.ranges) {
        // Ranges that touch are accepted, as are empty ones.
        if (start < last || end < start) return false;
        last = end;
    }
    return true;
}

// Pieces run between neighbouring cuts, so for a job in the walk a piece lies wholly inside one of
// its ranges or wholly outside them.
bool covers(const RangeDigest& job, std::int64_t start, std::int64_t end) {
    for (const auto& [s, e] : job.ranges) {
        if (s <= start && end <= e) return true;
    }
    return false;
}

// Jobs that have been fed the same bytes so far share one hash state.
struct Group {
    std::unique_ptr<crypto::Hasher> hasher;
    std::vector<RangeDigest*> members;
};

}  // namespace

void digestRanges(std::string_view data, std::vector<RangeDigest*>& jobs) {
    std::vector<std::int64_t> cuts;
    std::vector<Group> groups;
    for (RangeDigest* job : jobs) {
        if (!ascending(*job)) {
            crypto::Hasher h(job->alg);
            for (const auto& [start, end] : job->ranges) {
                h.update(data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
            }
            job->digest = h.finish();
            continue;
        }
        for (const auto& [start, end] : job->ranges) {
            cuts.push_back(start);
            cuts.push_back(end);
        }
        // Before the first piece nobody has been fed anything, so the algorithm alone decides the
        // group.
        auto same = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.hasher->alg() == job->alg; });
        if (same == groups.end()) {
            groups.push_back(Group{std::make_unique<crypto::Hasher>(job->alg), {job}});
        } else {
            same->members.push_back(job);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // Take A = [0,40) [60,100) and B = [0,160) [180,200). Bytes 0 to 40 are hashed once for both;
    // at 40 to 60 only B needs the piece, so A leaves with a copy.
    for (std::size_t i = 0; i + 1 < cuts.size(); i++) {
        const std::int64_t start = cuts[i], end = cuts[i + 1];
        // Fixed before the loop because groups added below hold only jobs that do not need this
        // piece.
        const std::size_t count = groups.size();
        for (std::size_t g = 0; g < count; g++) {
            std::vector<RangeDigest*> needing, waiting;
            for (RangeDigest* job : groups[g].members) (covers(*job, start, end) ? needing : waiting).push_back(job);
            if (needing.empty()) continue;
            if (!waiting.empty()) {
                // Their histories part here: the waiting ones keep a copy.
                groups.push_back(Group{std::make_unique<crypto::Hasher>(*groups[g].hasher), std::move(waiting)});
                // The copy had to be taken before the update below, or the waiting jobs would
                // include bytes outside their ranges. Groups are reached by index because
                // push_back may move them.
                groups[g].members = std::move(needing);
            }
            groups[g].hasher->update(data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        }
    }
    for (Group& g : groups) {
        const std::string digest = g.hasher->finish();
        for (RangeDigest* job : g.members) job->digest = digest;
    }
}

}  // namespace tavrin::verify
