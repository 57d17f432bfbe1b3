#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pdfcore/reader.h"
#include "pdfcore/sign.h"
#include "pdfcore/sign_checks.h"
#include "support/process.h"
#include "support/corpus.h"

namespace tavrin::pdf {
namespace {

namespace fs = std::filesystem;

using test::corpusFiles;

// The outer texts a refused document may get.
bool isOwnRefusal(const std::string& text) {
    const std::string known[] = {
        kDamagedStructureText,
        kProtectedDocumentText,
        kCertifiedDocumentText,
        "o arquivo não é um PDF válido",
        "o PDF não tem páginas",
        "PDF com páginas demais",
    };
    return std::any_of(std::begin(known), std::end(known), [&](const std::string& k) { return text.starts_with(k); });
}

// qpdf's verdict ranked: clean, warnings, errors (or a crash of qpdf).
int severity(int exitCode) {
    switch (exitCode) {
        case 0: return 0;
        case 3: return 1;
        default: return 2;
    }
}

TEST(PrepareCorpus, EveryReadableFileGetsASoundUpdate) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << TAVRIN_CORPUS_DIR;
    int prepared = 0, refused = 0, qpdfChecked = 0;
    for (std::size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i].string());
        const std::string in = test::readFile(files[i].string());
        PrepareOptions o;
        o.Placement = Placement{0, 0.55, 0.8, 0.4, 0.12};
        o.Title = "ASSINADO DIGITALMENTE";
        o.Holder = "TITULAR DE TESTE";
        o.Lines = {"Data: 05/03/2026 14:07:09 -03:00"};
        o.SigningTime = ZonedTime{1772730429, -3 * 3600};
        o.Reserve = 64;
        auto p = Prepare(in, o);
        if (!p.ok()) {
            refused++;
            EXPECT_TRUE(isOwnRefusal(p.error().text())) << p.error().text();
            continue;
        }
        prepared++;
        checkSignable(*p, in, -1);

        // qpdf on a sample: the signed file is never judged worse than the
        // document it came from.
        if (i % 6 != 0) continue;
        const int before = qpdfCheck(in);
        if (before < 0) continue;  // qpdf itself crashed on the input
        ASSERT_TRUE(p->Embed(std::string("\x30\x03\x02\x01\x01", 5)).ok());
        std::string out;
        const int after = qpdfCheck(p->Data, &out);
        EXPECT_LE(severity(after), severity(before)) << out;
        qpdfChecked++;
    }
    // The corpus is mostly readable; a reader that refuses everything fails here.
    EXPECT_GT(prepared, static_cast<int>(files.size()) / 2);
    RecordProperty("prepared", prepared);
    RecordProperty("refused", refused);
    RecordProperty("qpdf_checked", qpdfChecked);
}

}  // namespace
}  // namespace tavrin::pdf
