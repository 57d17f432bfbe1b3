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
        case Revocation::Good: return "não revogado, segundo a lista de revogação embutida";
        case Revocation::Revoked: return "REVOGADO, segundo a lista de revogação embutida";
    }
    return "";
}

std::string day(std::int64_t t) { return shownTime(Moment{t, 0}).substr(0, 10); }

void details(std::FILE* out, std::size_t index, const SignatureReport& s) {
    std::string t = strprintf("\n%zu. %s\n", index, s.summary.c_str());
    t += "   Campo: " + s.field + " (" + (s.subFilter.empty() ? std::string("sem SubFilter") : s.subFilter) + ")\n";
    t += strprintf("   Revisão: %zu de %zu\n", s.revision, s.revisions);
    if (s.signer) {
        t += "   Signatário: " + s.signer->subject + "\n";
        t += "   Emissor: " + s.signer->issuer + "\n";
        if (!s.signer->cpf.empty()) t += "   CPF: " + s.signer->cpf + "\n";
        if (!s.signer->cnpj.empty()) t += "   CNPJ: " + s.signer->cnpj + "\n";
        t += "   Certificado: série " + s.signer->serial + ", válido de " + day(s.signer->notBefore) + " a " +
             day(s.signer->notAfter) + (s.signer->icpBrasil ? ", ICP-Brasil" : "") + "\n";
        t += "   SHA-256 do certificado: " + s.signer->sha256 + "\n";
    }
    if (s.claimedTime) t += "   Data declarada: " + isoTime(*s.claimedTime) + "\n";
    if (s.timestamp) {
        t += "   Carimbo do tempo: " + isoTime(Moment{s.timestamp->time, 0}) +
             (s.timestamp->imprintMatches && s.timestamp->signatureValid ? " (válido)" : " (NÃO CONFERE)") + "\n";
    }
    t += std::string("   Integridade: ") + integrityText(s.integrity) +
         (s.integrityDetail.empty() ? "" : " — " + s.integrityDetail) + "\n";
    t += std::string("   Cobre o arquivo inteiro: ") + (s.coversWholeFile ? "sim" : "não") + "\n";
    t += std::string("   Alterações depois: ") + changesText(s.changesAfter) + "\n";
    if (s.certification) {
        t += strprintf("   Certificação: nível %d; as alterações feitas depois %s\n", s.certification->level,
                       s.certification->changesAllowed ? "são permitidas" : "NÃO são permitidas");
    }
    t += std::string("   Confiança: ") + trustText(s.trust) + (s.trustDetail.empty() ? "" : " — " + s.trustDetail) + "\n";
    if (!s.certificateValidAtTime) t += "   Validade: o certificado não era válido na data da assinatura\n";
    t += std::string("   Revogação: ") + revocationText(s.revocation) + "\n";
    if (s.policy) {
        t += "   Política: " + (s.policy->name.empty() ? s.policy->oid : s.policy->name + " (" + s.policy->oid + ")");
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
    options.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Result<DocumentReport> report = verifyDocument(*pdf, options);
    if (!report) {
        cli::write(out, "ERRO ao ler o PDF: " + report.error().text() + "\n");
        return 2;
    }
    if (report->signatures.empty()) {
        cli::write(out, "O documento não tem assinaturas.\n");
        return 1;
    }
    cli::write(out, strprintf("%zu assinatura(s) em %s\n", report->signatures.size(), args[0].c_str()));
    bool allValid = true;
    for (std::size_t i = 0; i < report->signatures.size(); i++) {
        const SignatureReport& s = report->signatures[i];
        details(out, i + 1, s);
        allValid = allValid && (s.verdict == Verdict::Valid || s.verdict == Verdict::ValidChangedAfter);
    }
    const ChangeLevel last = report->signatures.back().changesAfter;
    return allValid && last <= ChangeLevel::Validation ? 0 : 1;
}

}  // namespace tavrin
