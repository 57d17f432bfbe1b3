/*
 * Reads the policy identifier from a signer's signed attributes, looks its OID up among the known
 * policies and gathers, as Portuguese sentences, where the signature departs from that policy.
 * checkPolicy drives this: it decodes the attribute, compares the policy's hash, then passes one
 * problems vector to adRbProblems and, when the policy requires a time-stamp, to adRtProblems.
 * Both append and carry on where they can, so a report may list several problems. A policy not in
 * the table is reported by its OID alone.
 */
#include "verify/policy_check.h"

#include <chrono>

#include "cms/signature_policy.h"
#include "common/text.h"
#include "verify/algorithms.h"
#include "platform/trust.h"
#include "verify/ber.h"
#include "verify/icp_roots.h"
#include "verify/signer_check.h"

namespace tavrin::verify {

namespace {

std::string hex(std::string_view bytes) {
    std::string out;
    // The cast keeps a byte of 0x80 or more from being sign-extended, which would print eight
    // digits where char is signed.
    for (char c : bytes) out += strprintf("%02x", static_cast<unsigned char>(c));
    return out;
}

// Gives the Unix second at which that day begins in UTC: "2000-01-01" is day 10957, so 946684800.
// The text must have digits in those positions, since std::stoi throws otherwise.
std::int64_t dayStart(std::string_view ymd) {
    // "YYYY-MM-DD" of the policy table.
    const int y = std::stoi(std::string(ymd.substr(0, 4)));
    const unsigned m = static_cast<unsigned>(std::stoi(std::string(ymd.substr(5, 2))));
    const unsigned d = static_cast<unsigned>(std::stoi(std::string(ymd.substr(8, 2))));
    using namespace std::chrono;
    return sys_days(year_month_day{year{y}, month{m}, day{d}}).time_since_epoch().count() * 86400;
}

// Each rule is tested separately and adds its own sentence, so the order of the tests affects only
// the order of the report. Without a certificate the key rules are skipped and the rest still
// apply.
void adRbProblems(const cms::SignaturePolicy& policy, const SignerInfo& signer, const SignatureEntry& entry,
                  const ParsedCert* cert, std::optional<std::int64_t> signingTime, std::vector<std::string>& problems) {
    if (signer.signedAttr(oid::kSigningTime)) {
        problems.push_back("atributo assinado proibido presente: signing-time (1.2.840.113549.1.9.5)");
    }
    const std::pair<std::string_view, const char*> mandated[] = {
        {oid::kContentType, "content-type"},
        {oid::kMessageDigest, "message-digest"},
        {oid::kSigningCertificateV2, "signing-certificate-v2"},
        {oid::kSigPolicyId, "signature-policy-identifier"},
    };
    for (const auto& [id, name] : mandated) {
        if (!signer.signedAttr(id)) {
            problems.push_back(strprintf("atributo assinado obrigatório ausente: %s (%s)", name, std::string(id).c_str()));
        }
    }
    // An algorithm hashAlgorithm does not know counts as outside the policy too, and is then shown
    // by its OID for want of a name.
    std::optional<crypto::HashAlg> digest = hashAlgorithm(signer.digestAlgorithm.oid);
    if (!digest || (*digest != crypto::HashAlg::SHA256 && *digest != crypto::HashAlg::SHA512)) {
        problems.push_back("algoritmo de resumo fora da política (admite SHA-256 e SHA-512): " +
                           std::string(digest ? hashName(*digest) : signer.digestAlgorithm.oid.c_str()));
    }
    if (cert != nullptr) {
        // The later versions admit ECDSA besides RSA.
        const bool admitted = cert->key.kind == crypto::KeyKind::RSA ||
                              (cert->key.kind == crypto::KeyKind::ECDSA && policy.admitsEcdsa);
        if (!admitted) {
            problems.push_back(policy.admitsEcdsa ? "tipo de chave fora da política (admite RSA e ECDSA)"
                                                  : "tipo de chave fora da política (admite apenas RSA)");
        } else if (cert->key.kind == crypto::KeyKind::RSA && cert->key.rsaBits < policy.minRsaBits) {
            problems.push_back(strprintf("chave RSA de %d bits, abaixo dos %d que a política exige", cert->key.rsaBits,
                                         policy.minRsaBits));
        }
    }
    // The key kind alone cannot tell RSA-PSS from the older RSA padding, so the signature
    // algorithm's OID is tested as well.
    if (signer.signatureAlgorithm.oid == "1.2.840.113549.1.1.10") {
        problems.push_back("algoritmo de assinatura fora da política: RSA-PSS");
    }
    if (entry.filter != "PBAD_PAdES" || entry.subFilter != "PBAD.PAdES") {
        problems.push_back("o dicionário da assinatura deveria ter /Filter /PBAD_PAdES e /SubFilter /PBAD.PAdES");
    }
    // The last day counts in full, hence the added 86400: with validUntil "1970-01-02" the limit
    // is 172800, and a signature at 172799 is still inside. Without a signing time or a validFrom
    // the period is not tested; a policy that has validFrom must have validUntil, as dayStart
    // parses both.
    if (signingTime && !policy.validFrom.empty() &&
        (*signingTime < dayStart(policy.validFrom) || *signingTime >= dayStart(policy.validUntil) + 86400)) {
        problems.push_back("assinatura feita fora do período de validade da política");
    }
}

// AD-RT mandates the signature's time-stamp, from an authority accredited
// in ICP-Brasil (its chain ends at an ICP-Brasil root).
void adRtProblems(const SignerInfo& signer, std::vector<std::string>& problems) {
    std::optional<std::string_view> token = signer.unsignedAttr(oid::kTimeStampToken);
    if (!token) {
        problems.push_back("atributo não assinado obrigatório ausente: signature-time-stamp (" +
                           std::string(oid::kTimeStampToken) + ")");
        return;
    }
    // The token must match this signature's value and be intact itself before its authority is
    // looked at; a failure here ends the checks, since genTime would prove nothing.
    Result<TokenCheck> check = checkTimestampToken(*token, signer.signature);
    if (!check || !check->imprintMatches || check->signature.integrity != Integrity::Valid) {
        problems.push_back("o carimbo do tempo da assinatura não confere");
        return;
    }
    // Parsed again for the certificates the token carries, which serve as intermediates. If that
    // fails the pool stays empty and the chain is tried without them.
    Result<SignedData> sd = parseSignedData(*token);
    std::vector<std::string_view> pool;
    if (sd) pool = sd->certificates;
    std::vector<std::string_view> anchors;
    for (const IcpRoot& root : icpBrasilRoots()) anchors.push_back(root.der);
    // The chain is judged at the token's own genTime, not at the present moment. Trusted can also
    // mean a root of the system's, so the last certificate is compared with the ICP-Brasil roots.
    const ChainResult chain = platformCheckChain(check->authorityCertificate, pool, anchors, check->info.genTime);
    if (chain.status != ChainStatus::Trusted || chain.chain.empty() || !isIcpBrasilRoot(chain.chain.back())) {
        problems.push_back("o carimbo do tempo não é de uma autoridade credenciada na ICP-Brasil");
    }
}

}  // namespace

std::optional<PolicyReport> checkPolicy(const SignerInfo& signer, const SignatureEntry& entry,
                                        const ParsedCert* signerCert, std::optional<std::int64_t> signingTime) {
    std::optional<std::string_view> attr = signer.signedAttr(oid::kSigPolicyId);
    if (!attr) return std::nullopt;
    PolicyReport report;
    std::string_view rest = *attr;
    // An explicit policy is a SEQUENCE (0x30) holding the OID and then the hash; an implied one
    // has another tag and ends up in this branch, with a problem but no OID.
    std::optional<Ber> id = berNextIf(rest, 0x30);
    if (!id) {
        report.problems.push_back("política implícita ou identificador ilegível");
        return report;
    }
    std::string_view f = id->content;
    std::optional<Ber> oidElement = berNextIf(f, 0x06);
    std::optional<Ber> hashSeq = berNextIf(f, 0x30);
    if (oidElement) report.oid = oidText(oidElement->content);
    std::optional<crypto::HashAlg> hashAlg;
    std::string hashValue;
    if (hashSeq) {
        std::string_view h = hashSeq->content;
        std::optional<Ber> alg = berNextIf(h, 0x30);
        std::optional<Ber> value = berNextIf(h, 0x04);
        if (alg) {
            std::string_view a = alg->content;
            if (std::optional<Ber> algId = berNextIf(a, 0x06)) hashAlg = hashAlgorithm(oidText(algId->content));
        }
        if (value) hashValue = std::string(value->content);
    }
    for (const cms::SignaturePolicy& known : cms::kKnownPolicies) {
        if (known.oid != report.oid) continue;
        report.name = std::string(known.name);
        // An absent hash or another algorithm gives false here, not an empty optional, which is
        // kept for unknown policies. hex writes lower case, so the table's hashHex must be lower
        // case too.
        report.hashOk = hashAlg == crypto::HashAlg::SHA256 && hex(hashValue) == known.hashHex;
        if (!*report.hashOk) {
            report.problems.push_back("o resumo da política no atributo não é o da política " + report.name);
        }
        // Runs even when the hash differs, so the signature's other departures are reported as
        // well.
        adRbProblems(known, signer, entry, signerCert, signingTime, report.problems);
        if (known.requiresTimestamp) adRtProblems(signer, report.problems);
    }
    return report;
}

}  // namespace tavrin::verify
