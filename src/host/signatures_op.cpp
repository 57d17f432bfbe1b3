#include "host/signatures_op.h"

#include <chrono>

#include "common/limits.h"
#include "host/handlers.h"
#include "host/signatures_json.h"
#include "verify/verifier.h"

namespace tavrin {

namespace {

// Room in the 1 MiB answer for the envelope around the list.
constexpr std::size_t kEnvelopeRoom = 4096;

}  // namespace

Envelope handlePDFSignatures(request& req) {
    Result<std::string> pdf = takePDF(req);
    if (!pdf) return fail(pdf.error());
    verify::VerifyOptions options;
    options.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Result<verify::DocumentReport> report = verify::verifyDocument(*pdf, options);
    if (!report) return fail(report.error());
    return ok(signaturesMembers(*report, limits::kMaxResponse - kEnvelopeRoom));
}

}  // namespace tavrin
