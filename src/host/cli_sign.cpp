// "--assinar": signs a PDF with a store certificate, the stamp in the footer
// of the first page, and saves it in the output folder.
#include <chrono>
#include <functional>
#include <utility>

#include "common/text.h"
#include "certs/certparse.h"
#include "host/cli.h"
#include "host/cli_output.h"
#include "host/release.h"
#include "host/savefile.h"
#include "host/signing.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/stores.h"

namespace tavrin {

namespace {

// The signature form asked for by "--perfil NAME" after the PDF path, taken
// out of args so that the rest reads as before; the default without one.
Result<cms::SignatureProfile> takeProfile(std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (toLowerUnicode(args[i]) != "--perfil") continue;
        if (i + 1 == args.size()) return cms::UnknownProfileError("");
        const std::string name = toLowerUnicode(args[i + 1]);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        std::optional<cms::SignatureProfile> profile = cms::ParseSignatureProfile(name);
        if (!profile) return cms::UnknownProfileError(name);
        return *profile;
    }
    return cms::SignatureProfile::Default;
}

// The certificate named by thumbprint (first match, state not examined),
// or else the only one ready to sign. Writes the reason when there is none.
const certInfo* chooseCertificate(std::FILE* out, const std::vector<certInfo>& certs,
                                  const std::vector<std::string>& args) {
    if (args.size() > 1) {
        const std::string wanted = normalizeThumbprint(args[1]);
        for (const certInfo& c : certs) {
            if (c.Thumbprint == wanted) return &c;
        }
        cli::write(out, "ERRO: nenhum certificado com essa impressão digital. Rode --diag para listar.\n");
        return nullptr;
    }
    const certInfo* chosen = nullptr;
    std::size_t ready = 0;
    for (const certInfo& c : certs) {
        if (!readyToSign(c)) continue;
        ready++;
        chosen = &c;
    }
    if (ready == 1) return chosen;
    cli::write(out, strprintf("ERRO: há %zu certificado(s) pronto(s) para assinar; informe a impressão digital. "
                              "Rode --diag para listar.\n",
                              ready));
    return nullptr;
}

}  // namespace

int cliSign(const std::vector<std::string>& given, std::FILE* out) {
    if (given.empty()) {
        cli::write(out, kHelpText);
        return 2;
    }
    std::vector<std::string> args = given;
    Result<cms::SignatureProfile> profile = takeProfile(args);
    if (!profile) {
        cli::write(out, "ERRO: " + profile.error().text() + "\n");
        return 1;
    }
    const std::string& path = args[0];
    Result<std::string> pdf = platformReadFile(path);
    if (!pdf) {
        cli::write(out, "ERRO ao ler o PDF: " + pdf.error().text() + "\n");
        return 1;
    }

    const CertListing listing = platformListCerts();
    const certInfo* cert = chooseCertificate(out, listing.certificates, args);
    if (cert == nullptr) return 1;
    cli::write(out, "Certificado: " + cert->Subject + " (" + cert->Store + ")\n");

    // Checked before the key is opened, which may ask for a PIN.
    Result<std::unique_ptr<pdf::Signable>> doc = openForSigning(std::move(pdf).value(), kCLIPlacement);
    if (!doc) {
        cli::write(out, "ERRO ao assinar: " + doc.error().text() + "\n");
        return 1;
    }

    Result<SignerHandle> signer = platformStoreSigner(cert->Store, cert->Thumbprint);
    if (!signer) {
        cli::write(out, "ERRO: " + signer.error().text() + "\n");
        return 1;
    }
    ReleaseOnExit release(std::move(signer->release));

    const SigningTime now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    Result<std::string> signedPDF = signPDF(std::move(doc).value(), kCLIPlacement, *signer->signer, now, *profile);
    if (!signedPDF) {
        cli::write(out, "ERRO ao assinar: " + signedPDF.error().text() + "\n");
        return 1;
    }
    Result<std::string> folder = platformOutputDir();
    if (!folder) {
        cli::write(out, "ERRO ao localizar a pasta de saída: " + folder.error().text() + "\n");
        return 1;
    }
    // The saved file is named after the document, not after its folders
    // (saveSigned keeps what follows the last separator).
    Result<SavedFile> saved = saveSigned(*folder, path, *signedPDF);
    if (!saved) {
        cli::write(out, "ERRO ao salvar: " + saved.error().text() + "\n");
        return 1;
    }
    cli::write(out, "Assinado: " + saved->path + "\n");
    return 0;
}

}  // namespace tavrin
