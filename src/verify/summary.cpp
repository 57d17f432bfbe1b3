#include "verify/summary.h"

#include "verify/times.h"

namespace tavrin::verify {

namespace {

bool trusted(Trust t) { return t == Trust::Trusted || t == Trust::TrustedIcpBrasil; }

std::string who(const SignatureReport& r) {
    if (!r.signer) return "signatário desconhecido";
    std::string name = r.signer->name.empty() ? r.signer->subject : r.signer->name;
    if (r.signer->icpBrasil) name += " (ICP-Brasil)";
    return name;
}

std::optional<Moment> shownMoment(const SignatureReport& r) {
    if (r.timestamp && r.timestamp->signatureValid && r.timestamp->imprintMatches) {
        const std::int32_t offset = r.claimedTime ? r.claimedTime->offsetSeconds : 0;
        return Moment{r.timestamp->time, offset};
    }
    return r.claimedTime;
}

std::string afterwards(ChangeLevel c) {
    switch (c) {
        case ChangeLevel::None: return "o documento não foi alterado depois.";
        case ChangeLevel::Validation: return "o documento recebeu depois apenas dados de validação.";
        case ChangeLevel::Signatures: return "o documento recebeu depois apenas outras assinaturas.";
        case ChangeLevel::Form: return "depois dela, campos do formulário foram preenchidos.";
        case ChangeLevel::Annotations: return "depois dela, o documento recebeu anotações (comentários ou marcações).";
        case ChangeLevel::Other:
            return "depois dela, o documento sofreu outras alterações (conteúdo de páginas ou outros objetos); "
                   "confira o conteúdo com quem o enviou.";
    }
    return {};
}

}  // namespace

Verdict decideVerdict(const SignatureReport& r) {
    if (r.integrity == Integrity::DigestMismatch || r.integrity == Integrity::SignatureInvalid) return Verdict::Invalid;
    if (r.certification && !r.certification->changesAllowed) return Verdict::Invalid;
    if (r.revocation == Revocation::Revoked) return Verdict::Invalid;
    if (r.integrity != Integrity::Valid || !trusted(r.trust) || !r.certificateValidAtTime) return Verdict::Indeterminate;
    return r.changesAfter >= ChangeLevel::Form ? Verdict::ValidChangedAfter : Verdict::Valid;
}

std::string summarize(const SignatureReport& r) {
    const std::string kind = r.documentTimestamp ? "Carimbo do tempo" : "Assinatura";
    const std::string name = who(r);
    const std::optional<Moment> when = shownMoment(r);
    const std::string at = when ? ", feit" + std::string(r.documentTimestamp ? "o" : "a") + " em " + shownTime(*when) : "";
    switch (r.verdict) {
        case Verdict::Valid:
        case Verdict::ValidChangedAfter:
            return kind + (r.documentTimestamp ? " válido de " : " válida de ") + name + at + "; " +
                   afterwards(r.changesAfter);
        case Verdict::Invalid:
            if (r.structureTampered) {
                return kind + (r.documentTimestamp ? " inválido de " : " inválida de ") + name + ": " + r.integrityDetail + ".";
            }
            if (r.integrity == Integrity::DigestMismatch) {
                return kind + (r.documentTimestamp ? " inválido de " : " inválida de ") + name +
                       ": o conteúdo assinado foi alterado depois da assinatura.";
            }
            if (r.integrity == Integrity::SignatureInvalid) {
                return kind + (r.documentTimestamp ? " inválido de " : " inválida de ") + name +
                       ": a assinatura está danificada ou não corresponde ao certificado.";
            }
            if (r.revocation == Revocation::Revoked) {
                return kind + (r.documentTimestamp ? " inválido de " : " inválida de ") + name +
                       ": o certificado foi revogado.";
            }
            return "A assinatura de certificação de " + name +
                   " não permite as alterações que o documento recebeu depois dela.";
        case Verdict::Indeterminate:
            if (r.integrity != Integrity::Valid) {
                return "Não foi possível verificar " + std::string(r.documentTimestamp ? "o carimbo do tempo" : "a assinatura") +
                       " de " + name + ": " + r.integrityDetail + ".";
            }
            if (!trusted(r.trust)) {
                return kind + (r.documentTimestamp ? " íntegro de " : " íntegra de ") + name + at +
                       (r.trust == Trust::Untrusted
                            ? ", mas o certificado não vem de uma autoridade confiável."
                            : ", mas não foi possível montar a cadeia do certificado até uma autoridade confiável.");
            }
            return kind + (r.documentTimestamp ? " íntegro de " : " íntegra de ") + name + at +
                   ", mas o certificado não era válido nessa data.";
    }
    return {};
}

}  // namespace tavrin::verify
