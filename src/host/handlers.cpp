#include "host/handlers.h"

#include <functional>
#include <map>

#include "common/limits.h"
#include "common/text.h"
#include "host/base64.h"
#include "pdfcore/pages.h"

namespace tavrin {

namespace {

Envelope handlePing(const request&) {
    return ok({{"host_name", kHostName}, {"host_version", kHostVersion}});
}

Envelope handlePDFInfo(const request& req) {
    Result<std::string> pdf = decodePDF(req.PDFBase64);
    if (!pdf) return fail(pdf.error());
    Result<std::vector<pdf::PageInfo>> pages = pdf::Info(*pdf);
    if (!pages) return fail(pages.error());
    json::Array list;
    list.reserve(pages->size());
    for (const pdf::PageInfo& p : *pages) {
        list.push_back(json::Object{
            {"index", p.Index}, {"width", p.Width}, {"height", p.Height}, {"rotation", p.Rotation}});
    }
    const auto count = static_cast<std::int64_t>(list.size());
    return ok({{"pages", std::move(list)}, {"page_count", count}});
}

using Handler = Envelope (*)(const request&);

const std::map<std::string, Handler, std::less<>>& operations() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"ping", handlePing},
        {"pdf_info", handlePDFInfo},
    };
    return table;
}

}  // namespace

Result<std::string> decodePDF(std::string_view base64) {
    if (base64.empty()) return Error("Nenhum PDF foi enviado ao Host.");
    std::optional<std::string> pdf = base64Decode(base64);
    if (!pdf) return Error("O PDF chegou corrompido ao Host.");
    if (pdf->size() > limits::kMaxPDF) return Error("PDF grande demais para o Host.");
    return std::move(*pdf);
}

Envelope route(const request& req) {
    const auto& table = operations();
    const auto it = table.find(req.Operation);
    if (it == table.end()) {
        return fail("Operação desconhecida: " + quote(req.Operation) + ". Atualize o Tavrin Sign Host.");
    }
    return it->second(req);
}

}  // namespace tavrin
