/*
 * Maps operation names to handlers and holds those for PDF reading, signing with a PFX or a stored
 * certificate, and certificate listing. route() finds the handler, runs it and lets
 * markMissingDocument complete the envelope. Handlers that only read a PDF use readPDF and may
 * share a kept document's bytes; those that change it use takePDF for a buffer of their own.
 * Decoding reuses the message buffer where it can, which alters the request, so a request's PDF
 * can be taken once.
 */
#include "host/handlers.h"

#include <functional>
#include <map>
#include <utility>

#include "common/limits.h"
#include "common/text.h"
#include "host/base64.h"
#include "host/certjson.h"
#include "host/documents.h"
#include "host/documents_op.h"
#include "host/open_saved_op.h"
#include "host/document_timestamp.h"
#include "certs/certinfo.h"
#include "host/preview.h"
#include "host/release.h"
#include "host/session_ops.h"
#include "host/signatures_op.h"
#include "host/signing.h"
#include "certs/stores.h"
#include "pdfcore/pages.h"
#include "platform/pfx.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/stores.h"
#include "verify/icp_chain.h"
#include "verify/revisions.h"

namespace tavrin {

namespace {

// The document as the revision the request names left it: its bytes up to
// that revision's end.
Result<std::string_view> revisionBytes(const request& req, std::string_view pdf) {
    if (!req.Revision) return pdf;
    Result<std::size_t> end = verify::revisionEnd(pdf, *req.Revision);
    if (!end) return end.error();
    // The result is a view into pdf, whose owner must outlive it; the handlers below keep theirs
    // in a local until they return.
    return pdf.substr(0, *end);
}

Envelope handlePing(request&) {
    return ok({{"host_name", kHostName}, {"host_version", kHostVersion}});
}

Envelope handlePDFInfo(request& req) {
    Result<RequestPDF> pdf = readPDF(req);
    if (!pdf) return fail(pdf.error());
    Result<std::string_view> bytes = revisionBytes(req, *pdf);
    if (!bytes) return fail(bytes.error());
    Result<std::vector<pdf::PageInfo>> pages = pdf::Info(*bytes);
    if (!pages) return fail(pages.error());
    json::Array list;
    list.reserve(pages->size());
    for (const pdf::PageInfo& p : *pages) {
        list.push_back(json::Object{
            {"index", p.Index}, {"width", p.Width}, {"height", p.Height}, {"rotation", p.Rotation}});
    }
    // Counted before the list is moved into the answer.
    const auto count = static_cast<std::int64_t>(list.size());
    return ok({{"pages", std::move(list)}, {"page_count", count}});
}

Envelope handlePDFRender(request& req) {
    Result<RequestPDF> pdf = readPDF(req);
    if (!pdf) return fail(pdf.error());
    Result<std::string_view> bytes = revisionBytes(req, *pdf);
    if (!bytes) return fail(bytes.error());
    Result<Preview> preview = renderPreview(*bytes, req.Page, req.WithTextBoxes);
    if (!preview) return fail(preview.error());
    json::Object answer{
        {"image_base64", std::move(preview->imageBase64)}, {"page", req.Page}, {"rendered", preview->rendered}};
    // The member is absent, not empty, when the boxes were not asked for.
    if (req.WithTextBoxes) answer.emplace_back("text_boxes", textBoxesJSON(preview->textBoxes));
    return ok(std::move(answer));
}

// The document is opened and checked before the signer is made: no password
// or PIN is asked for a document that cannot be signed.
Envelope handleSignA1(request& req) {
    // The profile comes first because requestedTimestamp depends on it, and both fail before the
    // PDF is decoded.
    Result<cms::SignatureProfile> profile = requestedProfile(req);
    if (!profile) return fail(profile.error());
    Result<std::optional<TimestampAuthority>> tsa = requestedTimestamp(req, *profile);
    if (!tsa) return fail(tsa.error());
    // takeSentPDF may overwrite and zero the message buffer here, so a field read later, such as
    // PFXBase64, must not be a view into it.
    Result<std::string> pdf = takePDF(req);
    if (!pdf) return fail(pdf.error());
    std::optional<std::string> pfx = base64Decode(req.PFXBase64);
    if (!pfx || pfx->empty()) return fail("O arquivo PFX/P12 chegou corrompido ao Host.");
    // Set up right after decoding, so that the early returns below wipe the key file too.
    WipeOnExit wipePFX(*pfx);
    if (pfx->size() > limits::kMaxPFX) return fail("Arquivo PFX/P12 acima de 5 MB.");
    Result<std::unique_ptr<pdf::Signable>> doc = openForSigning(std::move(pdf).value(), requestedPlacement(req));
    if (!doc) return fail(doc.error());
    Result<SignerHandle> signer = platformPFXSigner(*pfx, req.Password);
    if (!signer) return fail(signer.error());
    // Declared after signer, so it is destroyed first: the release runs once finishSign is done,
    // while the signer handle still exists.
    ReleaseOnExit release(std::move(signer->release));
    // The first star opens the Result, the second the optional; a null pointer tells finishSign
    // that no time-stamp was requested.
    return finishSign(std::move(doc).value(), req, *signer->signer, *profile, tsa->has_value() ? &**tsa : nullptr);
}

Envelope handleSignStore(request& req) {
    Result<cms::SignatureProfile> profile = requestedProfile(req);
    if (!profile) return fail(profile.error());
    Result<std::optional<TimestampAuthority>> tsa = requestedTimestamp(req, *profile);
    if (!tsa) return fail(tsa.error());
    Result<std::string> pdf = takePDF(req);
    if (!pdf) return fail(pdf.error());
    // Checked before the document is opened, as no signer could be found without a thumbprint.
    if (req.Thumbprint.empty()) return fail("Nenhum certificado foi selecionado.");
    Result<std::unique_ptr<pdf::Signable>> doc = openForSigning(std::move(pdf).value(), requestedPlacement(req));
    if (!doc) return fail(doc.error());
    Result<SignerHandle> signer = platformStoreSigner(req.Store, req.Thumbprint);
    if (!signer) return fail(signer.error());
    ReleaseOnExit release(std::move(signer->release));
    return finishSign(std::move(doc).value(), req, *signer->signer, *profile, tsa->has_value() ? &**tsa : nullptr);
}

Envelope handleListCerts(request&) {
    const CertListing listing = platformListCerts(verify::icpBrasilChainCheck());
    json::Array certificates;
    for (const certInfo& c : listing.certificates) certificates.push_back(certInfoJson(c));
    json::Array stores;
    for (const storeDiag& d : listing.stores) stores.push_back(storeDiagJson(d));
    return ok({{"certificates", std::move(certificates)},
               {"stores", std::move(stores)},
               {"windows_user", platformUser()},
               {"host_version", kHostVersion}});
}

using Handler = Envelope (*)(request&);

// Built on the first call and shared afterwards. std::less<> lets the lookup compare other string
// types without building a std::string key.
const std::map<std::string, Handler, std::less<>>& operations() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"ping", handlePing},
        {"pdf_info", handlePDFInfo},
        {"pdf_render", handlePDFRender},
        {"sign_pdf_a1", handleSignA1},
        {"sign_pdf_windows", handleSignStore},
        {"list_windows_certs", handleListCerts},
        {"signing_session_open", handleSessionOpen},
        {"sign_pdf_session", handleSignSession},
        {"signing_session_close", handleSessionClose},
        {"pdf_signatures", handlePDFSignatures},
        {"document_open", handleDocumentOpen},
        {"document_close", handleDocumentClose},
        {"open_saved", handleOpenSaved},
        {"pdf_timestamp", handlePDFTimestamp},
    };
    return table;
}

}  // namespace

Result<std::string> decodePDF(std::string_view base64) {
    if (base64.empty()) return Error("Nenhum PDF foi enviado ao Host.");
    // Room for a signature update after the document, so that signing
    // appends to this buffer rather than copying the document into a new one.
    std::optional<std::string> pdf = base64Decode(base64, kSignatureRoom);
    if (!pdf) return Error("O PDF chegou corrompido ao Host.");
    // The limit applies to the decoded bytes, not to the longer base64 text.
    if (pdf->size() > limits::kMaxPDF) return Error("PDF grande demais para o Host.");
    return std::move(*pdf);
}

Result<std::string> takeSentPDF(request& req) {
    // The request's own copy is preferred when there is one, since PDFBase64 then points into it
    // and not into the message.
    std::string* buffer = req.PDFBase64Copy ? req.PDFBase64Copy.get() : req.PDFMessage;
    // Without a buffer to reuse, decoding makes a new one; empty text also goes this way and gets
    // decodePDF's error.
    if (buffer == nullptr || req.PDFBase64.empty()) return decodePDF(req.PDFBase64);
    // The text is a view into the buffer, so its position must be worked out before the view is
    // cleared: text starting 40 bytes into the message gives 40.
    const auto at = static_cast<std::size_t>(req.PDFBase64.data() - buffer->data());
    const std::size_t length = req.PDFBase64.size();
    // Its bytes are overwritten from here on, whatever the outcome.
    req.PDFBase64 = {};
    req.PDFMessage = nullptr;
    // In-place decoding works because four base64 characters become at most three bytes, so the
    // output stays behind the input still to be read.
    if (!base64DecodeInPlace(*buffer, at, length)) return Error("O PDF chegou corrompido ao Host.");
    if (buffer->size() > limits::kMaxPDF) return Error("PDF grande demais para o Host.");
    // Behind the document, the rest of the message may hold a password or a
    // PFX. Wiped now, the buffer holds nothing secret wherever it goes next
    // (a document grows it, and frees the old one, when the signature update
    // does not fit); given back, that rest costs no memory until the update
    // is written into it.
    platformZeroAndRelease(buffer->data() + buffer->size(), buffer->capacity() - buffer->size());
    // Moving hands over the allocation with its spare capacity, which a copy would not keep.
    return std::move(*buffer);
}

Result<std::string> takePDF(request& req) {
    // For a kept document this also fills in a missing PDFName, which callers can use when they
    // name the output.
    Result<RequestPDF> pdf = readPDF(req);
    if (!pdf) return pdf.error();
    return std::move(*pdf).take();
}

Envelope route(request& req) {
    const auto& table = operations();
    const auto it = table.find(req.Operation);
    if (it == table.end()) {
        return fail("Operação desconhecida: " + quote(req.Operation) + ". Atualize o Tavrin Sign Host.");
    }
    Envelope env = it->second(req);
    // Done here for the whole table, so a handler need only return the failure of readPDF or
    // takePDF.
    markMissingDocument(env);
    return env;
}

}  // namespace tavrin
