/*
 * Compares a PDF as it stood when signed with a later state of it, and reports the gravest kind of
 * change found and whether the comparison could be finished. A walk from the signed trailer's
 * /Root and /Info gives each indirect object it reaches a role; each of those objects is then read
 * in both states and its differences are judged by that role. Lists of annotations and fields are
 * judged by what was added or removed, and the later /DSS is checked last, once the comparisons
 * have shown that it changed. The work draws on a budget shared with the caller, and running out
 * of it makes the result incomplete.
 */
#include "verify/changes.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdfcore/filters.h"
#include "verify/ber.h"

namespace tavrin::verify {

using namespace pdf;

namespace {

// Steps up a field's /Parent chain: real documents need a few.
constexpr int kMaxParentSteps = 32;
// A stream of validation data larger than this is no certificate, CRL or
// OCSP response a verifier could use.
constexpr std::size_t kMaxValidationStream = std::size_t{32} << 20;

// What an object is to a reader of the signed state, found by the path
// that reaches it from the catalog.
enum class Role {
    Catalog,
    Pages,
    PageKids,      // a page tree node's /Kids array
    Page,
    AnnotList,     // a page's /Annots array
    Annot,
    AnnotPart,     // what an annotation holds: its appearance and the rest
    Form,          // the catalog's /AcroForm
    FieldList,     // the form's /Fields array
    FieldKids,     // a field's /Kids array
    Field,
    SigField,
    FieldPart,     // what a field that is not a signature holds (value, appearance)
    SigFieldPart,  // what a signature field holds but its value
    SigValue,      // a signature dictionary
    // The catalog's /DSS and what is reached through it; a change here also makes validationData()
    // check the current /DSS.
    Dss,
    Info,          // the trailer's /Info
    Metadata,      // the catalog's XMP /Metadata
    // Anything else, page contents and resources among them; a change to it is Other.
    Generic,
};

bool structural(Role r) { return r == Role::Catalog || r == Role::Pages || r == Role::Page; }
bool fieldRole(Role r) { return r == Role::Field || r == Role::SigField; }

// An object reached in two roles is judged by the stricter reading: pages
// stay pages wherever else they are named (outlines, links), a field's
// widget is its field, and anything else shared is held to "other".
Role merge(Role a, Role b) {
    if (a == b) return a;
    if (structural(a) && !structural(b)) return a;
    if (structural(b) && !structural(a)) return b;
    if (fieldRole(a) && b == Role::Annot) return a;
    if (fieldRole(b) && a == Role::Annot) return b;
    // Two different structural roles end here too: an object reached both as Page and as Pages
    // becomes Generic.
    return Role::Generic;
}

// Relies on ChangeLevel being declared from the mildest level to the gravest, since std::max
// compares the enumerators' values.
ChangeLevel worst(ChangeLevel a, ChangeLevel b) { return std::max(a, b); }

std::string serialize(const Object& o) {
    std::string out;
    WriteObject(out, o);
    return out;
}

// Streams are compared by their stored bytes, without decoding, and then by dictionary; the same
// content compressed differently therefore counts as a change. No Reader takes part, so a
// reference is compared as a reference and not by what it leads to.
bool sameObject(const Object& a, const Object& b) {
    const StreamPtr sa = a.stream(), sb = b.stream();
    if (sa || sb) {
        if (!sa || !sb || sa->Raw != sb->Raw) return false;
        return serialize(Object(sa->Dict)) == serialize(Object(sb->Dict));
    }
    return serialize(a) == serialize(b);
}

// The object number of a reference, or -1 for a direct value.
std::int64_t refNum(const Object& o) {
    const Ref* r = o.ref();
    return r != nullptr ? r->Num : -1;
}

// The nearest value that is not null on the way up /Parent, possibly still a reference for the
// caller to resolve, or null. The step limit also ends a /Parent chain that loops: the dictionary
// itself and at most 31 ancestors are looked at.
Object inherited(Reader& r, DictPtr d, std::string_view key) {
    for (int i = 0; d && i < kMaxParentSteps; i++) {
        const Object& v = d->Get(key);
        if (!v.isNull()) return v;
        d = r.ResolveDict(d->Get("Parent"));
    }
    return Object();
}

// /FT may stand on a parent field only, so a kid without one takes its type from above.
bool isSignatureField(Reader& r, const DictPtr& d) { return r.Resolve(inherited(r, d, "FT")).isName("Sig"); }

// Serves one comparison: run() fills the roles, the level and the flags, and nothing resets them.
class Judge {
public:
    Judge(Reader& before, Reader& after, const CheckedSignatures& checked, VerifyBudget& budget)
        : before_(before), after_(after), checked_(checked), budget_(budget) {}

    Comparison run() {
        const Object beforeRoot = Get(before_.Trailer, "Root");
        // With another object as the catalog, roles found from the signed one would not describe
        // the current document, so nothing further is compared. The judgement counts as complete.
        if (refNum(beforeRoot) != refNum(Get(after_.Trailer, "Root"))) return {ChangeLevel::Other, true};
        reach(beforeRoot, Role::Catalog);
        if (const Object info = Get(before_.Trailer, "Info"); info.ref() != nullptr) reach(info, Role::Info);
        // With the walk cut short some objects have no role and would go uncompared, so no milder
        // level may be reported.
        if (!complete_) return {ChangeLevel::Other, false};
        // The map's order does not matter, because the levels are combined by their maximum. Other
        // ends the loop, as no later object could improve on it.
        for (const auto& [num, role] : roles_) {
            level_ = worst(level_, compare(num, role));
            if (!complete_) return {ChangeLevel::Other, false};
            if (level_ == ChangeLevel::Other) return {level_, true};
        }
        // Must come after the loop, since the comparisons in it set dssChanged_. It may itself run
        // out of budget, which is why complete_ is read again for the result.
        if (dssChanged_) level_ = worst(level_, validationData());
        return {level_, complete_};
    }

private:
    // Pays for one object. At zero it marks both the shared budget and this comparison, and
    // callers must stop or skip the object.
    bool spend() {
        if (budget_.objects == 0) {
            budget_.exceeded = true;
            complete_ = false;
            return false;
        }
        budget_.objects--;
        return true;
    }

    // Walks the signed state from o in role, recording each indirect
    // object's role. An explicit stack: a page tree may be deep.
    void reach(const Object& start, Role startRole) {
        std::vector<std::pair<Object, Role>> stack{{start, startRole}};
        while (!stack.empty() && complete_) {
            // Moved out before pop_back, as expand() pushes onto the same stack and could
            // otherwise invalidate the entry being read.
            auto [o, role] = std::move(stack.back());
            stack.pop_back();
            // Only references get an entry in roles_. A direct value is expanded in place, and its
            // changes show up when the object that holds it is compared.
            if (const Ref* r = o.ref()) {
                auto it = roles_.find(r->Num);
                const Role now = it == roles_.end() ? role : merge(it->second, role);
                // An object whose role stays the same is not walked again, which ends ordinary
                // reference cycles. When merge() changes the role, for instance from Annot to
                // Field, the object is expanded once more so that what it holds gets roles to
                // match.
                if (it != roles_.end() && now == it->second) continue;
                roles_[r->Num] = now;
                if (!spend()) return;
                Result<Object> v = before_.GetObject(r->Num);
                // An object that cannot be read keeps its role but leads nowhere. If the reader's
                // decoding budget is the cause, the walk is unfinished and must say so.
                if (!v) {
                    if (before_.DecodeBudgetRanOut()) {
                        budget_.exceeded = true;
                        complete_ = false;
                    }
                    continue;
                }
                o = std::move(*v);
                role = now;
            }
            expand(o, role, stack);
        }
    }

    // The kid's type is read in the signed state, through its parents if need be. A kid that is no
    // dictionary counts as a plain Field.
    Role fieldRoleOf(const Object& kid) {
        const DictPtr d = before_.ResolveDict(kid);
        return d && isSignatureField(before_, d) ? Role::SigField : Role::Field;
    }

    // A node with /Kids is taken for a tree node even when its /Type does not say so; otherwise
    // its subpages would be walked as parts of a page and get Generic.
    Role pageRoleOf(const Object& kid) {
        const DictPtr d = before_.ResolveDict(kid);
        return d && (Get(d, "Type").isName("Pages") || Has(d, "Kids")) ? Role::Pages : Role::Page;
    }

    void expand(const Object& o, Role role, std::vector<std::pair<Object, Role>>& stack) {
        if (const Array* a = o.array()) {
            for (const Object& item : *a) {
                switch (role) {
                    case Role::PageKids: stack.emplace_back(item, pageRoleOf(item)); break;
                    case Role::AnnotList: stack.emplace_back(item, Role::Annot); break;
                    case Role::FieldList:
                    case Role::FieldKids: stack.emplace_back(item, fieldRoleOf(item)); break;
                    // Other arrays pass their role on, so the items of an array in an annotation's
                    // appearance stay AnnotPart. An array standing where a catalog or page should
                    // be gives its items Generic.
                    default: stack.emplace_back(item, role == Role::Catalog || structural(role) ? Role::Generic : role);
                }
            }
            return;
        }
        // A stream is walked through its dictionary; its data holds no references to follow.
        const DictPtr d = o.dict() ? o.dict() : (o.stream() ? o.stream()->Dict : nullptr);
        if (!d) return;
        for (const auto& e : d->Entries()) {
            const std::string& k = e.Key;
            Role child = Role::Generic;
            switch (role) {
                case Role::Catalog:
                    child = k == "Pages"      ? Role::Pages
                            : k == "AcroForm" ? Role::Form
                            : k == "DSS"      ? Role::Dss
                            : k == "Metadata" || k == "Extensions" ? Role::Metadata
                                              : Role::Generic;
                    break;
                case Role::Pages:
                    // Upward links are skipped here and below, since the parent gets its role on
                    // the way down.
                    if (k == "Parent") continue;
                    child = k == "Kids" ? Role::PageKids : Role::Generic;
                    break;
                case Role::Page:
                    if (k == "Parent") continue;
                    child = k == "Annots" ? Role::AnnotList : Role::Generic;
                    break;
                case Role::Annot:
                case Role::AnnotPart:
                    // Followed as AnnotPart, a widget's /Parent would merge with the role Field
                    // into Generic, and filling in that field would then be judged Other.
                    if (k == "P" || k == "Parent") continue;
                    child = Role::AnnotPart;
                    break;
                case Role::Form:
                    // Form entries besides /Fields and /DR become Generic, so a change inside an
                    // object they name is Other.
                    child = k == "Fields" ? Role::FieldList : k == "DR" ? Role::FieldPart : Role::Generic;
                    break;
                case Role::Field:
                case Role::SigField:
                    if (k == "P" || k == "Parent") continue;
                    if (k == "Kids") {
                        child = Role::FieldKids;
                    } else if (role == Role::SigField) {
                        // SigValue has no case in changed() or removed(), so altering or dropping
                        // the object of an existing signature dictionary is Other.
                        child = k == "V" ? Role::SigValue : Role::SigFieldPart;
                    } else {
                        child = Role::FieldPart;
                    }
                    break;
                case Role::FieldPart:
                case Role::SigFieldPart:
                case Role::Dss:
                case Role::Info:
                case Role::Metadata: child = role; break;
                default: child = Role::Generic;
            }
            stack.emplace_back(e.Value, child);
        }
    }

    // Whether num reads the same bytes in both states without parsing it:
    // stored at the same place (the signed bytes cannot have changed), and
    // not a stream whose length another, changeable, object gives.
    bool sameLocation(std::int64_t num, int depth = 0) {
        const XrefEntry* b = before_.Entry(num);
        const XrefEntry* a = after_.Entry(num);
        if (b == nullptr || a == nullptr || b->typ != a->typ || b->a != a->a || b->b != a->b || depth > 1) return false;
        if (b->typ == 2) return sameLocation(b->a, depth + 1);
        if (b->typ != 1) return false;
        // The object is read only to look at /Length. Given by reference, the length could change
        // in a later state, and the same offset would then yield different data.
        Result<Object> o = before_.GetObject(num);
        if (!o) return false;
        const StreamPtr s = o->stream();
        return !s || s->Dict->Get("Length").ref() == nullptr;
    }

    // Objects at the same location cost no budget, so a long document with a small update spends
    // little here. What differs in place is read from both states and compared by content; a
    // rewritten but identical object is no change.
    ChangeLevel compare(std::int64_t num, Role role) {
        if (sameLocation(num)) return ChangeLevel::None;
        Result<Object> old = before_.GetObject(num);
        if (!old) return ChangeLevel::None;  // unreadable when signed: nothing readable was replaced
        if (!spend()) return ChangeLevel::Other;
        Result<Object> now = after_.GetObject(num);
        if (!now) {
            // The object may be sound and merely too costly to decode, so the comparison is marked
            // incomplete as well as Other.
            if (after_.DecodeBudgetRanOut()) {
                budget_.exceeded = true;
                complete_ = false;
            }
            return ChangeLevel::Other;
        }
        if (now->isNull()) return old->isNull() ? ChangeLevel::None : removed(role);
        if (sameObject(*old, *now)) return ChangeLevel::None;
        return changed(role, *old, *now);
    }

    // The object is null in the current state. Losing one is judged more harshly than changing it
    // for some roles: a FieldPart gives Form when changed but Other when gone.
    ChangeLevel removed(Role role) {
        switch (role) {
            case Role::Dss: dssChanged_ = true; return ChangeLevel::Validation;
            case Role::Info:
            case Role::Metadata: return ChangeLevel::Validation;
            case Role::Annot:
            case Role::AnnotPart: return ChangeLevel::Annotations;
            default: return ChangeLevel::Other;
        }
    }

    static DictPtr dictOf(const Object& o) {
        if (DictPtr d = o.dict()) return d;
        if (StreamPtr s = o.stream()) return s->Dict;
        return nullptr;
    }

    ChangeLevel changed(Role role, const Object& old, const Object& now) {
        const DictPtr oldD = dictOf(old), newD = dictOf(now);
        // The key-by-key judgements need a plain dictionary on both sides; a catalog, page, form
        // or field that turned into something else is Other.
        const bool dicts = old.dict() && now.dict();
        switch (role) {
            case Role::Catalog: return dicts ? catalog(oldD, newD) : ChangeLevel::Other;
            case Role::Page: return dicts ? page(oldD, newD) : ChangeLevel::Other;
            case Role::Form: return dicts ? form(oldD, newD) : ChangeLevel::Other;
            case Role::Field: return dicts ? field(oldD, newD) : ChangeLevel::Other;
            case Role::SigField: return dicts ? signatureField(oldD, newD) : ChangeLevel::Other;
            // An array object shared by reference is compared here. The dictionary that names it
            // shows no difference, because the reference itself is the same.
            case Role::AnnotList: return list(old.arrayPtr(), now.arrayPtr(), Role::AnnotList);
            case Role::FieldList: return list(old.arrayPtr(), now.arrayPtr(), Role::FieldList);
            case Role::FieldKids: return list(old.arrayPtr(), now.arrayPtr(), Role::FieldKids);
            case Role::FieldPart: return ChangeLevel::Form;
            case Role::SigFieldPart:
            // No keys are looked at: any change to a plain annotation, or to what it holds, has
            // the same level.
            case Role::Annot:
            case Role::AnnotPart: return ChangeLevel::Annotations;
            case Role::Dss: dssChanged_ = true; return ChangeLevel::Validation;
            case Role::Info:
            case Role::Metadata: return ChangeLevel::Validation;
            // Page tree nodes and their /Kids arrays end here, so adding, removing or reordering
            // pages is Other, as is a change to page content.
            default: return ChangeLevel::Other;
        }
    }

    // The keys whose values differ, added and removed ones included.
    static std::vector<std::string> differingKeys(const DictPtr& a, const DictPtr& b) {
        std::vector<std::string> out;
        for (const auto& e : a->Entries()) {
            if (!sameObject(e.Value, b->Get(e.Key))) out.push_back(e.Key);
        }
        for (const auto& e : b->Entries()) {
            if (!a->Has(e.Key)) out.push_back(e.Key);
        }
        return out;
    }

    // A key whose value is the same indirect object in both states: that
    // object is compared on its own, in the role the signed state gave it.
    static bool sameReference(const DictPtr& a, const DictPtr& b, const std::string& key) {
        const Ref* x = a->Get(key).ref();
        const Ref* y = b->Get(key).ref();
        return x != nullptr && y != nullptr && x->Num == y->Num;
    }

    ChangeLevel catalog(const DictPtr& oldD, const DictPtr& newD) {
        ChangeLevel level = ChangeLevel::None;
        for (const std::string& key : differingKeys(oldD, newD)) {
            if (key == "DSS") {
                dssChanged_ = true;
                level = worst(level, ChangeLevel::Validation);
            } else if (key == "Extensions" || key == "Metadata" || key == "Version") {
                // What the file declares about itself, drawn nowhere.
                level = worst(level, ChangeLevel::Validation);
            } else if (key == "AcroForm" && newD->Has(key)) {
                if (sameReference(oldD, newD, key)) continue;
                const DictPtr oldForm = before_.ResolveDict(oldD->Get(key));
                const DictPtr newForm = after_.ResolveDict(newD->Get(key));
                // Without an earlier form, the new one is compared with an empty dictionary, so
                // all its entries count as added. A first signature that brings its own form is
                // thus judged by its fields and /SigFlags and not refused outright.
                level = worst(level, newForm ? form(oldForm ? oldForm : NewDict(), newForm) : ChangeLevel::Other);
            } else {
                level = worst(level, ChangeLevel::Other);
            }
        }
        return level;
    }

    ChangeLevel form(const DictPtr& oldD, const DictPtr& newD) {
        ChangeLevel level = ChangeLevel::None;
        const std::vector<std::string> keys = differingKeys(oldD, newD);
        // The form's resources and defaults change with the field that a
        // signature adds as they do when fields are filled.
        const bool addsSignature = std::find(keys.begin(), keys.end(), "Fields") != keys.end();
        for (const std::string& key : keys) {
            if (key == "Fields") {
                if (sameReference(oldD, newD, key)) continue;
                level = worst(level, list(before_.ResolveArray(oldD->Get(key)), after_.ResolveArray(newD->Get(key)),
                                          Role::FieldList));
            } else if (key == "SigFlags") {
                level = worst(level, ChangeLevel::Signatures);
            } else if (key == "DR" || key == "DA" || key == "NeedAppearances") {
                level = worst(level, addsSignature ? ChangeLevel::Signatures : ChangeLevel::Form);
            } else {
                level = worst(level, ChangeLevel::Other);
            }
        }
        return level;
    }

    // Apart from /Annots, a page may not differ at all: pointing /Contents or /Resources at
    // another object is Other even if the objects of the signed state remain untouched.
    ChangeLevel page(const DictPtr& oldD, const DictPtr& newD) {
        ChangeLevel level = ChangeLevel::None;
        for (const std::string& key : differingKeys(oldD, newD)) {
            if (key == "Annots") {
                if (sameReference(oldD, newD, key)) continue;
                level = worst(level, list(before_.ResolveArray(oldD->Get(key)), after_.ResolveArray(newD->Get(key)),
                                          Role::AnnotList));
            } else {
                level = worst(level, ChangeLevel::Other);
            }
        }
        return level;
    }

    // A page's annotations, the form's fields or a field's kids: judged by
    // what was added or taken away.
    ChangeLevel list(const ArrayPtr& oldA, const ArrayPtr& newA, Role kind) {
        if (!newA) return oldA && !oldA->empty() ? removedItem(kind) : ChangeLevel::None;
        std::map<std::string, int> kept;
        if (oldA) {
            // A direct item is matched by its whole text, so editing one counts as a removal and
            // an addition.
            for (const Object& o : *oldA) kept[serialize(o)]++;
        }
        ChangeLevel level = ChangeLevel::None;
        for (const Object& o : *newA) {
            auto it = kept.find(serialize(o));
            if (it != kept.end() && it->second > 0) {
                it->second--;
                continue;
            }
            level = worst(level, added(o, kind));
        }
        for (const auto& [text, left] : kept) {
            if (left > 0) level = worst(level, removedItem(kind));
        }
        return level;
    }

    // Dropping a widget from a page's /Annots is Annotations, but dropping a field from the form
    // or from its parent's /Kids is Other.
    static ChangeLevel removedItem(Role kind) {
        return kind == Role::AnnotList ? ChangeLevel::Annotations : ChangeLevel::Other;
    }

    // The level of a signature field's value: a signature this verification
    // checks (a document time-stamp counts as validation data), or nothing
    // that proves anything.
    std::optional<ChangeLevel> checkedValue(const Object& v) {
        const Object value = after_.Resolve(v);
        const DictPtr d = value.dict();
        if (!d) return std::nullopt;
        const bool known = v.ref() != nullptr ? checked_.objectNumbers.count(v.ref()->Num) != 0
                                              : checked_.directDictionaries.count(d.get()) != 0;
        if (!known) return std::nullopt;
        // Either mark is enough to make it a time-stamp.
        const bool timestamp = Get(d, "Type").isName("DocTimeStamp") || Get(d, "SubFilter").isName("ETSI.RFC3161");
        return timestamp ? ChangeLevel::Validation : ChangeLevel::Signatures;
    }

    // The widgets of the current state's signature fields, by object
    // number, with the level their field's value gives them: a widget a
    // page lists need not name its field.
    const std::map<std::int64_t, ChangeLevel>& signatureWidgets() {
        // The flag, not an empty map, tells that the walk was done; a document without signature
        // fields would otherwise be walked at every call.
        if (widgetsRead_) return widgets_;
        widgetsRead_ = true;
        const DictPtr catalog = after_.ResolveDict(Get(after_.Trailer, "Root"));
        const ArrayPtr fields = after_.ResolveArray(Get(after_.ResolveDict(Get(catalog, "AcroForm")), "Fields"));
        if (!fields) return widgets_;
        std::vector<std::pair<Object, int>> stack;
        for (const Object& f : *fields) stack.emplace_back(f, 0);
        std::set<std::int64_t> seen;
        while (!stack.empty()) {
            auto [node, depth] = std::move(stack.back());
            stack.pop_back();
            const Ref* ref = node.ref();
            // Direct nodes have no number to file them under and are skipped. The test on seen
            // comes before spend(), so a node met twice is paid for once, and loops in /Kids end.
            // When the budget is gone the remaining nodes are dropped, and complete_ already tells
            // of it.
            if (ref == nullptr || depth > kMaxParentSteps || !seen.insert(ref->Num).second || !spend()) continue;
            const DictPtr d = after_.ResolveDict(node);
            if (!d) continue;
            const bool signature = isSignatureField(after_, d);
            const ChangeLevel level =
                signature ? checkedValue(inherited(after_, d, "V")).value_or(ChangeLevel::Annotations) : ChangeLevel::None;
            // emplace keeps the first level stored for a number, so a level that a kid received
            // from its parent below is not replaced when the kid is visited.
            if (signature) widgets_.emplace(ref->Num, level);
            if (const ArrayPtr kids = after_.ResolveArray(d->Get("Kids"))) {
                for (const Object& k : *kids) {
                    // A kid that does not name its parent is still its widget.
                    if (signature && k.ref() != nullptr) widgets_.emplace(k.ref()->Num, level);
                    stack.emplace_back(k, depth + 1);
                }
            }
        }
        return widgets_;
    }

    // An annotation or field that the current state adds to a list.
    ChangeLevel added(const Object& o, Role kind) {
        const DictPtr d = after_.ResolveDict(o);
        if (!d) return ChangeLevel::Other;
        // Entries of /Fields and /Kids are fields by position; an entry of /Annots must show it by
        // /FT or the Widget subtype. A note or a link is therefore a plain annotation.
        const bool fieldLike = kind != Role::AnnotList || Has(d, "FT") || Get(d, "Subtype").isName("Widget");
        if (!fieldLike) return ChangeLevel::Annotations;
        if (const Ref* ref = o.ref()) {
            const auto& widgets = signatureWidgets();
            // Looked up before the dictionary is examined, since a widget without /FT or /Parent
            // would not pass isSignatureField() below.
            if (auto it = widgets.find(ref->Num); it != widgets.end()) return it->second;
        }
        if (isSignatureField(after_, d)) {
            // A signature field that holds no signature checked here shows
            // whatever its widget draws, as an annotation would.
            return checkedValue(inherited(after_, d, "V")).value_or(ChangeLevel::Annotations);
        }
        return ChangeLevel::Other;
    }

    // For fields that are not signatures. Filling in changes the value and its appearance, which
    // is Form; moving or restyling the widget is Annotations; keys that define the field, such as
    // /T, /FT or /Ff, are Other.
    ChangeLevel field(const DictPtr& oldD, const DictPtr& newD) {
        ChangeLevel level = ChangeLevel::None;
        for (const std::string& key : differingKeys(oldD, newD)) {
            if (key == "V" || key == "AS" || key == "AP" || key == "M") {
                level = worst(level, ChangeLevel::Form);
            } else if (key == "Kids") {
                if (sameReference(oldD, newD, key)) continue;
                level = worst(level, list(before_.ResolveArray(oldD->Get(key)), after_.ResolveArray(newD->Get(key)),
                                          Role::FieldKids));
            } else if (key == "Rect" || key == "F" || key == "MK" || key == "DA" || key == "Q" || key == "BS" ||
                       key == "Border" || key == "C") {
                level = worst(level, ChangeLevel::Annotations);
            } else {
                level = worst(level, ChangeLevel::Other);
            }
        }
        return level;
    }

    ChangeLevel signatureField(const DictPtr& oldD, const DictPtr& newD) {
        const std::vector<std::string> keys = differingKeys(oldD, newD);
        // Signing an empty field sets its value and draws its widget anew.
        const bool signs = oldD->Get("V").isNull() &&
                           std::find(keys.begin(), keys.end(), "V") != keys.end();
        // Other when the new value is no signature checked here.
        const ChangeLevel value = signs ? checkedValue(newD->Get("V")).value_or(ChangeLevel::Other) : ChangeLevel::Other;
        ChangeLevel level = ChangeLevel::None;
        for (const std::string& key : keys) {
            if (key == "V") {
                level = worst(level, value);
            } else if (key == "Rect" || key == "AP" || key == "AS" || key == "MK" || key == "F" || key == "BS" ||
                       key == "Border" || key == "M") {
                // While a checked signature is being placed, its new look has the signature's own
                // level. In a field already signed, or left empty, redrawing the widget is judged
                // as an annotation.
                level = worst(level, value != ChangeLevel::Other ? value : ChangeLevel::Annotations);
            } else if (key == "Kids") {
                if (sameReference(oldD, newD, key)) continue;
                level = worst(level, list(before_.ResolveArray(oldD->Get(key)), after_.ResolveArray(newD->Get(key)),
                                          Role::FieldKids));
            } else {
                level = worst(level, ChangeLevel::Other);
            }
        }
        return level;
    }

    // The current state's /DSS: every object it reaches had no other role
    // when signed, and every stream holds one DER structure (a certificate,
    // a CRL or an OCSP response), nothing a page could draw.
    ChangeLevel validationData() {
        const DictPtr catalog = after_.ResolveDict(Get(after_.Trailer, "Root"));
        std::vector<Object> stack{Get(catalog, "DSS")};
        std::set<std::int64_t> seen;
        while (!stack.empty()) {
            Object o = std::move(stack.back());
            stack.pop_back();
            if (const Ref* r = o.ref()) {
                // Certificates are often shared between entries, and references may loop; each
                // object is checked once.
                if (!seen.insert(r->Num).second) continue;
                auto role = roles_.find(r->Num);
                // Without this, an object that was drawn or filled in when signed could be named
                // in /DSS and pass as validation data. Objects without a role are new, or were not
                // reachable from the signed catalog.
                if (role != roles_.end() && role->second != Role::Dss) return ChangeLevel::Other;
                if (!spend()) return ChangeLevel::Other;
                Result<Object> v = after_.GetObject(r->Num);
                if (!v) continue;
                // A stream unchanged since signing is not decoded again, which saves the decoding
                // budget. The stream's dictionary is still walked below.
                if (const StreamPtr s = v->stream(); s && !sameLocation(r->Num) && !derStream(*s)) return ChangeLevel::Other;
                o = std::move(*v);
            }
            if (const Array* a = o.array()) {
                for (const Object& item : *a) stack.push_back(item);
            } else if (const DictPtr d = dictOf(o)) {
                for (const auto& e : d->Entries()) stack.push_back(e.Value);
            }
        }
        return ChangeLevel::Validation;
    }

    // False also when the decoding budget is used up; complete_ then tells that case from a stream
    // with the wrong content.
    bool derStream(const Stream& s) {
        if (budget_.decoded == 0) {
            budget_.exceeded = true;
            complete_ = false;
            return false;
        }
        std::string storage;
        // The limit is the smaller of 32 MiB and what is left of the budget, so one stream cannot
        // take more than remains.
        Result<std::string_view> bytes = decodeStream(s, storage, std::min(kMaxValidationStream, budget_.decoded));
        if (!bytes) return false;
        // Capped at what is left, as the unsigned counter would wrap around below zero.
        budget_.decoded -= std::min(budget_.decoded, storage.size());
        std::string_view rest = *bytes;
        const std::optional<Ber> one = berNext(rest);
        // berNext() moves rest past the element it reads, so an empty rest proves that nothing
        // follows. The bytes 30 03 02 01 05 pass; with one more byte appended they fail. Tag 0x30
        // is a SEQUENCE, the outer form of certificates, CRLs and OCSP responses.
        return one && !bytes->empty() && static_cast<unsigned char>((*bytes)[0]) == 0x30 && rest.empty();
    }

    Reader& before_;
    Reader& after_;
    const CheckedSignatures& checked_;
    VerifyBudget& budget_;
    // Keyed by object number alone, with the merged role from the signed state; validationData()
    // also consults it to recognise objects that had another use.
    std::unordered_map<std::int64_t, Role> roles_;
    std::map<std::int64_t, ChangeLevel> widgets_;
    bool widgetsRead_ = false;
    ChangeLevel level_ = ChangeLevel::None;
    bool dssChanged_ = false;
    // Once false it stays false, and the level found so far is not a final judgement.
    bool complete_ = true;
};

}  // namespace

// Each call judges from scratch, but the budget carries over: what one comparison spends is
// missing from the next that is given the same one.
Comparison compareStates(Reader& before, Reader& after, const CheckedSignatures& checked, VerifyBudget& budget) {
    return Judge(before, after, checked, budget).run();
}

// The gravest change a certification signature's permission level tolerates. Validation data is
// accepted even at level 1, the strictest; values besides 1 and 2 are treated like 3, which also
// admits annotations.
ChangeLevel allowedByCertification(int level) {
    switch (level) {
        case 1: return ChangeLevel::Validation;
        case 2: return ChangeLevel::Form;
        default: return ChangeLevel::Annotations;
    }
}

}  // namespace tavrin::verify
