/*
 * Builds the objects that add one signature field to an existing document: the form or the
 * catalogue holding it, the page, the field's widget and, for a visible stamp, its appearance.
 * Existing dictionaries are cloned, changed and appended to the caller's list under their old
 * numbers. New numbers follow from the request's n: the signature value is n, which is referred to
 * but not added here, the widget n + 1 and the appearance n + 2.
 */
#include "pdfcore/field.h"

#include <cmath>
#include <numbers>
#include <unordered_set>

#include "common/limits.h"
#include "common/text.h"

namespace tavrin::pdf {

namespace {

constexpr std::int64_t kSigFlagsSignaturesExistAppendOnly = 3;
// Print (4) plus Locked (128).
constexpr std::int64_t kAnnotFlagsPrintLocked = 132;

void addObject(std::vector<outObj>& objs, std::int64_t num, std::int64_t gen, const Object& o) {
    outObj out{num, gen, {}, 0};
    WriteObject(out.body, o);
    objs.push_back(std::move(out));
}

// The elements of an existing array (possibly absent) followed by one more.
Array appended(const ArrayPtr& old, Object extra) {
    Array a;
    if (old) a = *old;
    a.push_back(std::move(extra));
    return a;
}

Object realOf(double v) { return Object(Real{FormatNumber(v)}); }

// cos and sin of a quarter turn as exact integers, so that /Matrix never
// carries rounding noise such as 6.1e-17.
std::int64_t roundAway(double v) { return static_cast<std::int64_t>(std::round(v)); }

MutDictPtr fontDict(std::string_view baseFont) {
    return D("Type", Name{"Font"}, "Subtype", Name{"Type1"}, "BaseFont", Name{std::string(baseFont)},
             "Encoding", Name{"WinAnsiEncoding"});
}

std::string appearanceStream(const Page& page, const std::string& content, double w, double h) {
    MutDictPtr d = D("Type", Name{"XObject"}, "Subtype", Name{"Form"}, "FormType", 1, "BBox",
                     Array{Object(0), Object(0), realOf(w), realOf(h)});
    if (page.Rotate != 0) {
        const double a = page.Rotate * std::numbers::pi / 180;
        const std::int64_t c = roundAway(std::cos(a));
        const std::int64_t s = roundAway(std::sin(a));
        // Viewers turn the page clockwise, so the form is turned the other way to read upright: at
        // 90 the matrix is 0 1 -1 0 0 0. No shift is needed, as viewers fit the transformed /BBox
        // into /Rect.
        d->Set("Matrix", Array{Object(c), Object(s), Object(-s), Object(c), Object(0), Object(0)});
    }
    // F1 and F2 are the names buildAppearance writes into the content; they must change together.
    d->Set("Resources",
           D("Font", D("F1", fontDict("Helvetica"), "F2", fontDict("Helvetica-Bold")), "ProcSet",
             Array{Object(Name{"PDF"}), Object(Name{"Text"})}));
    // Counts the content alone, without the line break before endstream.
    d->Set("Length", static_cast<std::int64_t>(content.size()));
    std::string body;
    WriteObject(body, Object(d));
    body += "\nstream\n";
    body += content;
    body += "\nendstream";
    return body;
}

}  // namespace

std::string uniqueFieldName(Reader& r, const ArrayPtr& fields) {
    std::unordered_set<std::string> used;
    if (fields) {
        const std::size_t count = std::min(fields->size(), limits::kMaxFormFields);
        for (std::size_t i = 0; i < count; i++) {
            const DictPtr f = r.ResolveDict((*fields)[i]);
            if (!f) continue;
            const Object t = r.Resolve(f->Get("T"));
            if (const String* s = t.string()) used.insert(s->B);
        }
    }
    // Takes the first free number, gaps included: with 1 and 3 in use the answer is 2. The set is
    // finite, so the loop ends.
    for (std::int64_t k = 1;; k++) {
        std::string candidate = strprintf("TavrinSign_Assinatura%lld", static_cast<long long>(k));
        if (!used.contains(candidate)) return candidate;
    }
}

Result<FieldResult> addSignatureField(Reader& r, const FieldRequest& req, std::vector<outObj>& objs) {
    const Page& page = *req.page;
    const std::int64_t n = req.n;
    const Ref widgetRef{n + 1, 0};

    // The stamp's geometry first: its failure must leave the list untouched.
    StampGeometry geom{};
    if (req.placement) {
        auto g = stampGeometry(*req.placement, page);
        if (!g) return g.error();
        geom = *g;
    }

    // Form, or the catalogue holding it.
    const Object v = req.catalog->Get("AcroForm");
    DictPtr oldForm;
    bool formIsObject = false;
    // A form that is its own object is rewritten alone and the catalogue stays as it is. A direct
    // form, a missing one or a reference that leads to no dictionary means rewriting the catalogue
    // with the form inside.
    if (v.ref()) {
        oldForm = r.ResolveDict(v);
        formIsObject = oldForm != nullptr;
    } else {
        oldForm = v.dict();
    }
    MutDictPtr form = oldForm ? oldForm->Clone() : NewDict();
    const ArrayPtr fields = r.ResolveArray(form->Get("Fields"));
    FieldResult result;
    result.fieldName = uniqueFieldName(r, fields);
    form->Set("Fields", appended(fields, Object(widgetRef)));
    const IntResult flags = asInt(r.Resolve(form->Get("SigFlags")));
    // The existing bits are kept and the two are added; absent flags count as 0.
    form->Set("SigFlags", (flags.ok ? flags.value : 0) | kSigFlagsSignaturesExistAppendOnly);
    MutDictPtr holder = form;  // the rewritten dictionary that carries the form
    std::int64_t holderNum = 0;
    if (formIsObject) {
        holderNum = v.ref()->Num;
    } else {
        holder = req.catalog->Clone();
        holder->Set("AcroForm", Object(form));
        holderNum = req.catalogRef.Num;
    }

    // Page. A damaged tree can name the catalogue or the form itself as the
    // page; that object then gets both changes, since two versions of one
    // object in the same update would leave readers to pick either.
    const bool pageIsHolder = page.Ref.Num == holderNum;
    // When the page is the holder both names point to one dictionary, so the /Annots change below
    // lands beside the form's.
    MutDictPtr newPage = pageIsHolder ? holder : page.Dict ? page.Dict->Clone() : NewDict();
    newPage->Set("Annots", appended(r.ResolveArray(newPage->Get("Annots")), Object(widgetRef)));

    // addObject writes the dictionary out at once, so it must wait until /Annots is set: the
    // holder may also be the page. The existing generation is kept so that the new version
    // replaces the old object.
    addObject(objs, holderNum, r.GenOf(holderNum), Object(holder));
    if (!pageIsHolder) addObject(objs, page.Ref.Num, r.GenOf(page.Ref.Num), Object(newPage));

    // Widget, which is the field itself.
    MutDictPtr widget = D("Type", Name{"Annot"}, "Subtype", Name{"Widget"}, "FT", Name{"Sig"}, "T",
                          String{result.fieldName}, "V", Ref{n, 0}, "P", page.Ref, "F",
                          kAnnotFlagsPrintLocked);
    // An invisible signature gets an empty rectangle and no appearance, and number n + 2 stays
    // unused.
    if (!req.placement) {
        widget->Set("Rect", Array{Object(0), Object(0), Object(0), Object(0)});
    } else {
        const Box& b = geom.rect;
        widget->Set("Rect", Array{realOf(b.LLX), realOf(b.LLY), realOf(b.URX), realOf(b.URY)});
        // The same width and height go to the content and to the form's /BBox, so the drawing
        // fills the box exactly.
        const std::string content = buildAppearance(
            req.title, req.holder, req.lines ? *req.lines : std::vector<std::string>{}, geom.w, geom.h);
        objs.push_back(outObj{n + 2, 0, appearanceStream(page, content, geom.w, geom.h), 0});
        widget->Set("AP", D("N", Ref{n + 2, 0}));
        result.rect = b;
    }
    // Written last, since /Rect and /AP are set only above.
    addObject(objs, n + 1, 0, Object(widget));
    return result;
}

}  // namespace tavrin::pdf
