// Every corpus file that opens and has pages is signed in process with a
// visible stamp on its first page; qpdf, pdfsig and openssl then judge the
// new signature of each, and earlier signatures must keep the state pdfsig
// gave them before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "host/sign_docs.h"
#include "pdfcore/pages.h"
#include "support/process.h"
#include "support/sanitizers.h"
#include "support/tempdir.h"
#include "support/validators.h"
#include "support/corpus.h"

// The outside tools take a few minutes over the corpus and would judge the
// same bytes in both builds: under the sanitizers the corpus is only signed,
// which is what the sanitizers watch.

namespace tavrin {
namespace {

namespace fs = std::filesystem;

using test::corpusFiles;

// qpdf's verdict ranked: clean, warnings, errors.
int severity(int qpdfExit) { return qpdfExit == 0 ? 0 : qpdfExit == 3 ? 1 : 2; }

// pdfsig reads a small file in well under a second; one corpus file makes it
// loop for good.
constexpr int kPdfsigSeconds = 10;

struct Signed {
    fs::path input;
    std::string output;  // path of the signed file
    bool signedBefore;   // the input already had a /ByteRange
};

TEST(SignCorpus, EveryFileWithPagesIsSignedAndValidated) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << TAVRIN_CORPUS_DIR;
    const auto& pki = validate::signers();
    SignerHandle signer = signtest::pfxSigner(pki.rsaPFX, validate::kPFXPassword);
    const SigningTime when = signtest::nowSeconds();
    test::TempDir out;

    std::vector<Signed> done;
    std::map<std::string, int> refusals;  // text -> files
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string in = test::readFile(file.string());
        auto result = signPDF(in, pdf::Placement{0, 0.55, 0.82, 0.4, 0.12}, *signer.signer, when);
        if (!result) {
            // Only a file that does not open, has no pages, or is certified
            // against changes may be refused.
            const auto pages = pdf::Info(in);
            EXPECT_TRUE(!pages || pages->empty() || result.error().text() == pdf::kCertifiedDocumentText)
                << "refused: " << result.error().text();
            refusals[result.error().text().substr(0, 60)]++;
            continue;
        }
        ASSERT_TRUE(result->starts_with(in));
        const std::string path = out.file(std::to_string(done.size()) + "-" + file.filename().string());
        test::writeFile(path, *result);
        done.push_back({file, path, in.find("/ByteRange") != std::string::npos});
    }
    signer.release();

    std::printf("[ corpus   ] %zu files: %zu signed, %zu refused\n", files.size(), done.size(),
                files.size() - done.size());
    for (const auto& [text, n] : refusals) std::printf("[ corpus   ]   %4d refused: %s\n", n, text.c_str());
    EXPECT_GT(done.size(), files.size() / 2);
    if (TAVRIN_SANITIZED) GTEST_SKIP() << "outside validators run in the optimised build only";

    std::vector<std::pair<std::string, std::string>> batch;
    for (const Signed& s : done) batch.emplace_back(s.output, validate::kRSASignerCN);
    std::vector<validate::Verdict> verdicts = validate::checkAll(batch, 2, kPdfsigSeconds);

    int passed = 0, qpdfClean = 0, qpdfAsInput = 0, earlierKept = 0, earlierFiles = 0, pdfsigUnable = 0;
    for (std::size_t i = 0; i < done.size(); i++) {
        validate::Verdict& v = verdicts[i];
        SCOPED_TRACE(done[i].input.string());
        if (v.qpdf.exitCode == 0) {
            qpdfClean++;
        } else {
            // A damaged input keeps qpdf's complaints; the update must add
            // nothing that qpdf judges worse.
            const int before = validate::qpdfCheck(done[i].input.string()).exitCode;
            if (severity(v.qpdf.exitCode) <= severity(before)) qpdfAsInput++;
            EXPECT_LE(severity(v.qpdf.exitCode), severity(before)) << v.qpdf.output.substr(0, 800);
        }
        // pdfsig may loop or fail on a file; that is judged against what it
        // does with the document as it came.
        bool judgePdfsig = true;
        if (v.pdfsig.run.exitCode != 0) {
            const validate::PdfsigReport before = validate::pdfsig(done[i].input.string(), kPdfsigSeconds);
            judgePdfsig = before.run.exitCode == 0;
            if (!judgePdfsig) pdfsigUnable++;
            // A busy machine may have cut a sound run short: the signed file
            // gets a second, unhurried one.
            if (judgePdfsig) v.pdfsig = validate::pdfsig(v.path);
        }
        const std::string problems = v.problems(false, judgePdfsig);
        EXPECT_EQ(problems, "") << v.path;
        if (problems.empty()) passed++;

        if (!done[i].signedBefore || !judgePdfsig) continue;
        // Earlier signatures: pdfsig says of each what it said before.
        earlierFiles++;
        const validate::PdfsigReport before = validate::pdfsig(done[i].input.string());
        std::vector<std::pair<std::string, std::string>> was, is;
        for (const auto& s : before.signatures) was.emplace_back(s.validation, s.certificate);
        for (const auto& s : v.pdfsig.signatures) {
            if (s.commonName != validate::kRSASignerCN) is.emplace_back(s.validation, s.certificate);
        }
        EXPECT_EQ(is, was) << "before:\n" << before.run.output << "\nafter:\n" << v.pdfsig.run.output;
        if (is == was) earlierKept++;
    }
    std::printf("[ corpus   ] validated %zu: %d pass pdfsig and openssl (pdfsig unable to read %d of the inputs); "
                "qpdf clean %d, no worse than the input %d; %d of %d already signed files keep their earlier "
                "signatures' state\n",
                done.size(), passed, pdfsigUnable, qpdfClean, qpdfAsInput, earlierKept, earlierFiles);
    RecordProperty("signed", static_cast<int>(done.size()));
    RecordProperty("passed", passed);
}

}  // namespace
}  // namespace tavrin
