#include "host/session_ops.h"

#include <memory>
#include <optional>
#include <utility>

#include "certs/certinfo.h"
#include "certs/stores.h"
#include "common/limits.h"
#include "host/base64.h"
#include "host/certjson.h"
#include "host/handlers.h"
#include "host/session.h"
#include "host/signing.h"
#include "platform/pfx.h"
#include "platform/stores.h"
#include "verify/icp_chain.h"

namespace tavrin {

namespace {

// The label a PFX's certificate is described with: it lives in no store.
constexpr const char* kPFXLabel = "PFX";

Result<SignerHandle> pfxSigner(request& req) {
    std::optional<std::string> pfx = base64Decode(req.PFXBase64);
    wipe(req.PFXBase64);
    if (!pfx || pfx->empty()) {
        wipe(req.Password);
        return Error("O arquivo PFX/P12 chegou corrompido ao Host.");
    }
    WipeOnExit wipePFX(*pfx);
    WipeOnExit wipePassword(req.Password);
    if (pfx->size() > limits::kMaxPFX) return Error("Arquivo PFX/P12 acima de 5 MB.");
    return platformPFXSigner(*pfx, req.Password);
}

// A document of a session is signed in the form the session was opened
// with. A request may repeat that form; one that asks for another is
// refused before anything is signed, rather than signed in a form it did
// not ask for. Every request member that decides the form is compared here.
Status formatRefusal(const SigningSession& session, const request& req) {
    const Error otherFormat("Esta sessão de assinatura foi aberta com outro formato de assinatura. Para assinar neste "
                            "formato, encerre a sessão e abra uma nova.");
    if (req.SignatureProfile) {
        Result<cms::SignatureProfile> asked = requestedProfile(req);
        if (!asked) return asked.error();
        if (*asked != session.profile()) return otherFormat;
    }
    if (req.Timestamp) {
        // The same authority as the session's, by address and user; the
        // password is not compared, since the session never keeps a copy
        // of the request's to compare with.
        const TimestampAuthority* kept = session.timestamp();
        if (kept == nullptr || kept->url != req.Timestamp->Url || kept->username != req.Timestamp->Username) {
            return otherFormat;
        }
    }
    return std::nullopt;
}

}  // namespace

Envelope handleSessionOpen(request& req) {
    Result<cms::SignatureProfile> profile = requestedProfile(req);
    if (!profile) return fail(profile.error());
    Result<std::optional<TimestampAuthority>> tsa = requestedTimestamp(req, *profile);
    if (!tsa) return fail(tsa.error());
    const bool withPFX = !req.PFXBase64.empty();
    if (!withPFX && req.Thumbprint.empty()) return fail("Nenhum certificado foi selecionado.");
    Result<SignerHandle> signer = withPFX ? pfxSigner(req) : platformStoreSigner(req.Store, req.Thumbprint);
    if (!signer) return fail(signer.error());
    auto session = std::make_unique<SigningSession>(std::move(signer).value(), *profile);
    session->setTimestamp(std::move(tsa).value());

    const ParsedCert* cert = session->signer().Certificate();
    const SigningTime now = signingNow();
    if (Status st = checkSigningCert(cert, now, *profile)) return fail(*st);
    const std::string label = withPFX ? kPFXLabel : storeRowFor(req.Store).label;
    certInfo info = describeCert(cert->raw, label, true);
    info.IsICP = verify::isIcpBrasilByChain(*cert, session->signer().Chain(), now.time_since_epoch().count());
    json::Object description = certInfoJson(info);
    const bool pinEachTime = session->pinEachTime();

    std::string id = signingSessions().open(std::move(session));
    Envelope env = ok({{"session", std::move(id)}, {"certificate", std::move(description)}});
    if (pinEachTime) env["pin_each_time"] = json::Value(true);
    return env;
}

Envelope handleSignSession(request& req) {
    return signingSessions().use(req.Session, [&req](SigningSession& session) {
        if (Status st = formatRefusal(session, req)) return fail(*st);
        Result<std::string> pdf = takePDF(req);
        if (!pdf) return fail(pdf.error());
        Result<std::unique_ptr<pdf::Signable>> doc = openForSigning(std::move(pdf).value(), requestedPlacement(req));
        if (!doc) return fail(doc.error());
        Envelope env =
            finishSign(std::move(doc).value(), req, session.signer(), session.profile(), session.timestamp());
        if (session.pinEachTime()) env["pin_each_time"] = json::Value(true);
        return env;
    });
}

Envelope handleSessionClose(request& req) {
    if (Status st = signingSessions().close(req.Session)) return fail(*st);
    return ok();
}

}  // namespace tavrin
