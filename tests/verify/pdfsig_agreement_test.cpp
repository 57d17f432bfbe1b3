// Agreement with poppler's pdfsig on every corpus file it can judge: the
// same signatures found, intact or not, and covering the whole file or not.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/corpus.h"
#include "support/pki.h"
#include "verify/verifier.h"

namespace tavrin::verifytest {
namespace {

struct PdfsigVerdict {
    std::optional<bool> valid;  // nothing when pdfsig could not judge
    std::optional<bool> whole;
};

// pdfsig's text per field name.
std::map<std::string, PdfsigVerdict> pdfsig(const std::string& path) {
    const testpki::ToolResult r = testpki::runTool({"pdfsig", "-nocert", path});
    std::map<std::string, PdfsigVerdict> out;
    std::istringstream lines(r.output);
    std::string line, field;
    while (std::getline(lines, line)) {
        const auto has = [&](const char* text) { return line.find(text) != std::string::npos; };
        if (has("Signature Field Name: ")) field = line.substr(line.find(": ") + 2);
        if (has("Total document signed")) out[field].whole = true;
        if (has("Not total document signed")) out[field].whole = false;
        if (has("Signature is Valid.")) out[field].valid = true;
        if (has("Digest Mismatch.") || has("Signature is Invalid.")) out[field].valid = false;
    }
    return out;
}

TEST(VerifyCorpus, AgreesWithPdfsigOnIntegrityAndCoverage) {
    TAVRIN_SKIP_WITHOUT(TAVRIN_CORPUS_DIR);
    if (testpki::runTool({"pdfsig", "-v"}).exitCode < 0) GTEST_SKIP() << "pdfsig missing";
    std::size_t judged = 0;
    for (const auto& path : test::corpusFiles()) {
        std::ifstream in(path, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.find("/ByteRange") == std::string::npos) continue;
        Result<verify::DocumentReport> ours = verify::verifyDocument(data, verify::VerifyOptions{});
        // Encrypted documents are refused by design; pdfsig reads some.
        if (!ours) continue;
        for (const auto& [field, theirs] : pdfsig(path.string())) {
            if (!theirs.valid) continue;
            SCOPED_TRACE(path.filename().string() + " " + field);
            const verify::SignatureReport* mine = nullptr;
            for (const verify::SignatureReport& s : ours->signatures) {
                if (s.field == field) mine = &s;
            }
            ASSERT_NE(mine, nullptr);
            judged++;
            // pdfsig judges the bytes the ranges name; ours also refuses the
            // file's structure around them, saying so apart.
            EXPECT_EQ(mine->integrity == verify::Integrity::Valid || mine->structureTampered, *theirs.valid)
                << mine->integrityDetail;
            // pdfsig looks only at where the ranges end; ours also wants the
            // gap between them to be exactly the signature.
            if (theirs.whole && *theirs.whole) EXPECT_TRUE(mine->coversWholeFile);
            if (theirs.whole && !*theirs.whole) EXPECT_FALSE(mine->coversWholeFile);
        }
    }
    EXPECT_GE(judged, 40u);
}

}  // namespace
}  // namespace tavrin::verifytest
