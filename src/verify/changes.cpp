#include "verify/changes.h"

#include <algorithm>
#include <map>
#include <string>

namespace tavrin::verify {

using namespace pdf;

namespace {

// Steps up a field's /Parent chain, and objects of validation data
// followed: real documents need a few.
constexpr int kMaxParentSteps = 32;
constexpr std::size_t kMaxValidationObjects = 100000;

std::string serialize(const Object& o) {
    std::string out;
    WriteObject(out, o);
    if (const StreamPtr s = o.stream()) {
        out += "stream";
        out.append(s->Raw);
    }
    return out;
}

DictPtr dictOf(const Object& o) {
    if (DictPtr d = o.dict()) return d;
    if (StreamPtr s = o.stream()) return s->Dict;
    return nullptr;
}

std::int64_t refNum(const Object& o) {
    const Ref* r = o.ref();
    return r != nullptr ? r->Num : -1;
}

ChangeLevel worst(ChangeLevel a, ChangeLevel b) { return std::max(a, b); }

class Judge {
public:
    Judge(Reader& before, Reader& after) : before_(before), after_(after) {
        const DictPtr catalog = after.ResolveDict(Get(after.Trailer, "Root"));
        catalogNum_ = refNum(Get(after.Trailer, "Root"));
        infoNums_ = {refNum(Get(after.Trailer, "Info")), refNum(Get(before.Trailer, "Info"))};
        formNums_ = {refNum(Get(catalog, "AcroForm")),
                     refNum(Get(before.ResolveDict(Get(before.Trailer, "Root")), "AcroForm"))};
        collectValidation(Get(catalog, "DSS"), 0);
    }

    ChangeLevel replaced(std::int64_t num, const Object& old, const Object& now) {
        if (serialize(old) == serialize(now)) return ChangeLevel::None;
        const DictPtr oldD = dictOf(old), newD = dictOf(now);
        const Object type = Get(newD, "Type");
        if (type.isName("XRef") || type.isName("ObjStm")) return ChangeLevel::None;
        if (num == catalogNum_ && oldD && newD) return catalog(oldD, newD);
        if (validation_.count(num) != 0) return ChangeLevel::Validation;
        if (infoNums_.count(num) != 0 || type.isName("Metadata")) return ChangeLevel::Validation;
        if (formNums_.count(num) != 0 && oldD && newD) return form(oldD, newD);
        if (oldD && newD && type.isName("Page")) return page(oldD, newD);
        if (oldD && newD && (isAnnotation(newD) || isField(newD))) return annotationOrField(oldD, newD);
        if (old.array() != nullptr && now.array() != nullptr) return array(old.arrayPtr(), now.arrayPtr());
        return ChangeLevel::Other;
    }

    ChangeLevel freed(const Object& old) {
        if (old.isNull()) return ChangeLevel::None;
        const Object type = Get(dictOf(old), "Type");
        if (type.isName("XRef") || type.isName("ObjStm")) return ChangeLevel::None;
        return ChangeLevel::Other;
    }

private:
    // The keys whose values differ, added and removed ones included.
    static std::vector<std::string> differingKeys(const DictPtr& a, const DictPtr& b) {
        std::vector<std::string> out;
        for (const auto& e : a->Entries()) {
            if (serialize(e.Value) != serialize(b->Get(e.Key))) out.push_back(e.Key);
        }
        for (const auto& e : b->Entries()) {
            if (!a->Has(e.Key)) out.push_back(e.Key);
        }
        return out;
    }

    ChangeLevel catalog(const DictPtr& oldD, const DictPtr& newD) {
        ChangeLevel level = ChangeLevel::None;
        for (const std::string& key : differingKeys(oldD, newD)) {
            if (key == "DSS" || key == "Extensions" || key == "Metadata") {
                level = worst(level, ChangeLevel::Validation);
            } else if (key == "AcroForm") {
                DictPtr oldForm = before_.ResolveDict(oldD->Get(key));
                DictPtr newForm = after_.ResolveDict(newD->Get(key));
                level = worst(level, newForm ? form(oldForm ? oldForm : NewDict(), newForm) : ChangeLevel::Other);
            } else {
                level = worst(level, ChangeLevel::Other);
            }
        }
        return level;
    }

    ChangeLevel form(const DictPtr& oldD, const DictPtr& newD) {
        ChangeLevel level = ChangeLevel::None;
        for (const std::string& key : differingKeys(oldD, newD)) {
            if (key == "Fields") {
                level = worst(level, array(before_.ResolveArray(oldD->Get(key)), after_.ResolveArray(newD->Get(key))));
            } else if (key == "SigFlags") {
                level = worst(level, ChangeLevel::Signatures);
            } else if (key == "DR" || key == "DA" || key == "NeedAppearances") {
                level = worst(level, ChangeLevel::Form);
            } else {
                level = worst(level, ChangeLevel::Other);
            }
        }
        return level;
    }

    ChangeLevel page(const DictPtr& oldD, const DictPtr& newD) {
        ChangeLevel level = ChangeLevel::None;
        for (const std::string& key : differingKeys(oldD, newD)) {
            if (key == "Annots") {
                level = worst(level, array(before_.ResolveArray(oldD->Get(key)), after_.ResolveArray(newD->Get(key))));
            } else {
                level = worst(level, ChangeLevel::Other);
            }
        }
        return level;
    }

    // A list of annotations or fields (a page's /Annots, the form's
    // /Fields, a field's /Kids): judged by what was added or taken away.
    ChangeLevel array(const ArrayPtr& oldA, const ArrayPtr& newA) {
        if (!newA) return oldA && !oldA->empty() ? ChangeLevel::Other : ChangeLevel::None;
        std::map<std::string, int> kept;
        if (oldA) {
            for (const Object& o : *oldA) kept[serialize(o)]++;
        }
        ChangeLevel level = ChangeLevel::None;
        for (const Object& o : *newA) {
            auto it = kept.find(serialize(o));
            if (it != kept.end() && it->second > 0) {
                it->second--;
                continue;
            }
            level = worst(level, added(o));
        }
        for (const auto& [text, left] : kept) {
            if (left > 0) level = worst(level, ChangeLevel::Annotations);
        }
        return level;
    }

    // An annotation or field that a later revision adds.
    ChangeLevel added(const Object& o) {
        const DictPtr d = after_.ResolveDict(o);
        if (!d) return ChangeLevel::Other;
        if (isField(d) || isWidget(d)) {
            if (fieldType(after_, d) != "Sig") return ChangeLevel::Annotations;
            const DictPtr value = after_.ResolveDict(inherited(after_, d, "V"));
            return Get(value, "Type").isName("DocTimeStamp") ? ChangeLevel::Validation : ChangeLevel::Signatures;
        }
        if (isAnnotation(d)) return ChangeLevel::Annotations;
        return ChangeLevel::Other;
    }

    ChangeLevel annotationOrField(const DictPtr& oldD, const DictPtr& newD) {
        const bool fieldLike = isField(newD) || isWidget(newD);
        if (!fieldLike) return ChangeLevel::Annotations;
        const std::vector<std::string> keys = differingKeys(oldD, newD);
        if (fieldType(after_, newD) == "Sig") {
            // Signing an empty field sets its value; replacing the value of
            // a signed one replaces a signature.
            const bool replacesSignature =
                !Get(oldD, "V").isNull() && std::find(keys.begin(), keys.end(), "V") != keys.end();
            return replacesSignature ? ChangeLevel::Other : ChangeLevel::Signatures;
        }
        ChangeLevel level = ChangeLevel::None;
        for (const std::string& key : keys) {
            if (key == "V" || key == "AP" || key == "AS" || key == "M") {
                level = worst(level, ChangeLevel::Form);
            } else if (key == "Kids") {
                level = worst(level, array(before_.ResolveArray(oldD->Get(key)), after_.ResolveArray(newD->Get(key))));
            } else {
                level = worst(level, ChangeLevel::Annotations);
            }
        }
        return level;
    }

    static bool isWidget(const DictPtr& d) { return Get(d, "Subtype").isName("Widget"); }
    static bool isAnnotation(const DictPtr& d) {
        return Get(d, "Type").isName("Annot") || (Get(d, "Subtype").name() != nullptr && Has(d, "Rect"));
    }
    static bool isField(const DictPtr& d) { return Has(d, "FT") || (Has(d, "T") && !isAnnotation(d)); }

    static Object inherited(Reader& r, DictPtr d, std::string_view key) {
        for (int i = 0; d && i < kMaxParentSteps; i++) {
            const Object& v = d->Get(key);
            if (!v.isNull()) return v;
            d = r.ResolveDict(d->Get("Parent"));
        }
        return Object();
    }

    static std::string fieldType(Reader& r, const DictPtr& d) {
        const Object ft = r.Resolve(inherited(r, d, "FT"));
        const Name* n = ft.name();
        return n != nullptr ? n->B : std::string();
    }

    // The objects of the document's validation data (/DSS, its arrays and
    // its /VRI entries), as the newest revision has them.
    void collectValidation(const Object& o, int depth) {
        if (depth > 3 || validation_.size() >= kMaxValidationObjects) return;
        if (const Ref* r = o.ref()) {
            if (!validation_.insert(r->Num).second) return;
        }
        const Object v = after_.Resolve(o);
        if (const DictPtr d = v.dict()) {
            for (const auto& e : d->Entries()) collectValidation(e.Value, depth + 1);
        } else if (const Array* a = v.array()) {
            for (const Object& item : *a) collectValidation(item, depth + 1);
        }
    }

    Reader& before_;
    Reader& after_;
    std::int64_t catalogNum_ = -1;
    std::set<std::int64_t> infoNums_;
    std::set<std::int64_t> formNums_;
    std::set<std::int64_t> validation_;
};

}  // namespace

ChangeLevel classifyChanges(Reader& before, Reader& after, const std::set<std::int64_t>& inUse,
                            const std::set<std::int64_t>& freed) {
    Judge judge(before, after);
    ChangeLevel level = ChangeLevel::None;
    for (std::int64_t num : inUse) {
        Result<Object> old = before.GetObject(num);
        if (!old) continue;  // damaged before: nothing readable was replaced
        if (old->isNull()) continue;  // a new object
        Result<Object> now = after.GetObject(num);
        if (!now) {
            level = worst(level, ChangeLevel::Other);
            continue;
        }
        level = worst(level, judge.replaced(num, *old, *now));
        if (level == ChangeLevel::Other) break;
    }
    for (std::int64_t num : freed) {
        if (inUse.count(num) != 0 || level == ChangeLevel::Other) continue;
        Result<Object> old = before.GetObject(num);
        if (old) level = worst(level, judge.freed(*old));
    }
    return level;
}

ChangeLevel allowedByCertification(int level) {
    switch (level) {
        case 1: return ChangeLevel::Validation;
        case 2: return ChangeLevel::Form;
        default: return ChangeLevel::Annotations;
    }
}

}  // namespace tavrin::verify
