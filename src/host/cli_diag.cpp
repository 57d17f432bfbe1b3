// "--diag": what the host sees (user, folders, stores and certificates) and,
// with a PDF, whether it reads the file and draws its first page.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/text.h"
#include "host/base64.h"
#include "host/cli.h"
#include "host/cli_output.h"
#include "host/handlers.h"
#include "host/log.h"
#include "host/preview.h"
#include "pdfcore/pages.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/render.h"
#include "platform/stores.h"
#include "verify/icp_chain.h"

namespace tavrin {

namespace {

// Stores come first and certificates after them in one flat list, so a store that failed still
// shows its line and error, and each certificate has to name its store itself.
void writeStores(std::FILE* out, const CertListing& listing) {
    for (const storeDiag& d : listing.stores) {
        std::string line = "Repositório " + d.Store + ": " + std::to_string(d.Enumerated) + " certificado(s)";
        if (!d.Error.empty()) line += " — ERRO: " + d.Error;
        cli::write(out, line + "\n");
    }
    for (const certInfo& c : listing.certificates) {
        // Joined rather than formatted, so that no byte of a name is lost.
        cli::write(out, "  - " + c.Subject + (c.IsICP ? " [ICP-Brasil]" : "") + "\n    emissor: " + c.Issuer +
                            " | validade: " + c.NotAfter + " | " + c.Store + " | " + certStateWord(c) +
                            "\n    impressão digital: " + c.Thumbprint + "\n");
    }
}

// Writes the JPEG to the fixed preview name of the temporary folder,
// readable by the owner only, without ever writing through what another
// user may have put there (a link, say).
Result<std::string> savePreview(std::string_view jpeg) {
    Result<std::string> folder = platformTempDir();
    if (!folder) return Error("pasta temporária: " + folder.error().text());
    const std::string target = platformJoinPath(*folder, kDiagPreviewName);
    // A Status tests true when it holds an error, the reverse of a Result, so this returns on
    // failure and falls through on success.
    if (Status err = platformReplaceFile(target, jpeg)) return *err;
    return target;
}

// Steps 9 to 15 of the diagnosis: the PDF test. Returns the exit code.
int diagnosePDF(std::FILE* out, const std::string& path) {
    cli::write(out, "\n");
    // Each stage below needs the result of the one before it, so the first failure prints its own
    // line and ends the test with 1.
    Result<std::string> pdf = platformReadFile(path);
    if (!pdf) {
        cli::write(out, "PDF: ERRO ao ler o arquivo: " + pdf.error().text() + "\n");
        return 1;
    }
    Result<std::vector<pdf::PageInfo>> pages = pdf::Info(*pdf);
    if (!pages) {
        cli::write(out, "PDF: ERRO: " + pages.error().text() + "\n");
        return 1;
    }
    const pdf::PageInfo& first = pages->front();
    // Width and Height are rounded to whole points by %.0f: a page of 595.28 × 841.89 is shown as
    // 595 × 842. Rotation is cast to match %lld whatever its integer type.
    cli::write(out, strprintf("PDF: %zu página(s); primeira página com %.0f × %.0f pontos, rotação %lld\n",
                              pages->size(), first.Width, first.Height, static_cast<long long>(first.Rotation)));

    // The clock is read again only after savePreview returns, so the time reported covers
    // rendering, encoding, decoding and saving, not the reading of the PDF.
    const auto started = std::chrono::steady_clock::now();
    Result<Image> image = platformRenderPage(*pdf, 0, kPreviewWidth);
    if (!image) {
        cli::write(out, std::string("Prévia: ERRO no ") + platformRendererName() + ": " + image.error().text() + "\n");
        cli::write(out, "        (a extensão mostrará uma página em branco; a assinatura continua funcionando)\n");
        return 1;
    }
    // Copied out before the image is moved into encodePreview, because the last line still reports
    // the size in pixels.
    const int width = image->width;
    const int height = image->height;
    Result<std::string> encoded = encodePreview(std::move(image).value());
    if (!encoded) {
        cli::write(out, "Prévia: ERRO ao codificar: " + encoded.error().text() + "\n");
        return 1;
    }
    // encodePreview yields base64 text, while the file needs the JPEG bytes. The size printed at
    // the end is that of these bytes, not of the longer text.
    const std::optional<std::string> jpeg = base64Decode(*encoded);
    // A failed decoding becomes an Error here so that it shares the branch of a failed save. Past
    // that branch jpeg is therefore known to hold a value, which the last line relies on.
    Result<std::string> saved = jpeg ? savePreview(*jpeg) : Result<std::string>(Error("base64 inválido"));
    if (!saved) {
        cli::write(out, "Prévia: gerada, mas não foi possível salvar: " + saved.error().text() + "\n");
        return 1;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // The division drops the remainder: 150000 bytes are shown as 146 KB.
    cli::write(out, strprintf("Prévia: OK em %lld ms, %d × %d px, %zu KB → %s\n", static_cast<long long>(ms),
                              width, height, jpeg->size() / 1024, saved->c_str()));
    return 0;
}

}  // namespace

int cliDiag(const std::vector<std::string>& args, std::FILE* out) {
    cli::write(out, strprintf("Tavrin Sign Host %s\n", kHostVersion));
    cli::write(out, "Usuário: " + platformUser() + "\n");
    cli::write(out, "Registro (log): " + logPath() + "\n");
    Result<std::string> outputDir = platformOutputDir();
    // A failure to find the output folder is only printed; the listing goes on and the exit code
    // does not change.
    cli::write(out, outputDir ? "Pasta de saída: " + *outputDir + "\n"
                              : "Pasta de saída: ERRO: " + outputDir.error().text() + "\n");

    // The chain check is passed in for the ICP-Brasil mark that writeStores prints; signing lists
    // the certificates without it.
    const CertListing listing = platformListCerts(verify::icpBrasilChainCheck());
    cli::write(out, "\n");
    writeStores(out, listing);

    // Store errors were printed but do not count: without a PDF the result is 0 even if a store
    // could not be read.
    if (args.empty()) return 0;
    return diagnosePDF(out, args[0]);
}

}  // namespace tavrin
