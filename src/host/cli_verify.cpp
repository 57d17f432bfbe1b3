// "--verificar": every signature of a PDF, its summary and its details, in
// Portuguese.
#include <chrono>

#include "common/text.h"
#include "host/cli.h"
#include "host/cli_output.h"
#include "platform/files.h"
#include "verify/times.h"
#include "verify/verifier.h"

namespace tavrin {

namespace {

using namespace verify;

// The switch has no default, which lets a compiler warn when a new enumerator lacks its text; the
// return after it covers a value outside the enumerators with empty text. The three functions
// below follow the same pattern.
const char* integrityText(Integrity i) {
    switch (i) {
        case Integrity::Valid: return "íntegra (o resumo confere e a assinatura confere com o certificado)";
        case Integrity::DigestMismatch: return "RESUMO NÃO CONFERE (o conteúdo assinado foi alterado)";
        case Integrity::SignatureInvalid: return "ASSINATURA NÃO CONFERE com o certificado";
        case Integrity::Unsupported: return "não verificável";
    }
    return "";
}

const char* changesText(ChangeLevel c) {
    switch (c) {
        case ChangeLevel::None: return "nenhuma";
        case ChangeLevel::Validation: return "apenas dados de validação";
        case ChangeLevel::Signatures: return "apenas outras assinaturas";
        case ChangeLevel::Form: return "preenchimento de formulário";
        case ChangeLevel::Annotations: return "anotações";
        case ChangeLevel::Other: return "outras alterações (conteúdo de páginas ou outros objetos)";
    }
    return "";
}

const char* trustText(Trust t) {
    switch (t) {
        case Trust::TrustedIcpBrasil: return "cadeia até uma raiz da ICP-Brasil";
        case Trust::Trusted: return "cadeia até uma raiz confiável do sistema";
        case Trust::Untrusted: return "cadeia até uma raiz que ninguém confia";
        case Trust::Incomplete: return "cadeia incompleta (falta um emissor)";
    }
    return "";
}

const char* revocationText(Revocation r) {
    switch (r) {
        case Revocation::NotChecked: return "não verificada (o arquivo não traz dados de revogação que decidam)";
        case Revocation::Good: return "não revogado, segundo os dados de revogação embutidos (LCR ou OCSP)";
        case Revocation::Revoked: return "REVOGADO, segundo os dados de revogação embutidos (LCR ou OCSP)";
    }
    return "";
}

// Coverage in words: what part of the file the signature vouches for.
std::string coverageText(const SignatureReport& s) {
    if (s.coversWholeFile) return "sim";
    // The revision is named only when the signature has a number below the last one: 2 of 3 gets
    // this sentence, while 0 (no number) or 3 of 3 without full coverage falls to the general
    // wording below.
    if (s.revision > 0 && s.revision < s.revisions) {
        return strprintf("não: cobre o arquivo como estava na revisão %zu de %zu; o que as revisões seguintes "
                         "acrescentaram veio depois da assinatura e não é garantido por ela",
                         s.revision, s.revisions);
    }
    return "não: partes do arquivo ficaram fora do que foi assinado e não são garantidas pela assinatura";
}

// Three outcomes: an unreadable stamp has no time to show, a readable one that proves nothing
// shows its time with the reason for refusal, and one that proves its time names the authority
// when there is one.
std::string timestampText(const TimestampReport& t) {
    if (!t.readable) return "ilegível (NÃO ACEITO: " + t.detail + ")";
    std::string out = isoTime(Moment{t.time, 0});
    if (t.proves()) return out + " (válido" + (t.authority.empty() ? "" : ", autoridade " + t.authority) + ")";
    return out + " (NÃO ACEITO: " + t.detail + ")";
}

// Keeps the first ten characters of the shown time, the length of a date with a four-digit year;
// substr returns a shorter text whole.
std::string day(std::int64_t t) { return shownTime(Moment{t, 0}).substr(0, 10); }

// Gathers the block of one signature in a single string and writes it once at the end. Lines whose
// data is absent are left out rather than printed empty, so the number of lines varies between
// signatures. The index is the one shown, counted from 1.
void details(std::FILE* out, std::size_t index, const SignatureReport& s) {
    std::string t = strprintf("\n%zu. %s\n", index, s.summary.c_str());
    t += "   Campo: " + s.field + " (" + (s.subFilter.empty() ? std::string("sem SubFilter") : s.subFilter) + ")\n";
    // Pages are stored from 0 and shown from 1, so the first page prints as 1; a signature without
    // a page gets no line.
    if (s.page) t += strprintf("   Página: %lld\n", static_cast<long long>(*s.page + 1));
    if (!s.copyOf.empty()) t += "   Cópia de: campo " + s.copyOf + " (os mesmos bytes; não é uma assinatura a mais)\n";
    t += strprintf("   Revisão: %zu de %zu\n", s.revision, s.revisions);
    // Without an identified signer the whole group is skipped, and the judgements further down are
    // still printed.
    if (s.signer) {
        t += "   Signatário: " + s.signer->subject + "\n";
        t += "   Emissor: " + s.signer->issuer + "\n";
        if (!s.signer->cpf.empty()) t += "   CPF: " + s.signer->cpf + "\n";
        if (!s.signer->cnpj.empty()) t += "   CNPJ: " + s.signer->cnpj + "\n";
        t += "   Certificado: série " + s.signer->serial + ", válido de " + day(s.signer->notBefore) + " a " +
             day(s.signer->notAfter) + (s.signer->icpBrasil ? ", ICP-Brasil" : "") + "\n";
        t += "   SHA-256 do certificado: " + s.signer->sha256 + "\n";
    }
    // This is only the signer's own claim, so it is labelled as declared and kept apart from the
    // time-stamp line, which carries its own verdict.
    if (s.claimedTime) t += "   Data declarada pelo signatário: " + isoTime(*s.claimedTime) + "\n";
    if (s.timestamp) t += "   Carimbo do tempo: " + timestampText(*s.timestamp) + "\n";
    // The present moment is not printed: two runs over one file say the same.
    t += s.validityTime == TimeSource::Timestamp
             ? "   Certificado julgado em: " + isoTime(Moment{s.validityAt, 0}) + " (data do carimbo do tempo)\n"
             : std::string("   Certificado julgado em: data atual (nenhum carimbo do tempo confiável)\n");
    // The std::string is needed: a literal plus the const char* of integrityText would add two
    // pointers, which does not compile. The lines for changes, trust and revocation need it for
    // the same reason.
    t += std::string("   Integridade: ") + integrityText(s.integrity) +
         (s.integrityDetail.empty() ? "" : " — " + s.integrityDetail) + "\n";
    t += "   Cobre o arquivo inteiro: " + coverageText(s) + "\n";
    t += std::string("   Alterações depois: ") + changesText(s.changesAfter) + "\n";
    if (s.certification) {
        t += strprintf("   Certificação: nível %d; as alterações feitas depois %s\n", s.certification->level,
                       s.certification->changesAllowed ? "são permitidas" : "NÃO são permitidas");
    }
    t += std::string("   Confiança: ") + trustText(s.trust) + (s.trustDetail.empty() ? "" : " — " + s.trustDetail) + "\n";
    if (!s.missingIssuer.empty()) t += "   Emissor ausente do arquivo: " + s.missingIssuer + "\n";
    if (!s.certificateValidAtTime) t += "   Validade: o certificado não era válido na data em que foi julgado\n";
    t += std::string("   Revogação: ") + revocationText(s.revocation) + "\n";
    if (s.policy) {
        // With a name the identifier goes in parentheses after it; without one the identifier
        // stands alone.
        t += "   Política: " + (s.policy->name.empty() ? s.policy->oid : s.policy->name + " (" + s.policy->oid + ")");
        // hashOk is an optional bool: the outer test asks whether there is a result at all, and
        // the dereference reads it. Testing only the optional would report a mismatch as a match.
        if (s.policy->hashOk) t += *s.policy->hashOk ? ", resumo confere" : ", RESUMO NÃO CONFERE";
        t += "\n";
        for (const std::string& p : s.policy->problems) t += "     - " + p + "\n";
    }
    cli::write(out, t);
}

}  // namespace

int cliVerify(const std::vector<std::string>& args, std::FILE* out) {
    if (args.empty()) {
        cli::write(out, kHelpText);
        return 2;
    }
    Result<std::string> pdf = platformReadFile(args[0]);
    if (!pdf) {
        cli::write(out, "ERRO ao ler o PDF: " + pdf.error().text() + "\n");
        return 2;
    }
    VerifyOptions options;
    // The verifier gets the present moment as whole seconds since the clock's epoch, the same unit
    // as the other times printed here.
    options.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Result<DocumentReport> report = verifyDocument(*pdf, options);
    if (!report) {
        cli::write(out, "ERRO ao ler o PDF: " + report.error().text() + "\n");
        return 2;
    }
    // Without this return the loop at the end would find nothing invalid, and an unsigned document
    // would come out as a success.
    if (report->signatures.empty()) {
        cli::write(out, "O documento não tem assinaturas.\n");
        return 1;
    }
    // Fields that repeat another signature's bytes are taken off the headline count: 5 reports
    // with 2 copies are announced as 3 signatures, though all 5 get a block of details.
    std::size_t copies = 0;
    for (const SignatureReport& s : report->signatures) copies += s.copyOf.empty() ? 0 : 1;
    std::string head = strprintf("%zu assinatura(s) em %s\n", report->signatures.size() - copies, args[0].c_str());
    if (copies > 0) head += strprintf("%zu campo(s) repetem os bytes de outra assinatura e não contam como assinaturas.\n", copies);
    // The sizes are unsigned, so the comparison keeps the subtraction from wrapping to a huge
    // number when total is not the larger. With a total of 12 and 10 reports, 2 are unchecked.
    const std::size_t unchecked = report->total > report->signatures.size() ? report->total - report->signatures.size() : 0;
    if (unchecked > 0) {
        head += strprintf("%zu assinatura(s) NÃO foram verificadas: só as primeiras %zu de cada documento são verificadas.\n",
                          unchecked, report->signatures.size());
    }
    // This only adds a notice and does not by itself change the exit code, unlike unchecked
    // signatures or an incomplete run.
    if (!report->structureProblem.empty()) {
        head += "A cadeia de revisões do arquivo não pôde ser lida até o início (" + report->structureProblem +
                "): as revisões não são numeradas.\n";
    }
    if (report->incomplete) {
        head += "A verificação parou no limite de trabalho para um documento: o resultado está incompleto.\n";
    }
    // The warnings go out before the details, so a reader meets the limits of the check ahead of
    // the individual verdicts.
    cli::write(out, head);
    // Success means every signature holds and nothing but signatures or
    // validation data came after any of them (a valid verdict says both),
    // and that the whole document was checked.
    bool allValid = unchecked == 0 && !report->incomplete;
    for (std::size_t i = 0; i < report->signatures.size(); i++) {
        const SignatureReport& s = report->signatures[i];
        details(out, i + 1, s);
        // A copy does not affect the exit code, as it is not counted as a signature. The flag can
        // only go from true to false, and the loop keeps running after a bad verdict so that every
        // report is printed.
        if (s.copyOf.empty()) allValid = allValid && s.verdict == Verdict::Valid;
    }
    return allValid ? 0 : 1;
}

}  // namespace tavrin
