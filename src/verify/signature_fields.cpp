/*
 * Walks a PDF's form fields and collects an entry for each distinct signature dictionary it
 * reaches. findSignatures notes which object the catalog names as certification, then starts Walk
 * at each top-level field. Walk::field descends through /Kids, passing the name and type down, and
 * calls signature, which fills an entry and gets its bytes through readContents. One Walk serves
 * the whole document, so the visited sets, the step count and the byte budget span all its fields.
 */
#include "verify/signature_fields.h"

#include <map>
#include <set>

#include "common/limits.h"
#include "verify/pdf_text.h"

namespace tavrin::verify {

using namespace pdf;

namespace {

// Field-tree nodes looked at: the form of a real document has far fewer,
// and a tree of shared nodes must not make the walk exponential.
constexpr std::size_t kMaxFieldNodes = 16 * limits::kMaxFormFields;
// Depth of the field tree followed.
constexpr int kMaxFieldDepth = 64;

// Gives an empty string for anything that is not a name, so a missing /FT and a mistyped one both
// fall back to the inherited type in field.
std::string nameOf(const Object& o) {
    if (const Name* n = o.name()) return n->B;
    return {};
}

// findSignatures initializes this by position, so adding or reordering members means changing that
// line too.
struct Walk {
    Reader& r;
    std::vector<SignatureEntry> out;
    // Object numbers of the nodes visited, which ends cycles through /Kids. Direct nodes have no
    // number and are held only by the depth and step limits.
    std::set<std::int64_t> seenNodes;
    std::set<const Dict*> seenSignatures;
    std::size_t steps = 0;
    std::optional<std::int64_t> permsDocMdp;  // the catalog's /Perms /DocMDP
    // The caller's own counter, so what is spent here stays spent after the walk.
    std::size_t& contentsBudget;
    std::map<std::int64_t, std::shared_ptr<const std::string>> sharedContents;

    // The decoded /Contents, read once per object and paid for once.
    void readContents(const Object& value, SignatureEntry& e) {
        const Ref* ref = value.ref();
        if (ref != nullptr) {
            auto it = sharedContents.find(ref->Num);
            if (it != sharedContents.end()) {
                e.contentsBytes = it->second;
                e.contentsUnread = !it->second;
                return;
            }
        }
        const Object contents = r.Resolve(value);
        std::shared_ptr<const std::string> bytes;
        if (const String* c = contents.string()) {
            // With 1000 bytes left, a value of 600 is read, one of 500 is then refused, and a
            // later one of 300 still fits.
            if (c->B.size() <= contentsBudget) {
                contentsBudget -= c->B.size();
                bytes = std::make_shared<const std::string>(c->B);
            } else {
                e.contentsUnread = true;
            }
        }
        // Stored even when null, so an object that exceeded the budget is not tried again and
        // later entries naming it are marked unread as well.
        if (ref != nullptr) sharedContents[ref->Num] = bytes;
        e.contentsBytes = bytes;
    }

    void field(const Object& node, const std::string& parentName, const std::string& inheritedType, int depth) {
        // The step is counted before the repeat check below, so references to nodes already seen
        // also use up the limit.
        if (depth > kMaxFieldDepth || ++steps > kMaxFieldNodes) return;
        if (const Ref* ref = node.ref()) {
            if (!seenNodes.insert(ref->Num).second) return;
        }
        const DictPtr d = r.ResolveDict(node);
        if (!d) return;
        std::string name = parentName;
        const Object t = r.Resolve(d->Get("T"));
        if (const String* s = t.string()) {
            // A node "b" under "a" becomes "a.b". A node without /T keeps its parent's name.
            name = parentName.empty() ? pdfTextToUtf8(s->B) : parentName + "." + pdfTextToUtf8(s->B);
        }
        std::string type = nameOf(r.Resolve(d->Get("FT")));
        if (type.empty()) type = inheritedType;
        if (type == "Sig") signature(d, name);
        if (const ArrayPtr kids = r.ResolveArray(d->Get("Kids"))) {
            for (const Object& kid : *kids) field(kid, name, type, depth + 1);
        }
    }

    void signature(const DictPtr& fieldDict, const std::string& name) {
        const Object& v = fieldDict->Get("V");
        const DictPtr sig = r.ResolveDict(v);
        // A field without a signature dictionary in /V is unsigned and gives no entry; a
        // dictionary already met keeps the name it was first found under.
        if (!sig || !seenSignatures.insert(sig.get()).second) return;
        SignatureEntry e;
        e.fieldName = name;
        e.dict = sig;
        if (const Ref* ref = v.ref()) e.objectNumber = ref->Num;
        e.filter = nameOf(r.Resolve(sig->Get("Filter")));
        e.subFilter = nameOf(r.Resolve(sig->Get("SubFilter")));
        if (const ArrayPtr br = r.ResolveArray(sig->Get("ByteRange"))) {
            e.byteRangeReadable = true;
            for (const Object& n : *br) {
                const std::int64_t* i = n.integer();
                // The integers around a bad element are kept: [0 100 /X 50] gives 0, 100, 50 with
                // the flag cleared, so positions in byteRange mean something only while the flag
                // is set.
                if (i == nullptr) e.byteRangeReadable = false;
                else e.byteRange.push_back(*i);
            }
        }
        readContents(sig->Get("Contents"), e);
        // The view points into the shared string, which the entry's own contentsBytes keeps alive
        // when the entry is moved or copied.
        if (e.contentsBytes) e.contents = *e.contentsBytes;
        const Object m = r.Resolve(sig->Get("M"));
        if (const String* text = m.string()) e.signingTime = text->B;
        const Object cert = r.Resolve(sig->Get("Cert"));
        if (const String* one = cert.string()) e.certificates.push_back(one->B);
        if (const Array* many = cert.array()) {
            for (const Object& c : *many) {
                const Object one = r.Resolve(c);
                if (const String* text = one.string()) e.certificates.push_back(text->B);
            }
        }
        e.documentTimestamp = nameOf(r.Resolve(sig->Get("Type"))) == "DocTimeStamp" || e.subFilter == "ETSI.RFC3161";
        e.certificationLevel = docMdpLevel(r, sig);
        // The catalog may name the certification although the dictionary has no DocMDP reference;
        // it then gets the default level 2.
        if (!e.certificationLevel && permsDocMdp && e.objectNumber == *permsDocMdp) e.certificationLevel = 2;
        out.push_back(std::move(e));
    }
};

}  // namespace

std::optional<int> docMdpLevel(Reader& r, const DictPtr& sigDict) {
    const ArrayPtr references = r.ResolveArray(Get(sigDict, "Reference"));
    if (!references) return std::nullopt;
    for (const Object& ref : *references) {
        const DictPtr reference = r.ResolveDict(ref);
        if (!r.Resolve(Get(reference, "TransformMethod")).isName("DocMDP")) continue;
        const IntResult p = asInt(r.Resolve(Get(r.ResolveDict(Get(reference, "TransformParams")), "P")));
        if (!p.ok) return 2;
        // A value out of range counts like a missing one: 3 stays 3, 7 becomes 2. The first DocMDP
        // reference decides.
        return p.value >= 1 && p.value <= 3 ? static_cast<int>(p.value) : 2;
    }
    return std::nullopt;
}

std::vector<SignatureEntry> findSignatures(Reader& r, std::size_t& contentsBudget) {
    Walk walk{r, {}, {}, {}, 0, std::nullopt, contentsBudget, {}};
    const DictPtr catalog = r.ResolveDict(Get(r.Trailer, "Root"));
    const DictPtr perms = r.ResolveDict(Get(catalog, "Perms"));
    const Object docMdp = Get(perms, "DocMDP");
    // Left unresolved on purpose, since signature compares object numbers; it must be set before
    // the walk starts.
    if (const Ref* ref = docMdp.ref()) walk.permsDocMdp = ref->Num;
    const DictPtr form = r.ResolveDict(Get(catalog, "AcroForm"));
    const ArrayPtr fields = r.ResolveArray(Get(form, "Fields"));
    if (!fields) return {};
    for (const Object& f : *fields) walk.field(f, "", "", 0);
    // A member of a local is not moved implicitly on return, so without std::move the entries
    // would be copied.
    return std::move(walk.out);
}

}  // namespace tavrin::verify
