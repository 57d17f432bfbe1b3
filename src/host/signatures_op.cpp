#include "host/signatures_op.h"

#include <chrono>

#include "common/limits.h"
#include "host/documents.h"
#include "host/handlers.h"
#include "host/signatures_json.h"
#include "host/signing.h"
#include "verify/ber.h"
#include "verify/signed_data.h"
#include "verify/verifier.h"

namespace tavrin {

namespace {

// Room in the 1 MiB answer for the envelope around the list.
constexpr std::size_t kEnvelopeRoom = 4096;

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Envelope handlePDFSignatures(request& req) {
    Result<RequestPDF> pdf = readPDF(req);
    if (!pdf) return fail(pdf.error());
    verify::VerifyOptions options;
    options.now = nowSeconds();
    Result<verify::DocumentReport> report = verify::verifyDocument(*pdf, options);
    if (!report) return fail(report.error());
    return ok(signaturesMembers(*report, limits::kMaxResponse - kEnvelopeRoom));
}

void addSavedFileSignatures(Envelope& answer, std::string_view saved, const NewSignature& made) {
    verify::VerifyOptions options;
    options.now = nowSeconds();
    // The CMS made moments ago holds the digest of the ranges it signs.
    Result<verify::SignedData> cms = verify::parseSignedData(made.cms);
    if (cms) {
        std::optional<std::string_view> attr = cms->signers.front().signedAttr(verify::oid::kMessageDigest);
        std::string_view rest = attr.value_or(std::string_view());
        if (std::optional<verify::Ber> digest = verify::berNextIf(rest, 0x04)) {
            const auto& br = made.byteRange;
            options.known.push_back(verify::KnownDigest{
                {{br[0], br[0] + br[1]}, {br[2], br[2] + br[3]}}, crypto::HashAlg::SHA256, std::string(digest->content)});
        }
    }
    Result<verify::DocumentReport> report = verify::verifyDocument(saved, options);
    // The file is saved whatever its check found: a check that could not
    // finish says so beside the answer, never instead of it.
    if (!report) {
        answer.emplace("signatures", json::Array{});
        answer.emplace("incomplete", true);
        return;
    }
    // The sign answer's own members take far less than this.
    for (auto& [name, value] : signaturesMembers(*report, limits::kMaxResponse - 2 * kEnvelopeRoom - 4 * 4096)) {
        if (name == "signatures" || name == "incomplete") answer.emplace(name, std::move(value));
    }
}

}  // namespace tavrin
