/*
 * Follows the catalogue's /Perms to its certification signature and tells whether that signature
 * forbids every later change.
 */
#include "pdfcore/certification.h"

#include "pdfcore/reader.h"

namespace tavrin::pdf {

bool CertifiedAgainstChanges(Reader& r, const DictPtr& catalog) {
    const DictPtr perms = r.ResolveDict(Get(catalog, "Perms"));
    const DictPtr certification = r.ResolveDict(Get(perms, "DocMDP"));
    const ArrayPtr references = r.ResolveArray(Get(certification, "Reference"));
    if (!references) return false;
    for (const Object& ref : *references) {
        const DictPtr reference = r.ResolveDict(ref);
        if (!r.Resolve(Get(reference, "TransformMethod")).isName("DocMDP")) continue;
        // /P is 2 when absent: form filling and signing stay allowed.
        const IntResult p = asInt(r.Resolve(Get(r.ResolveDict(Get(reference, "TransformParams")), "P")));
        // The first DocMDP reference decides, and later ones are not read. A /P that is absent or
        // not an integer gives false, like 2 or 3.
        return p.ok && p.value == 1;
    }
    return false;
}

}  // namespace tavrin::pdf
