// Fuzz target for checking signatures: a PDF's signatures (fields, byte
// ranges, CMS, chains, revisions and what later ones changed) when the
// input is a PDF; otherwise the bytes as a CMS SignedData, a time-stamp
// token, a revocation list, an OCSP response and a revocation archive, as
// signatures and validation data embed them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "verify/ber.h"
#include "verify/revocation.h"
#include "verify/signed_data.h"
#include "verify/signer_check.h"
#include "verify/validation_data.h"
#include "verify/verifier.h"

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.substr(0, 5) == "%PDF-") {
        verify::VerifyOptions options;
        options.now = 1767225600;
        (void)verify::verifyDocument(bytes, options);
        return 0;
    }
    Result<verify::SignedData> sd = verify::parseSignedData(bytes);
    if (sd) {
        const verify::SignerInfo& signer = sd->signers.front();
        std::optional<std::string_view> cert = verify::signerCertificate(*sd, signer, {});
        if (cert) {
            (void)verify::checkSigner(signer, *cert, std::string(32, '\0'));
            verify::RevocationSources fromCms;
            fromCms.crls.assign(sd->crls.begin(), sd->crls.end());
            (void)verify::revocationStatus(*cert, *cert, fromCms, 1767225600);
        }
        if (sd->content) (void)verify::parseTstInfo(*sd->content);
    }
    (void)verify::checkTimestampToken(bytes, "assinatura");
    verify::RevocationSources sources;
    sources.crls.push_back(bytes);
    sources.ocsps.push_back(bytes);
    verify::readRevocationArchive(bytes, sources);
    (void)verify::revocationStatus(bytes, bytes, sources, 0);
    std::string_view rest = bytes;
    while (std::optional<verify::Ber> e = verify::berNext(rest)) {
        (void)verify::oidText(e->content);
        (void)verify::octetBytes(*e);
    }
    return 0;
}
