/*
 * Turns the findings about one signature into a verdict and a Portuguese text for the reader.
 * decideVerdict ranks the findings; summarize does not call it but reads r.verdict, so the verdict
 * and the other fields must be filled in first. The helpers return fragments that bring their own
 * leading commas or spaces, and summarize joins them. In Portuguese a time-stamp is masculine and
 * a signature feminine, which is why many endings are chosen in pairs.
 */
#include "verify/summary.h"

#include "verify/times.h"

namespace tavrin::verify {

namespace {

bool trusted(Trust t) { return t == Trust::Trusted || t == Trust::TrustedIcpBrasil; }

// An empty name falls back to the certificate's subject, and without a signer a fixed phrase keeps
// the sentence whole.
std::string who(const SignatureReport& r) {
    if (!r.signer) return "signatário desconhecido";
    std::string name = r.signer->name.empty() ? r.signer->subject : r.signer->name;
    if (r.signer->icpBrasil) name += " (ICP-Brasil)";
    return name;
}

// When the signature was made, and on whose word: a time-stamp that
// proves it, the authority's own time for a document time-stamp, or what
// the signer declared.
std::string when(const SignatureReport& r) {
    // The declared time's offset is used even when the time-stamp supplies the moment; without a
    // declared time it is 0.
    const std::int32_t offset = r.claimedTime ? r.claimedTime->offsetSeconds : 0;
    if (r.timestamp && r.timestamp->proves()) {
        return ", feita em " + shownTime(Moment{r.timestamp->time, offset}) + " (horário comprovado por carimbo do tempo)";
    }
    // An unknown time gives an empty fragment, which simply drops out of the sentence.
    if (!r.claimedTime) return "";
    if (r.documentTimestamp) return ", feito em " + shownTime(*r.claimedTime);
    return ", com data declarada pelo signatário de " + shownTime(*r.claimedTime);
}

std::string afterwards(ChangeLevel c) {
    switch (c) {
        case ChangeLevel::None: return "o documento não foi alterado depois.";
        case ChangeLevel::Validation: return "o documento recebeu depois apenas dados de validação.";
        case ChangeLevel::Signatures: return "o documento recebeu depois apenas outras assinaturas.";
        // Form and the levels worded by changedAfter give nothing here; the two functions split
        // the levels between them.
        default: return {};
    }
}

// What kind of change came after the signature, for changes that are more
// than signatures and validation data.
std::string changedAfter(ChangeLevel c) {
    // These texts begin in lower case because they follow "mas" or "Além disso,". An empty result
    // tells summarize that there is no such change to mention.
    switch (c) {
        case ChangeLevel::Form: return "o documento foi alterado depois de assinado: campos do formulário foram preenchidos.";
        case ChangeLevel::Annotations:
            return "o documento foi alterado depois de assinado: recebeu anotações (comentários, marcações ou campos).";
        case ChangeLevel::Other:
            return "o documento foi alterado depois de assinado: o conteúdo mudou (páginas ou outros objetos), e o que "
                   "você vê pode não ser o que foi assinado.";
        default: return {};
    }
}

// Speaks up just when a time-stamp is present but proves nothing. The leading space lets it follow
// a finished sentence.
std::string timestampNote(const SignatureReport& r) {
    if (!r.timestamp || r.timestamp->proves()) return {};
    return " O carimbo do tempo da assinatura não foi aceito: " + r.timestamp->detail + ".";
}

// Gives one reason, the first that applies: the purpose, then an untrusted authority, then a
// missing issuer. The last text covers a chain that could not be built and has no issuer to name.
// Meant for reports that failed on trust or purpose, since it tests for neither being fine.
std::string whyNotTrusted(const SignatureReport& r) {
    if (!r.purposeOk) {
        return r.documentTimestamp ? ", mas o certificado não se destina a carimbos do tempo."
                                   : ", mas o certificado não se destina a assinar documentos.";
    }
    if (r.trust == Trust::Untrusted) return ", mas o certificado não vem de uma autoridade confiável.";
    if (!r.missingIssuer.empty()) {
        return ", mas falta no arquivo o certificado do emissor \"" + r.missingIssuer +
               "\" para chegar a uma autoridade confiável.";
    }
    return ", mas não foi possível montar a cadeia do certificado até uma autoridade confiável.";
}

}  // namespace

// The order ranks the findings: a definite failure wins over doubt, so a revoked certificate whose
// chain is also unknown gives Invalid, not Indeterminate.
Verdict decideVerdict(const SignatureReport& r) {
    if (r.integrity == Integrity::DigestMismatch || r.integrity == Integrity::SignatureInvalid) return Verdict::Invalid;
    if (r.certification && !r.certification->changesAllowed) return Verdict::Invalid;
    if (r.revocation == Revocation::Revoked) return Verdict::Invalid;
    if (r.integrity != Integrity::Valid || !trusted(r.trust) || !r.certificateValidAtTime) return Verdict::Indeterminate;
    // The comparison leans on the order of ChangeLevel: None, Validation and Signatures must stay
    // below Form, matching the split between afterwards and changedAfter.
    return r.changesAfter >= ChangeLevel::Form ? Verdict::ValidChangedAfter : Verdict::Valid;
}

std::string summarize(const SignatureReport& r) {
    const bool stamp = r.documentTimestamp;
    const std::string kind = stamp ? "Carimbo do tempo" : "Assinatura";
    const std::string name = who(r);
    const std::string at = when(r);
    const std::string whole = stamp ? " íntegro de " : " íntegra de ";
    const std::string change = changedAfter(r.changesAfter);
    std::string out;
    switch (r.verdict) {
        case Verdict::Valid:
            // With a proven time and no later change this reads: "Assinatura válida de X, feita em
            // T (horário comprovado por carimbo do tempo); o documento não foi alterado depois."
            out = kind + (stamp ? " válido de " : " válida de ") + name + at + "; " + afterwards(r.changesAfter);
            break;
        case Verdict::ValidChangedAfter:
            // Never headlined valid: what is shown is not what was signed.
            out = kind + whole + name + at + ", mas " + change;
            break;
        case Verdict::Invalid:
            // Returns at once with integrityDetail as the whole explanation; neither later changes
            // nor the time-stamp note are added.
            if (r.structureTampered) {
                return kind + (r.documentTimestamp ? " inválido de " : " inválida de ") + name + ": " + r.integrityDetail + ".";
            }
            // The branches cover the reasons decideVerdict has for Invalid, which leaves
            // certification for the final else. When a certificate is revoked and the
            // certification is broken too, revocation is the one told.
            if (r.integrity == Integrity::DigestMismatch) {
                out = kind + (stamp ? " inválido de " : " inválida de ") + name +
                      ": o conteúdo assinado foi alterado depois da assinatura.";
            } else if (r.integrity == Integrity::SignatureInvalid) {
                out = kind + (stamp ? " inválido de " : " inválida de ") + name +
                      ": a assinatura está danificada ou não corresponde ao certificado.";
            } else if (r.revocation == Revocation::Revoked) {
                out = kind + (stamp ? " inválido de " : " inválida de ") + name + at +
                      ": o certificado foi revogado antes de " +
                      (r.validityTime == TimeSource::Timestamp ? "o carimbo do tempo da assinatura." : "hoje, e nenhum carimbo do tempo confiável comprova que a assinatura é anterior.");
            } else {
                out = "A assinatura de certificação de " + name +
                      " não permite as alterações que o documento recebeu depois dela.";
            }
            // Later changes are added just when the signature itself held, as with a revoked
            // certificate; if the signed content or the signature failed, that stands alone.
            if (!change.empty() && r.integrity == Integrity::Valid) out += " Além disso, " + change;
            break;
        case Verdict::Indeterminate:
            // decideVerdict sends mismatches and bad signatures to Invalid, so under its verdict
            // this is a check that could not be completed, with integrityDetail saying why.
            if (r.integrity != Integrity::Valid) {
                out = "Não foi possível verificar " + std::string(stamp ? "o carimbo do tempo" : "a assinatura") + " de " +
                      name + ": " + r.integrityDetail + ".";
            } else if (!trusted(r.trust) || !r.purposeOk) {
                out = kind + whole + name + at + whyNotTrusted(r);
            } else if (r.validityTime == TimeSource::Timestamp) {
                out = kind + whole + name + at + ", mas o certificado não era válido na data do carimbo do tempo.";
            } else {
                // What is left is a certificate outside its validity with no time-stamp setting
                // the date it is judged by. The split "feit" takes its last letter from the noun:
                // "o carimbo foi feito", "a assinatura foi feita".
                out = kind + whole + name + at +
                      ", mas o certificado não está dentro da validade hoje, e nenhum carimbo do tempo confiável "
                      "comprova que " + (stamp ? "o carimbo" : "a assinatura") + " foi feit" + (stamp ? "o" : "a") +
                      " enquanto ele valia.";
            }
            if (!change.empty() && r.integrity == Integrity::Valid) out += " Além disso, " + change;
            break;
    }
    return out + timestampNote(r);
}

}  // namespace tavrin::verify
