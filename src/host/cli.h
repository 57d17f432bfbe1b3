// Command-line mode: help, diagnosis and signing from a terminal. Output is
// plain UTF-8 text with single line feeds on standard output (or the stream
// given); nothing goes to the error stream and no log is opened.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "certs/certinfo.h"
#include "pdfcore/appearance.h"

namespace tavrin {

// args[0] is the command ("--diag", "--assinar" or a help switch). Returns
// the exit code: 0 for help, 2 for "--assinar" without a PDF, else the
// command's own.
int runCLI(const std::vector<std::string>& args, std::FILE* out = stdout);

// The user, folders and every certificate with its state; with a PDF path,
// also the reading of the file and the preview of its first page, saved as
// kDiagPreviewName in the temporary folder. 0 on success, 1 when the PDF
// test failed.
int cliDiag(const std::vector<std::string>& args, std::FILE* out = stdout);

// Signs args[0] with the certificate of thumbprint args[1], or with the
// only certificate ready to sign, and saves it in the output folder; in the
// form that "--perfil NAME" names, anywhere after the PDF path. The
// arguments after the first that end in ".pdf" or name a file are further
// documents, signed in order with one signing session (one PIN), a line
// each and a summary. 0 when every document was saved, 1 on any failure,
// 2 (with the help text) without a PDF path.
int cliSign(const std::vector<std::string>& args, std::FILE* out = stdout);

// Prints every signature of the PDF args[0], its summary and details. 0
// when every signature is valid and the document was not changed after the
// last one (validation data aside), 1 otherwise (an unsigned document
// included), 2 (with the help text without a path) when the file cannot be
// read.
int cliVerify(const std::vector<std::string>& args, std::FILE* out = stdout);

// "--carimbar arquivo.pdf URL": adds a document time-stamp from the
// authority at URL and saves the copy in the output folder. 0 when saved,
// 1 on a failure, 2 (with the help) without both arguments.
int cliTimestamp(const std::vector<std::string>& args, std::FILE* out = stdout);

// The help text, exactly as printed.
extern const char* const kHelpText;

// Name of the diagnosis preview in the temporary folder, replaced each run.
inline constexpr const char* kDiagPreviewName = "tavrinsign-diag-pagina1.jpg";

// Where the command line puts the stamp: across the footer of the first
// page, 36 % of the page wide and 10 % high, its top at 86 % of the height.
inline constexpr pdf::Placement kCLIPlacement{0, 0.32, 0.86, 0.36, 0.10};

// The state word of a listed certificate: "sem chave privada", "vencido",
// "pronto para assinar" or "algoritmo não suportado", decided in that order.
const char* certStateWord(const certInfo& cert);

// A certificate the command line may pick by itself: with a private key,
// not expired, of a supported key kind.
bool readyToSign(const certInfo& cert);

}  // namespace tavrin
