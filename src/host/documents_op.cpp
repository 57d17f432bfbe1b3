/*
 * Opens and closes kept documents. Opening decodes the PDF, has it parsed as a check, and stores
 * it only if that succeeds; the answer's id is what later requests send instead of the file. A
 * separate step flags failures caused by an id the store no longer has.
 */
#include "host/documents_op.h"

#include <cstdint>
#include <string>
#include <utility>

#include "host/documents.h"
#include "host/handlers.h"
#include "pdfcore/pages.h"
#include "platform/crypto.h"

namespace tavrin {

namespace {

std::string lowerHex(const crypto::Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        // High half first: 0xA7 gives "a7", and 0x05 keeps its zero as "05".
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

}  // namespace

Envelope handleDocumentOpen(request& req) {
    // The document comes in this request: an id names nothing to open.
    Result<std::string> pdf = takeSentPDF(req);
    if (!pdf) return fail(pdf.error());
    // The page list itself is not used; parsing it keeps an unreadable PDF out of the store.
    Result<std::vector<pdf::PageInfo>> pages = pdf::Info(*pdf);
    if (!pages) return fail(pages.error());
    // Size and digest are both taken before keep() receives the bytes by move.
    const auto size = static_cast<std::int64_t>(pdf->size());
    std::string sha256 = lowerHex(crypto::sha256(*pdf));
    std::string id = openDocuments().keep(std::move(pdf).value(), req.PDFName);
    return ok({{"document_id", std::move(id)}, {"sha256", std::move(sha256)}, {"size", size}});
}

Envelope handleDocumentClose(request& req) {
    if (req.DocumentID.empty()) return fail("Nenhum documento foi informado.");
    openDocuments().forget(req.DocumentID);
    return ok();
}

void markMissingDocument(Envelope& env) {
    const auto it = env.find("error");
    const std::string* text = it != env.end() ? it->second.asString() : nullptr;
    // The whole text is compared, so a handler must pass kDocumentMissingText on unaltered, with
    // no prefix, for the flag to appear.
    if (text != nullptr && *text == kDocumentMissingText) env["document_missing"] = json::Value(true);
}

}  // namespace tavrin
