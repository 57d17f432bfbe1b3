#include "verify/validation_data.h"

#include "pdfcore/filters.h"

namespace tavrin::verify {

namespace {

// Items of one /DSS list read: a real one holds a few dozen.
constexpr std::size_t kMaxDssItems = 1000;
// Bytes of one decoded item: certificates and lists are far smaller.
constexpr std::size_t kMaxDssItemBytes = std::size_t{16} << 20;

void readList(pdf::Reader& r, const pdf::DictPtr& dss, std::string_view key, std::vector<std::string>& out) {
    const pdf::ArrayPtr list = r.ResolveArray(pdf::Get(dss, key));
    if (!list) return;
    for (std::size_t i = 0; i < list->size() && i < kMaxDssItems; i++) {
        const pdf::StreamPtr s = r.Resolve((*list)[i]).stream();
        if (!s) continue;
        std::string storage;
        Result<std::string_view> bytes = pdf::decodeStream(*s, storage, kMaxDssItemBytes);
        if (bytes) out.emplace_back(*bytes);
    }
}

}  // namespace

ValidationData readValidationData(pdf::Reader& r) {
    ValidationData out;
    const pdf::DictPtr catalog = r.ResolveDict(pdf::Get(r.Trailer, "Root"));
    const pdf::DictPtr dss = r.ResolveDict(pdf::Get(catalog, "DSS"));
    if (!dss) return out;
    readList(r, dss, "Certs", out.certificates);
    readList(r, dss, "CRLs", out.crls);
    readList(r, dss, "OCSPs", out.ocsps);
    return out;
}

}  // namespace tavrin::verify
