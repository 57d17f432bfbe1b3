/*
 * Adds a document time-stamp to a PDF and saves the result. The handler checks the authority's
 * address, takes the PDF out of the request, opens it, stamps it and saves it last, so a failure
 * on the way leaves no file. Stamping lays out the update with room for a token, fetches the token
 * over the bytes around that room, then embeds it. A token too large for the room causes one
 * second layout and a second fetch.
 */
#include "host/document_timestamp.h"

#include <utility>

#include "host/handlers.h"
#include "host/savefile.h"
#include "platform/platform.h"

namespace tavrin {

namespace {

const char* const kCertifiedText =
    "Este PDF foi certificado por seu autor sem permitir alterações, e um carimbo do tempo invalidaria essa "
    "certificação; peça ao autor uma versão que permita assinaturas.";

// The reserve is the one setting that differs between the first layout and the second; the rest
// marks the signature dictionary as a document time-stamp.
pdf::PrepareOptions layout(std::int64_t reserve) {
    pdf::PrepareOptions opts;
    opts.Reserve = reserve;
    opts.Filter = "Adobe.PPKLite";
    opts.SubFilter = "ETSI.RFC3161";
    opts.DocumentTimestamp = true;
    return opts;
}

}  // namespace

Result<std::unique_ptr<pdf::Signable>> openForTimestamp(std::string pdf) {
    Result<std::unique_ptr<pdf::Signable>> doc = pdf::OpenForSigning(std::move(pdf), 0);
    // The certified case is recognised by its wording, so that constant has to remain part of the
    // library's error text; other failures pass through unchanged.
    if (!doc && doc.error().text().find(pdf::kCertifiedDocumentText) != std::string::npos) return Error(kCertifiedText);
    return doc;
}

Result<StampedDocument> timestampDocument(std::unique_ptr<pdf::Signable> doc, const TimestampAuthority& tsa) {
    // Read before doc is moved away, because the retry below needs it to find where the original
    // ends.
    const std::size_t originalSize = doc->Data.size();
    Result<pdf::Prepared> prepared =
        pdf::Prepare(std::move(doc), layout(static_cast<std::int64_t>(timestampRoom(tsa.url))));
    if (!prepared) return prepared.error();
    // The token covers the two parts on either side of the reserved room, joined in file order.
    const auto fetch = [&tsa](const pdf::Prepared& p) {
        const auto parts = p.SignedParts();
        std::string covered;
        covered.reserve(parts[0].size() + parts[1].size());
        covered.append(parts[0]).append(parts[1]);
        return fetchTimestamp(tsa, covered);
    };
    Result<TimestampMade> made = fetch(*prepared);
    if (!made) return made.error();
    // Recorded before the size check, so that the second timestampRoom call below can take this
    // token into account.
    rememberTimestampSize(tsa.url, made->token.size());
    // A token exactly as long as the reserve still fits; with 8000 bytes kept, one of 8001 goes
    // round again.
    if (static_cast<std::int64_t>(made->token.size()) > prepared->Reserve) {
        // Larger than the room kept: laid out again with its size known.
        std::string original = std::move(prepared->Data);
        // The update lies behind the original bytes, so cutting restores the document: 120000
        // bytes made from 100000 go back to 100000.
        original.resize(originalSize);
        prepared = pdf::Prepare(std::move(original), layout(static_cast<std::int64_t>(timestampRoom(tsa.url))));
        if (!prepared) return prepared.error();
        // The first token covers the bytes of the discarded layout, so a new one is needed. There
        // is no third attempt: if this one does not fit either, the outcome is left to Embed.
        made = fetch(*prepared);
        if (!made) return made.error();
    }
    Result<std::string_view> embedded = prepared->Embed(made->token);
    if (!embedded) return embedded.error();
    return StampedDocument{std::move(prepared->Data), std::move(made).value()};
}

Envelope handlePDFTimestamp(request& req) {
    if (!req.Timestamp) {
        return fail("Informe o endereço da autoridade de carimbo do tempo (membro \"timestamp\").");
    }
    if (Status bad = checkTimestampUrl(req.Timestamp->Url)) return fail(*bad);
    TimestampAuthority tsa;
    tsa.url = req.Timestamp->Url;
    tsa.username = req.Timestamp->Username;
    tsa.password = req.Timestamp->Password;
    // tsa now has its own copy of the password, so the request's copy can go before the slow work
    // starts.
    wipe(req.Timestamp->Password);

    Result<std::string> pdf = takePDF(req);
    if (!pdf) return fail(pdf.error());
    Result<std::unique_ptr<pdf::Signable>> doc = openForTimestamp(std::move(pdf).value());
    if (!doc) return fail(doc.error());
    Result<StampedDocument> stamped = timestampDocument(std::move(doc).value(), tsa);
    if (!stamped) return fail(stamped.error());

    Result<std::string> folder = platformOutputDir();
    if (!folder) return fail("Não foi possível localizar a pasta Downloads: " + folder.error().text());
    Result<SavedFile> saved = saveSigned(*folder, req.PDFName, stamped->pdf);
    if (!saved) return fail("Não foi possível salvar o PDF carimbado: " + saved.error().text());
    return ok({{"file_name", saved->name},
               {"output_directory", saved->folder},
               {"output_path", saved->path},
               {"timestamp", timestampJson(stamped->made)}});
}

}  // namespace tavrin
