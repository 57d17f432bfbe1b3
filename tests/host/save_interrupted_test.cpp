// A host ended while it saves a signed file (a browser ends the host when
// the extension's port closes) leaves the whole file or nothing under the
// file's name, and no temporary file either.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>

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

// One page whose content stream is large (40 MB unless said otherwise), so
// that writing the signed copy takes a while.
std::string largeDocument(std::size_t contentBytes = 40u << 20) {
    pdftest::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>");
    std::string content;
    while (content.size() < contentBytes) content += "0 0 m 595 842 l S\n";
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

// A host started in dir's home, asked to sign document as "Contrato.pdf"
// with the test PFX.
test::ProcessOptions signingRun(const test::TempDir& dir, const std::string& document) {
    const json::Object request{{"operation", "sign_pdf_a1"},
                               {"pdf_base64", base64Encode(document)},
                               {"pfx_base64", base64Encode(validate::signers().rsaPFX)},
                               {"password", validate::kPFXPassword},
                               {"pdf_name", "Contrato.pdf"}};
    std::string text;
    if (json::write(text, request)) throw std::runtime_error("the signing request could not be written");
    test::ProcessOptions opts;
    opts.env = {{"HOME", dir.file("home")}, {"XDG_CONFIG_HOME", dir.file("config")},
                {"LOCALAPPDATA", dir.file("data")}};
    opts.input = test::frame(text);
    return opts;
}

TEST(SaveInterrupted, KilledTheMomentANameAppearsLeavesTheWholeFileOrNothing) {
    test::TempDir dir;
    const fs::path output = fs::path(dir.path()) / "home" / "Downloads" / "TavrinSign";
    fs::create_directories(output);

    test::ProcessOptions opts = signingRun(dir, largeDocument());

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

// Killed at random moments of a request (reading the frame, decoding,
// signing, saving, answering): the folder holds nothing but whole signed
// files under their final names, the log nothing but whole lines, and the
// next host signs as if nothing had happened.
TEST(SaveInterrupted, KilledAtRandomMomentsLeavesOnlyWholeFilesAndTheNextHostWorks) {
    test::TempDir dir;
    const fs::path output = fs::path(dir.path()) / "home" / "Downloads" / "TavrinSign";
    fs::create_directories(output);
    // Smaller than above: the whole run is repeated many times.
    const std::string document = largeDocument(8u << 20);
    test::ProcessOptions opts = signingRun(dir, document);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    const test::ProcessResult whole = test::runProcess(TAVRIN_HOST_BINARY, opts);
    const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::uintmax_t size = fs::file_size(output / "Contrato_assinado.pdf");

    std::random_device seed;
    const unsigned seedValue = seed();
    std::mt19937 random(seedValue);
    std::uniform_int_distribution<std::int64_t> moment(0, duration.count());
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto delay = std::chrono::microseconds(moment(random));
        SCOPED_TRACE("seed " + std::to_string(seedValue) + ", killed after " + std::to_string(delay.count()) + " µs");
        std::optional<Clock::time_point> start;
        opts.killWhen = [&] {
            if (!start) start = Clock::now();
            return Clock::now() - *start >= delay;
        };
        test::runProcess(TAVRIN_HOST_BINARY, opts);
        for (const fs::path& p : entries(output)) {
            EXPECT_EQ(p.filename().string().find("Contrato_assinado"), 0u) << "left behind: " << p;
            EXPECT_EQ(fs::file_size(p), size) << p << " is cut short";
        }
    }

    opts.killWhen = nullptr;
    for (const fs::path& p : entries(output)) fs::remove(p);
    const test::ProcessResult next = test::runProcess(TAVRIN_HOST_BINARY, opts);
    ASSERT_EQ(next.exitCode, 0) << next.err;
    const std::vector<std::string> answers = test::splitFrames(next.out);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("\"file_name\":\"Contrato_assinado.pdf\""), std::string::npos) << answers[0];
    const std::string saved = (output / "Contrato_assinado.pdf").string();
    EXPECT_EQ(validate::check(saved, validate::kRSASignerCN).problems(), "");
    const std::string log = test::readFile(dir.file("data/TavrinSign/host.log"));
    EXPECT_TRUE(log.ends_with("\n")) << "the log ends inside a line";
    EXPECT_NE(log.find("sign_pdf_a1: ok em"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
