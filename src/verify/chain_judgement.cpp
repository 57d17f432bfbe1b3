/*
 * Hands a leaf certificate, the candidate issuers and the ICP-Brasil roots as anchors to the
 * platform's chain engine, and turns the answer into a ChainJudgement. The chain status sets the
 * first trust level, which the purpose check can then lower. Validity at the given moment is kept
 * apart: it clears its own flag and leaves trust as it was.
 */
#include "verify/chain_judgement.h"

#include <optional>

#include "certs/certinfo.h"
#include "certs/certparse.h"
#include "platform/trust.h"
#include "verify/icp_roots.h"

namespace tavrin::verify {

ChainJudgement judgeChain(std::string_view leaf, const std::vector<std::string_view>& pool, CertPurpose purpose,
                          std::int64_t atTime) {
    std::vector<std::string_view> anchors;
    for (const IcpRoot& root : icpBrasilRoots()) anchors.push_back(root.der);
    const ChainResult chain = platformCheckChain(leaf, pool, anchors, atTime, purposeUsages(purpose));
    ChainJudgement out;
    out.chain = chain.chain;
    out.detail = chain.detail;
    switch (chain.status) {
        case ChainStatus::Trusted:
            out.trust = isIcpBrasilRoot(chain.chain.back()) ? Trust::TrustedIcpBrasil : Trust::Trusted;
            break;
        case ChainStatus::Untrusted: out.trust = Trust::Untrusted; break;
        case ChainStatus::Incomplete: out.trust = Trust::Incomplete; break;
    }
    // The chain stops at the certificate whose issuer was not found, so that certificate's issuer
    // field names what is lacking.
    if (out.trust == Trust::Incomplete && !chain.chain.empty()) {
        if (Result<ParsedCert> last = parseCert(chain.chain.back())) out.missingIssuer = displayName(last->issuer);
    }
    std::optional<std::string> problem = purposeProblem(leaf, purpose);
    if (!problem && !chain.validForUsage) {
        problem = "um certificado da cadeia não permite esse uso (uso estendido da chave)";
    }
    if (problem) {
        out.purposeOk = false;
        out.detail = *problem;
        // Incomplete is kept, so missingIssuer still goes with it; the detail already tells of the
        // purpose.
        if (out.trust != Trust::Incomplete) out.trust = Trust::Untrusted;
    }
    for (const std::string& der : chain.chain) {
        Result<ParsedCert> c = parseCert(der);
        if (!c) continue;
        // Both ends are inside the period: a moment equal to notBefore or notAfter passes.
        if (atTime < c->notBefore.time_since_epoch().count() || atTime > c->notAfter.time_since_epoch().count()) {
            out.validAtTime = false;
        }
    }
    return out;
}

}  // namespace tavrin::verify
