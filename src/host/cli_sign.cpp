// "--assinar": signs one PDF, or several with one signing session (one
// PIN), with a store certificate, the stamp in the footer of the first
// page, and saves them in the output folder.
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "common/text.h"
#include "certs/certparse.h"
#include "host/cli.h"
#include "host/cli_output.h"
#include "host/release.h"
#include "host/savefile.h"
#include "host/session.h"
#include "host/signing.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/stores.h"
#include "verify/times.h"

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

// The authority asked for by "--carimbo URL", taken out of args likewise;
// checked, and required by a profile that needs it, before any PIN.
Result<std::optional<TimestampAuthority>> takeTimestamp(std::vector<std::string>& args,
                                                        cms::SignatureProfile profile) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (toLowerUnicode(args[i]) != "--carimbo") continue;
        if (i + 1 == args.size()) return Error("Informe o endereço da autoridade depois de --carimbo.");
        TimestampAuthority tsa;
        tsa.url = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        if (Status bad = checkTimestampUrl(tsa.url)) return *bad;
        return std::optional<TimestampAuthority>(std::move(tsa));
    }
    if (cms::RequiresTimestamp(profile)) return cms::MissingTimestampError(profile);
    return std::optional<TimestampAuthority>();
}

// "Carimbo do tempo: 2026-03-05T17:07:00+00:00 (Autoridade)".
std::string timestampLine(const TimestampMade& made) {
    return "Carimbo do tempo: " + verify::isoTime(verify::Moment{made.time, 0}) + " (" + made.authority + ")\n";
}

// The documents and the thumbprint of the arguments: the first argument is
// a document, and so is each next one that ends in ".pdf" or names a file;
// the first that does not is the thumbprint, and what follows it is ignored.
struct SignArgs {
    std::vector<std::string> paths;
    std::optional<std::string> thumbprint;
};

bool looksLikeDocument(const std::string& arg) {
    if (arg.size() >= 4 && toLowerUnicode(arg.substr(arg.size() - 4)) == ".pdf") return true;
    return platformReadFile(arg).ok();
}

SignArgs splitArgs(const std::vector<std::string>& args) {
    SignArgs out;
    out.paths.push_back(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!looksLikeDocument(args[i])) {
            out.thumbprint = args[i];
            break;
        }
        out.paths.push_back(args[i]);
    }
    return out;
}

// The certificate named by thumbprint (first match, state not examined),
// or else the only one ready to sign. Writes the reason when there is none.
const certInfo* chooseCertificate(std::FILE* out, const std::vector<certInfo>& certs,
                                  const std::optional<std::string>& thumbprintArg) {
    if (thumbprintArg) {
        const std::string wanted = normalizeThumbprint(*thumbprintArg);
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

// Signs an opened document and saves it: the saved path, or the failure as
// the command line words it ("ERRO ao ...: text").
Result<std::string> signAndSave(std::unique_ptr<pdf::Signable> doc, const std::string& path, cms::Signer& signer,
                                cms::SignatureProfile profile, const TimestampAuthority* tsa, std::FILE* out) {
    SignatureStamp stamp{tsa, std::nullopt};
    Result<std::string> signedPDF =
        signPDF(std::move(doc), kCLIPlacement, signer, signingNow(), profile, nullptr, tsa ? &stamp : nullptr);
    if (!signedPDF) return Error("ERRO ao assinar: " + signedPDF.error().text());
    if (stamp.made) cli::write(out, timestampLine(*stamp.made));
    Result<std::string> folder = platformOutputDir();
    if (!folder) return Error("ERRO ao localizar a pasta de saída: " + folder.error().text());
    // The saved file is named after the document, not after its folders
    // (saveSigned keeps what follows the last separator).
    Result<SavedFile> saved = saveSigned(*folder, path, *signedPDF);
    if (!saved) return Error("ERRO ao salvar: " + saved.error().text());
    return saved->path;
}

int signOne(const std::string& path, const std::optional<std::string>& thumbprintArg,
            cms::SignatureProfile profile, const TimestampAuthority* tsa, std::FILE* out) {
    Result<std::string> pdf = platformReadFile(path);
    if (!pdf) {
        cli::write(out, "ERRO ao ler o PDF: " + pdf.error().text() + "\n");
        return 1;
    }

    const CertListing listing = platformListCerts({});  // chosen by thumbprint: no ICP mark needed
    const certInfo* cert = chooseCertificate(out, listing.certificates, thumbprintArg);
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

    Result<std::string> saved = signAndSave(std::move(doc).value(), path, *signer->signer, profile, tsa, out);
    if (!saved) {
        cli::write(out, saved.error().text() + "\n");
        return 1;
    }
    cli::write(out, "Assinado: " + *saved + "\n");
    return 0;
}

// What follows the last separator of a path.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One document of a list: read, opened and checked before the session's
// key is used.
Result<std::string> signListed(const std::string& path, SigningSession& session, std::FILE* out) {
    if (std::optional<SessionEnd> ended = session.mustEnd()) return Error("ERRO: " + sessionEndedText(*ended));
    Result<std::string> pdf = platformReadFile(path);
    if (!pdf) return Error("ERRO ao ler o PDF: " + pdf.error().text());
    Result<std::unique_ptr<pdf::Signable>> doc = openForSigning(std::move(pdf).value(), kCLIPlacement);
    if (!doc) return Error("ERRO ao assinar: " + doc.error().text());
    return signAndSave(std::move(doc).value(), path, session.signer(), session.profile(), session.timestamp(), out);
}

// Every document with one session: a line per document as it is done, a
// summary at the end. The others are still signed when one fails; a
// session that ends (three wrong PINs, the token removed) fails the rest.
int signMany(const SignArgs& args, cms::SignatureProfile profile, std::optional<TimestampAuthority> tsa,
             std::FILE* out) {
    const CertListing listing = platformListCerts({});  // chosen by thumbprint: no ICP mark needed
    const certInfo* cert = chooseCertificate(out, listing.certificates, args.thumbprint);
    if (cert == nullptr) return 1;
    cli::write(out, "Certificado: " + cert->Subject + " (" + cert->Store + ")\n");

    Result<SignerHandle> signer = platformStoreSigner(cert->Store, cert->Thumbprint);
    if (!signer) {
        cli::write(out, "ERRO: " + signer.error().text() + "\n");
        return 1;
    }
    SigningSession session(std::move(signer).value(), profile);
    session.setTimestamp(std::move(tsa));

    const std::size_t total = args.paths.size();
    std::size_t failed = 0;
    for (std::size_t i = 0; i < total; ++i) {
        const std::string& path = args.paths[i];
        Result<std::string> outcome = signListed(path, session, out);
        if (!outcome) ++failed;
        cli::write(out, strprintf("[%zu/%zu] %s → %s\n", i + 1, total, baseName(path).c_str(),
                                  outcome ? outcome->c_str() : outcome.error().text().c_str()));
    }
    cli::write(out, strprintf("%zu de %zu arquivo(s) assinado(s); %zu com erro.\n", total - failed, total, failed));
    return failed == 0 ? 0 : 1;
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
    Result<std::optional<TimestampAuthority>> tsa = takeTimestamp(args, *profile);
    if (!tsa) {
        cli::write(out, "ERRO: " + tsa.error().text() + "\n");
        return 1;
    }
    if (args.empty()) {
        cli::write(out, kHelpText);
        return 2;
    }
    const SignArgs split = splitArgs(args);
    if (split.paths.size() == 1) {
        return signOne(split.paths[0], split.thumbprint, *profile, tsa->has_value() ? &**tsa : nullptr, out);
    }
    return signMany(split, *profile, std::move(tsa).value(), out);
}

}  // namespace tavrin
