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

// The one numbering of pages: a depth-first walk of /Kids in order, every
// kid that is a reference looked at, whatever the nodes' /Count say (a
// count is only a node's word, and trusting it could give a page another
// number here than in the listing). Pages() walks the whole tree; PageAt
// walks the same way and stops at the page it wants, so that a page has the
// same number for every caller.
class PageWalk {
public:
    // Every page is kept, or, with a wanted index, only that one.
    PageWalk(Reader& r, std::optional<std::int64_t> wanted) : r_(r), wanted_(wanted) {}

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

        const NodeKind kind = kindOf(r_, *node);
        if (kind.inner) {
            if (!kind.kids) return std::nullopt;
            inherit(r_, *node, in);
            ancestors_.insert(ref.Num);
            for (const Object& kid : *kind.kids) {
                const Ref* k = kid.ref();
                if (k == nullptr) continue;
                if (Status err = walk(*k, in, depth + 1)) return err;
                if (found_) return std::nullopt;
            }
            ancestors_.erase(ref.Num);
            return std::nullopt;
        }

        if (count_ >= limits::kMaxPages) return Error("PDF com páginas demais");
        // The pages before the wanted one are only counted: what they
        // inherit cannot change their number.
        if (!wanted_ || *wanted_ == static_cast<std::int64_t>(count_)) {
            inherit(r_, *node, in);
            pages_.push_back(makePage(ref, node, in));
            found_ = wanted_.has_value();
        }
        count_++;
        return std::nullopt;
    }

    std::vector<Page>& pages() { return pages_; }
    std::size_t count() const { return count_; }

private:
    Reader& r_;
    const std::optional<std::int64_t> wanted_;
    std::unordered_set<std::int64_t> ancestors_;  // the nodes on the way down to the current one
    std::size_t steps_ = 0;
    std::size_t count_ = 0;  // pages met so far
    bool found_ = false;     // the wanted page is in pages_
    std::vector<Page> pages_;
};

// Walks the tree from the catalogue's /Pages; the walk's failure, or the
// tree's lack of pages.
Status walkTree(Reader& r, PageWalk& walk) {
    const DictPtr catalog = r.ResolveDict(Get(r.Trailer, "Root"));
    if (!catalog) return damagedStructureError();
    const Ref* root = catalog->Get("Pages").ref();
    if (root == nullptr) return damagedStructureError();
    if (Status err = walk.walk(*root, Inherited{}, 0)) return err;
    if (walk.count() == 0) return Error("o PDF não tem páginas");
    return std::nullopt;
}

// An unexpected failure of the walk is the damaged-structure error.
template <typename Fn>
auto guardedWalk(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return damagedStructureError(Error("memória insuficiente"));
    } catch (...) {
        return damagedStructureError();
    }
}

// Halves away from zero. Values too large to scale already are whole numbers.
double roundHundredths(double v) {
    const double scaled = v * 100;
    return std::isfinite(scaled) ? std::round(scaled) / 100 : v;
}

}  // namespace

Result<std::vector<Page>> Reader::Pages() {
    return guardedWalk([&]() -> Result<std::vector<Page>> {
        PageWalk walk(*this, std::nullopt);
        if (Status err = walkTree(*this, walk)) return *err;
        return std::move(walk.pages());
    });
}

Result<PageLookup> Reader::PageAt(std::int64_t index) {
    return guardedWalk([&]() -> Result<PageLookup> {
        PageWalk walk(*this, index);
        if (Status err = walkTree(*this, walk)) return *err;
        PageLookup found{std::nullopt, walk.count()};
        if (!walk.pages().empty()) found.page = std::move(walk.pages().front());
        return found;
    });
}

Result<OpenedPages> OpenPages(std::string_view data) {
    Result<std::unique_ptr<Reader>> r = Open(data);
    if (!r) return r.error();
    if ((*r)->IsEncrypted()) return protectedDocumentError();
    // Every page is read: their object streams are inflated ahead, in parallel.
    (*r)->PrefetchObjStreams();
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
