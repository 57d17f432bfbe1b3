/*
 * Judges a time-stamp token in stages and stops at the first that fails, leaving its reason in
 * detail. checkTimestampToken supplies the time, the imprint comparison and the signature result;
 * judgeChain then judges the authority's certificate. trusted is set in one place, after both
 * stages have passed.
 */
#include "verify/timestamp_judgement.h"

#include "certs/certinfo.h"
#include "certs/certparse.h"
#include "verify/chain_judgement.h"
#include "verify/signer_check.h"

namespace tavrin::verify {

TimestampReport judgeTimestamp(std::string_view token, std::string_view stampedBytes,
                               const std::vector<std::string_view>& pool) {
    TimestampReport t;
    Result<TokenCheck> check = checkTimestampToken(token, stampedBytes);
    if (!check) {
        t.readable = false;
        t.detail = check.error().text();
        return t;
    }
    t.time = check->info.genTime;
    t.imprintMatches = check->imprintMatches;
    t.signatureValid = check->signature.integrity == Integrity::Valid;
    if (!t.signatureValid) {
        t.detail = check->signature.detail.empty() ? "a assinatura do carimbo do tempo não confere" : check->signature.detail;
        return t;
    }
    if (!t.imprintMatches) {
        t.detail = "o carimbo do tempo não se refere a esta assinatura";
        return t;
    }
    if (Result<ParsedCert> tsa = parseCert(check->authorityCertificate)) t.authority = holderName(*tsa);
    // The token's own certificates come before the pool. These are views into check and pool, so
    // both must outlive the judgeChain call.
    std::vector<std::string_view> candidates(check->certificates.begin(), check->certificates.end());
    candidates.insert(candidates.end(), pool.begin(), pool.end());
    // Validity is asked at the token's own time, not now, so an authority whose certificate has
    // since expired can still pass.
    const ChainJudgement chain = judgeChain(check->authorityCertificate, candidates, CertPurpose::TimeStamping, t.time);
    if (!chain.purposeOk) {
        t.detail = chain.detail;
    } else if (chain.trust == Trust::Untrusted) {
        t.detail = "a autoridade de carimbo do tempo não vem de uma raiz confiável";
    } else if (chain.trust == Trust::Incomplete) {
        t.detail = "não foi possível montar a cadeia da autoridade de carimbo do tempo até uma raiz confiável";
    } else if (!chain.validAtTime) {
        t.detail = "o certificado da autoridade de carimbo do tempo não era válido na data do carimbo";
    } else {
        t.trusted = true;
    }
    return t;
}

}  // namespace tavrin::verify
