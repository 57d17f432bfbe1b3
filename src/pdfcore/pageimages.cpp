#include "pdfcore/pageimages.h"

#include <algorithm>
#include <unordered_set>

#include "pdfcore/reader.h"

namespace tavrin::pdf {

namespace {

// Form XObjects are followed this deep; a hostile file may nest or loop them.
constexpr int kMaxFormDepth = 4;
// XObjects looked at per page, however many the resources name.
constexpr int kMaxXObjects = 4096;

class ImageCount {
public:
    explicit ImageCount(Reader& r) : r_(r) {}

    void resources(const Object& res, int depth) {
        const DictPtr xobjects = r_.ResolveDict(Get(r_.ResolveDict(res), "XObject"));
        if (!xobjects) return;
        for (const std::string& key : xobjects->Keys()) {
            if (++looked_ > kMaxXObjects) return;
            const Object& value = xobjects->Get(key);
            if (const Ref* ref = value.ref(); ref != nullptr && !seen_.insert(ref->Num).second) continue;
            const DictPtr x = r_.ResolveDict(value);
            if (!x) continue;
            const Object subtype = r_.Resolve(x->Get("Subtype"));
            if (subtype.isName("Image")) {
                const IntResult w = asInt(r_.Resolve(x->Get("Width")));
                const IntResult h = asInt(r_.Resolve(x->Get("Height")));
                if (w.ok && h.ok && w.value > 0 && h.value > 0) {
                    // Each side held below 2^31, so the product and the sum cannot overflow.
                    constexpr std::int64_t kSide = std::int64_t{1} << 31;
                    samples_ += static_cast<std::uint64_t>(std::min(w.value, kSide)) *
                                static_cast<std::uint64_t>(std::min(h.value, kSide));
                    samples_ = std::min(samples_, std::uint64_t{1} << 62);
                }
            } else if (subtype.isName("Form") && depth < kMaxFormDepth) {
                resources(x->Get("Resources"), depth + 1);
            }
        }
    }

    std::uint64_t samples() const { return samples_; }

private:
    Reader& r_;
    std::unordered_set<std::int64_t> seen_;
    int looked_ = 0;
    std::uint64_t samples_ = 0;
};

}  // namespace

Result<std::uint64_t> PageImageSamples(std::string_view data, std::int64_t pageIndex) {
    Result<std::unique_ptr<Reader>> r = Open(data);
    if (!r) return r.error();
    if ((*r)->IsEncrypted()) return protectedDocumentError();
    Result<std::vector<Page>> pages = (*r)->Pages();
    if (!pages) return pages.error();
    if (pageIndex < 0 || pageIndex >= static_cast<std::int64_t>(pages->size())) {
        return Error("página inexistente");
    }
    try {
        ImageCount count(**r);
        count.resources((*pages)[static_cast<std::size_t>(pageIndex)].Resources, 0);
        return count.samples();
    } catch (...) {
        return damagedStructureError();
    }
}

}  // namespace tavrin::pdf
