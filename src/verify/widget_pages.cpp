#include "verify/widget_pages.h"

namespace tavrin::verify {

namespace {

// Annotations looked at over all pages: a hostile file may list millions.
constexpr std::size_t kMaxAnnotations = 200000;
// Steps up a widget's /Parent chain to the field holding the value.
constexpr int kMaxParentSteps = 32;

}  // namespace

std::map<const pdf::Dict*, std::int64_t> signatureWidgetPages(pdf::Reader& r) {
    std::map<const pdf::Dict*, std::int64_t> out;
    Result<std::vector<pdf::Page>> pages = r.Pages();
    if (!pages) return out;
    std::size_t seen = 0;
    for (std::size_t index = 0; index < pages->size(); index++) {
        const pdf::ArrayPtr annots = r.ResolveArray((*pages)[index].Dict->Get("Annots"));
        if (!annots) continue;
        for (const pdf::Object& a : *annots) {
            if (++seen > kMaxAnnotations) return out;
            pdf::DictPtr node = r.ResolveDict(a);
            if (!node) continue;
            const pdf::Object subtype = r.Resolve(node->Get("Subtype"));
            if (subtype.name() == nullptr || subtype.name()->B != "Widget") continue;
            for (int step = 0; node && step < kMaxParentSteps; step++) {
                if (const pdf::DictPtr value = r.ResolveDict(node->Get("V"))) {
                    out.emplace(value.get(), static_cast<std::int64_t>(index));
                    break;
                }
                node = r.ResolveDict(node->Get("Parent"));
            }
        }
    }
    return out;
}

}  // namespace tavrin::verify
