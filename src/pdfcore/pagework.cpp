#include "pdfcore/pagework.h"

#include <algorithm>
#include <unordered_set>

#include "pdfcore/reader.h"

namespace tavrin::pdf {

namespace {

// Form XObjects are followed this deep; a hostile file may nest or loop them.
constexpr int kMaxFormDepth = 4;
// XObjects looked at per page, however many the resources name.
constexpr int kMaxXObjects = 4096;

class WorkCount {
public:
    explicit WorkCount(Reader& r) : r_(r) {}

    void contents(const Object& contents) {
        const Object c = r_.Resolve(contents);
        if (const StreamPtr s = c.stream()) {
            add(work_.ContentBytes, s->Raw.size());
        } else if (const Array* parts = c.array()) {
            for (const Object& part : *parts) {
                if (const StreamPtr s = r_.Resolve(part).stream()) add(work_.ContentBytes, s->Raw.size());
            }
        }
    }

    void resources(const Object& res, int depth) {
        const DictPtr xobjects = r_.ResolveDict(Get(r_.ResolveDict(res), "XObject"));
        if (!xobjects) return;
        for (const Dict::Entry& e : xobjects->Entries()) {
            if (++looked_ > kMaxXObjects) return;
            const Object& value = e.Value;
            if (const Ref* ref = value.ref(); ref != nullptr && !seen_.insert(ref->Num).second) continue;
            const Object resolved = r_.Resolve(value);
            const StreamPtr stream = resolved.stream();
            const DictPtr x = stream ? stream->Dict : resolved.dict();
            if (!x) continue;
            const Object subtype = r_.Resolve(x->Get("Subtype"));
            if (subtype.isName("Image")) {
                const IntResult w = asInt(r_.Resolve(x->Get("Width")));
                const IntResult h = asInt(r_.Resolve(x->Get("Height")));
                if (w.ok && h.ok && w.value > 0 && h.value > 0) {
                    // Each side held below 2^31, so the product cannot overflow.
                    constexpr std::int64_t kSide = std::int64_t{1} << 31;
                    add(work_.ImageSamples, static_cast<std::uint64_t>(std::min(w.value, kSide)) *
                                                static_cast<std::uint64_t>(std::min(h.value, kSide)));
                }
            } else if (subtype.isName("Form") && depth < kMaxFormDepth) {
                if (stream) add(work_.ContentBytes, stream->Raw.size());
                resources(x->Get("Resources"), depth + 1);
            }
        }
    }

    const PageWork& work() const { return work_; }

private:
    // Sums stay far below overflow however many terms come.
    static void add(std::uint64_t& sum, std::uint64_t term) {
        sum = std::min(sum + std::min(term, kCap), kCap);
    }
    static constexpr std::uint64_t kCap = std::uint64_t{1} << 62;

    Reader& r_;
    std::unordered_set<std::int64_t> seen_;
    int looked_ = 0;
    PageWork work_;
};

}  // namespace

Result<PageWork> MeasurePageWork(std::string_view data, std::int64_t pageIndex) {
    Result<std::unique_ptr<Reader>> r = Open(data);
    if (!r) return r.error();
    if ((*r)->IsEncrypted()) return protectedDocumentError();
    Result<PageLookup> found = (*r)->PageAt(pageIndex);
    if (!found) return found.error();
    if (!found->page) return Error("página inexistente");
    return MeasurePageWork(**r, *found->page);
}

Result<PageWork> MeasurePageWork(Reader& doc, const Page& page) {
    try {
        WorkCount count(doc);
        count.contents(page.Dict->Get("Contents"));
        count.resources(page.Resources, 0);
        return count.work();
    } catch (...) {
        return damagedStructureError();
    }
}

}  // namespace tavrin::pdf
