#include "pdfcore/pages.h"

#include <cmath>
#include <exception>
#include <new>
#include <unordered_set>

#include "common/limits.h"
#include "pdfcore/reader.h"

namespace tavrin::pdf {

Size Page::DisplaySize() const {
    if (Rotate == 90 || Rotate == 270) return {CropBox.Height(), CropBox.Width()};
    return {CropBox.Width(), CropBox.Height()};
}

std::optional<Box> Reader::readBox(const Object& o) {
    const ArrayPtr a = Resolve(o).arrayPtr();
    if (!a || a->size() != 4) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < 4; i++) {
        const FloatResult f = asFloat(Resolve((*a)[i]));
        if (!f.ok || !std::isfinite(f.value)) return std::nullopt;
        v[i] = f.value;
    }
    const Box b{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    if (!(b.Width() > 0) || !(b.Height() > 0)) return std::nullopt;
    // Corners near the ends of the double range can give a width beyond it,
    // which no page size can be.
    if (!std::isfinite(b.Width()) || !std::isfinite(b.Height())) return std::nullopt;
    return b;
}

namespace {

// What a node passes on to its descendants.
struct Inherited {
    std::optional<Box> media;
    std::optional<Box> crop;
    std::int64_t rotate = 0;
    Object resources;
};

class PageWalk {
public:
    explicit PageWalk(Reader& r) : r_(r) {}

    // A page named more than once in /Kids is a page each time, as renderers
    // count it, so that page numbers mean the same here and in the preview;
    // only a node that contains itself is skipped. Since a shared subtree is
    // walked each time it is named, the walk's steps are bounded too.
    Status walk(const Ref& ref, Inherited in, int depth) {
        if (depth > limits::kMaxPageTreeDepth) return std::nullopt;
        if (ancestors_.count(ref.Num) != 0) return std::nullopt;
        if (++steps_ > limits::kMaxPageTreeSteps) return damagedStructureError();
        const DictPtr node = r_.ResolveDict(Object(ref));
        if (!node) return std::nullopt;

        if (auto b = r_.readBox(node->Get("MediaBox"))) in.media = b;
        if (auto b = r_.readBox(node->Get("CropBox"))) in.crop = b;
        if (const IntResult rot = asInt(r_.Resolve(node->Get("Rotate"))); rot.ok) in.rotate = rot.value;
        if (const Object& res = node->Get("Resources"); !res.isNull()) in.resources = res;

        const Object type = r_.Resolve(node->Get("Type"));
        const ArrayPtr kids = r_.ResolveArray(node->Get("Kids"));
        if (type.isName("Pages") || (!type.isName("Page") && kids)) {
            if (!kids) return std::nullopt;
            ancestors_.insert(ref.Num);
            for (const Object& kid : *kids) {
                const Ref* k = kid.ref();
                if (k == nullptr) continue;
                if (Status err = walk(*k, in, depth + 1)) return err;
            }
            ancestors_.erase(ref.Num);
            return std::nullopt;
        }

        if (pages_.size() >= limits::kMaxPages) return Error("PDF com páginas demais");
        Page p;
        p.Ref = ref;
        p.Dict = node;
        p.MediaBox = in.media.value_or(Box{0, 0, 612, 792});
        p.CropBox = p.MediaBox;
        if (in.crop) {
            const Box& m = p.MediaBox;
            const Box c{std::max(in.crop->LLX, m.LLX), std::max(in.crop->LLY, m.LLY),
                        std::min(in.crop->URX, m.URX), std::min(in.crop->URY, m.URY)};
            if (c.Width() > 1 && c.Height() > 1) p.CropBox = c;
        }
        std::int64_t rot = in.rotate % 360;
        if (rot < 0) rot += 360;
        p.Rotate = static_cast<int>(rot / 90 * 90);
        p.Resources = in.resources;
        pages_.push_back(std::move(p));
        return std::nullopt;
    }

    std::vector<Page>& pages() { return pages_; }

private:
    Reader& r_;
    std::unordered_set<std::int64_t> ancestors_;  // the nodes on the way down to the current one
    std::size_t steps_ = 0;
    std::vector<Page> pages_;
};

Result<std::vector<Page>> walkPages(Reader& r) {
    const DictPtr catalog = r.ResolveDict(Get(r.Trailer, "Root"));
    if (!catalog) return damagedStructureError();
    const Ref* root = catalog->Get("Pages").ref();
    if (root == nullptr) return damagedStructureError();
    PageWalk walk(r);
    if (Status err = walk.walk(*root, Inherited{}, 0)) return *err;
    if (walk.pages().empty()) return Error("o PDF não tem páginas");
    return std::move(walk.pages());
}

// Halves away from zero. Values too large to scale already are whole numbers.
double roundHundredths(double v) {
    const double scaled = v * 100;
    return std::isfinite(scaled) ? std::round(scaled) / 100 : v;
}

}  // namespace

Result<std::vector<Page>> Reader::Pages() {
    try {
        return walkPages(*this);
    } catch (const std::bad_alloc&) {
        return damagedStructureError(Error("memória insuficiente"));
    } catch (...) {
        return damagedStructureError();
    }
}

Result<std::vector<PageInfo>> Info(std::string_view data) {
    Result<std::unique_ptr<Reader>> r = Open(data);
    if (!r) return r.error();
    if ((*r)->IsEncrypted()) return protectedDocumentError();
    Result<std::vector<Page>> pages = (*r)->Pages();
    if (!pages) return pages.error();
    std::vector<PageInfo> out;
    out.reserve(pages->size());
    for (std::size_t i = 0; i < pages->size(); i++) {
        const Page& p = (*pages)[i];
        const Size s = p.DisplaySize();
        out.push_back(PageInfo{static_cast<std::int64_t>(i), roundHundredths(s.Width), roundHundredths(s.Height),
                               p.Rotate});
    }
    return out;
}

}  // namespace tavrin::pdf
