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

// Takes into in what node sets for itself and its descendants.
void inherit(Reader& r, const Dict& node, Inherited& in) {
    if (auto b = r.readBox(node.Get("MediaBox"))) in.media = b;
    if (auto b = r.readBox(node.Get("CropBox"))) in.crop = b;
    if (const IntResult rot = asInt(r.Resolve(node.Get("Rotate"))); rot.ok) in.rotate = rot.value;
    if (const Object& res = node.Get("Resources"); !res.isNull()) in.resources = res;
}

// A node's /Kids when it is an inner node of the tree, null for a page. A
// node without /Type is inner when it has /Kids.
struct NodeKind {
    bool inner = false;
    ArrayPtr kids;
};

NodeKind kindOf(Reader& r, const Dict& node) {
    const Object type = r.Resolve(node.Get("Type"));
    const ArrayPtr kids = r.ResolveArray(node.Get("Kids"));
    return {type.isName("Pages") || (!type.isName("Page") && kids), kids};
}

Page makePage(const Ref& ref, const DictPtr& node, const Inherited& in) {
    Page p;
    p.Ref = ref;
    p.Dict = node;
    p.MediaBox = in.media.value_or(Box{0, 0, 612, 792});
    p.CropBox = p.MediaBox;
    if (in.crop) {
        const Box& m = p.MediaBox;
        const Box c{std::max(in.crop->LLX, m.LLX), std::max(in.crop->LLY, m.LLY), std::min(in.crop->URX, m.URX),
                    std::min(in.crop->URY, m.URY)};
        if (c.Width() > 1 && c.Height() > 1) p.CropBox = c;
    }
    std::int64_t rot = in.rotate % 360;
    if (rot < 0) rot += 360;
    p.Rotate = static_cast<int>(rot / 90 * 90);
    p.Resources = in.resources;
    return p;
}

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

        inherit(r_, *node, in);
        const NodeKind kind = kindOf(r_, *node);
        if (kind.inner) {
            if (!kind.kids) return std::nullopt;
            ancestors_.insert(ref.Num);
            for (const Object& kid : *kind.kids) {
                const Ref* k = kid.ref();
                if (k == nullptr) continue;
                if (Status err = walk(*k, in, depth + 1)) return err;
            }
            ancestors_.erase(ref.Num);
            return std::nullopt;
        }

        if (pages_.size() >= limits::kMaxPages) return Error("PDF com páginas demais");
        pages_.push_back(makePage(ref, node, in));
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

// The pages under a node as its parent counts them: 1 for a page, the /Count
// of an inner node; nothing when that count is absent, not a whole number
// or negative, or the node has no /Kids to hold the pages.
struct Claim {
    std::int64_t pages = 0;
    bool inner = false;  // the count is the node's word, not checked
};

std::optional<Claim> claimedPages(Reader& r, const Dict& node) {
    const NodeKind kind = kindOf(r, node);
    if (!kind.inner) return Claim{1, false};
    if (!kind.kids) return std::nullopt;
    const Object count = r.Resolve(node.Get("Count"));
    const std::int64_t* n = count.integer();
    if (n == nullptr || *n < 0) return std::nullopt;
    return Claim{*n, true};
}

// The descent along /Count from the root to the page with this index: at
// each inner node, the kids before the one holding the page are only read
// for their counts, never walked. Any node that makes the counts doubtful
// (kids that are not references or not dictionaries, a node seen again on
// the way down, counts that do not add up to the node's own, too deep a
// tree) gives nothing, and the caller walks the whole tree instead. Only a
// wrong count that every ancestor of its node repeats in its own sum goes
// unseen, since seeing it means walking the subtree it counts.
std::optional<Page> descendAlongCounts(Reader& r, std::int64_t index) {
    const DictPtr catalog = r.ResolveDict(Get(r.Trailer, "Root"));
    if (!catalog) return std::nullopt;
    const Ref* rootRef = catalog->Get("Pages").ref();
    if (rootRef == nullptr) return std::nullopt;
    Ref ref = *rootRef;
    DictPtr node = r.ResolveDict(Object(ref));
    if (!node) return std::nullopt;
    const std::optional<Claim> root = claimedPages(r, *node);
    // Beyond the page limit, the walk's own failure is the answer.
    if (!root || index < 0 || index >= root->pages || static_cast<std::uint64_t>(root->pages) > limits::kMaxPages) {
        return std::nullopt;
    }

    std::unordered_set<std::int64_t> ancestors;
    Inherited in;
    std::int64_t within = index;  // the page's index among the node's pages
    std::int64_t claimed = root->pages;  // the pages the node's parent counted under it
    for (int depth = 0;; depth++) {
        if (depth > limits::kMaxPageTreeDepth || !ancestors.insert(ref.Num).second) return std::nullopt;
        inherit(r, *node, in);
        const NodeKind kind = kindOf(r, *node);
        if (!kind.inner) {
            if (within != 0 || claimed != 1) return std::nullopt;
            return makePage(ref, node, in);
        }
        if (!kind.kids) return std::nullopt;
        // The kids before the page are only counted, not walked. A page
        // counts 1 for certain; when an inner node is among them, the page's
        // index rests on its word, and all the kids must then add up to this
        // node's own count.
        std::int64_t sum = 0;
        bool skippedInner = false;
        Ref nextRef;
        DictPtr nextNode;
        std::int64_t nextWithin = 0;
        std::int64_t nextClaimed = 0;
        for (const Object& kid : *kind.kids) {
            const Ref* k = kid.ref();
            if (k == nullptr || ancestors.count(k->Num) != 0) return std::nullopt;
            DictPtr kidNode = r.ResolveDict(kid);
            if (!kidNode) return std::nullopt;
            const std::optional<Claim> c = claimedPages(r, *kidNode);
            if (!c || c->pages > claimed - sum) return std::nullopt;
            if (!nextNode && within < sum + c->pages) {
                nextRef = *k;
                nextNode = std::move(kidNode);
                nextWithin = within - sum;
                nextClaimed = c->pages;
                if (!skippedInner) break;
            } else if (!nextNode && c->inner) {
                skippedInner = true;
            }
            sum += c->pages;
        }
        if (!nextNode || (skippedInner && sum != claimed)) return std::nullopt;
        ref = nextRef;
        node = std::move(nextNode);
        within = nextWithin;
        claimed = nextClaimed;
    }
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

std::optional<Page> Reader::PageAlongCounts(std::int64_t index) {
    try {
        return descendAlongCounts(*this, index);
    } catch (const std::exception&) {
        // The full walk meets the same fault and reports it.
        return std::nullopt;
    }
}

Result<OpenedPages> OpenPages(std::string_view data) {
    Result<std::unique_ptr<Reader>> r = Open(data);
    if (!r) return r.error();
    if ((*r)->IsEncrypted()) return protectedDocumentError();
    Result<std::vector<Page>> pages = (*r)->Pages();
    if (!pages) return pages.error();
    OpenedPages opened{std::move(r).value(), std::move(pages).value(), {}};
    opened.Info.reserve(opened.Pages.size());
    for (std::size_t i = 0; i < opened.Pages.size(); i++) {
        const Page& p = opened.Pages[i];
        const Size s = p.DisplaySize();
        opened.Info.push_back(PageInfo{static_cast<std::int64_t>(i), roundHundredths(s.Width),
                                       roundHundredths(s.Height), p.Rotate});
    }
    return opened;
}

Result<std::vector<PageInfo>> Info(std::string_view data) {
    Result<OpenedPages> opened = OpenPages(data);
    if (!opened) return opened.error();
    return std::move(opened->Info);
}

}  // namespace tavrin::pdf
