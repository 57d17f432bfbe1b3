// "--carimbar": a document time-stamp from the command line.
#include <utility>

#include "host/cli.h"
#include "host/cli_output.h"
#include "host/document_timestamp.h"
#include "host/savefile.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "verify/times.h"

namespace tavrin {

int cliTimestamp(const std::vector<std::string>& args, std::FILE* out) {
    // The command word is already removed, so the path is at 0 and the URL at 1; further arguments
    // are ignored.
    if (args.size() < 2) {
        cli::write(out, kHelpText);
        return 2;
    }
    const std::string& path = args[0];
    TimestampAuthority tsa;
    tsa.url = args[1];
    // Checked before the PDF is read, so a bad address ends the command without opening the file.
    if (Status bad = checkTimestampUrl(tsa.url)) {
        cli::write(out, "ERRO: " + bad->text() + "\n");
        return 1;
    }
    Result<std::string> pdf = platformReadFile(path);
    if (!pdf) {
        cli::write(out, "ERRO ao ler o PDF: " + pdf.error().text() + "\n");
        return 1;
    }
    // The document's bytes are moved on here and again into timestampDocument; neither pdf nor doc
    // may be used afterwards.
    Result<std::unique_ptr<pdf::Signable>> doc = openForTimestamp(std::move(pdf).value());
    if (!doc) {
        cli::write(out, "ERRO ao carimbar: " + doc.error().text() + "\n");
        return 1;
    }
    Result<StampedDocument> stamped = timestampDocument(std::move(doc).value(), tsa);
    if (!stamped) {
        cli::write(out, "ERRO ao carimbar: " + stamped.error().text() + "\n");
        return 1;
    }
    // Looked up only once the stamped bytes exist, so a document that cannot be stamped leaves no
    // file.
    Result<std::string> folder = platformOutputDir();
    if (!folder) {
        cli::write(out, "ERRO ao localizar a pasta de saída: " + folder.error().text() + "\n");
        return 1;
    }
    // The whole input path is passed, as saveSigned names the copy after what follows its last
    // separator.
    Result<SavedFile> saved = saveSigned(*folder, path, stamped->pdf);
    if (!saved) {
        cli::write(out, "ERRO ao salvar: " + saved.error().text() + "\n");
        return 1;
    }
    // Printed after the save, so a stamp line on the terminal means that the copy was written.
    cli::write(out, "Carimbo do tempo: " + verify::isoTime(verify::Moment{stamped->made.time, 0}) + " (" +
                        stamped->made.authority + ")\n");
    cli::write(out, "Carimbado: " + saved->path + "\n");
    return 0;
}

}  // namespace tavrin
