// A host ended while it saves a signed file (a browser ends the host when
// the extension's port closes) leaves the whole file or nothing under the
// file's name, and no temporary file either.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/base64.h"
#include "host/json.h"
#include "pdfcore/pdf_builder.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/validators.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// One page whose content stream is large, so that writing the signed copy
// takes a while.
std::string largeDocument() {
    pdftest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>");
    std::string content;
    while (content.size() < (40u << 20)) content += "0 0 m 595 842 l S\n";
    b.obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    b.xref("/Root 1 0 R");
    return b.data;
}

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    return out;
}

TEST(SaveInterrupted, KilledTheMomentANameAppearsLeavesTheWholeFileOrNothing) {
    test::TempDir dir;
    const fs::path output = fs::path(dir.path()) / "home" / "Downloads" / "TavrinSign";
    fs::create_directories(output);

    json::Object request{{"operation", "sign_pdf_a1"},
                         {"pdf_base64", base64Encode(largeDocument())},
                         {"pfx_base64", base64Encode(validate::signers().rsaPFX)},
                         {"password", validate::kPFXPassword},
                         {"pdf_name", "Contrato.pdf"}};
    std::string text;
    ASSERT_FALSE(json::write(text, request));

    test::ProcessOptions opts;
    opts.env = {{"HOME", dir.file("home")}, {"XDG_CONFIG_HOME", dir.file("config")},
                {"LOCALAPPDATA", dir.file("data")}};
    opts.input = test::frame(text);

    // A run to the end gives the size of the whole file.
    const test::ProcessResult whole = test::runProcess(TAVRIN_HOST_BINARY, opts);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_EQ(entries(output).size(), 1u);
    const std::uintmax_t size = fs::file_size(output / "Contrato_assinado.pdf");
    fs::remove(output / "Contrato_assinado.pdf");

    // The folder is watched and the host killed as soon as anything shows.
    opts.killWhen = [&] { return !entries(output).empty(); };
    for (int attempt = 0; attempt < 5; ++attempt) {
        test::runProcess(TAVRIN_HOST_BINARY, opts);
        for (const fs::path& p : entries(output)) {
            EXPECT_EQ(p.filename().string().find("Contrato_assinado"), 0u) << "left behind: " << p;
            EXPECT_EQ(fs::file_size(p), size) << p << " is cut short";
            fs::remove(p);
        }
    }
}

}  // namespace
}  // namespace tavrin
