// The reader over the shared corpus of real, damaged and hostile PDF files:
// every file either opens and yields its pages or fails with one of the
// reader's own texts, and the pages agree with qpdf where qpdf reads the
// file without complaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "pdfcore/pages.h"
#include "pdfcore/reader.h"
#include "support/corpus.h"

namespace tavrin::pdf {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Readable references in failure messages.
std::ostream& operator<<(std::ostream& os, const Ref& r) { return os << r.Num << " " << r.Gen << " R"; }

namespace {

using test::corpusFiles;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool isReaderText(const Error& e) {
    static const std::string allowed[] = {
        "o arquivo não é um PDF válido",
        kDamagedStructureText,
        kProtectedDocumentText,
        "o PDF não tem páginas",
        "PDF com páginas demais",
    };
    return std::find(std::begin(allowed), std::end(allowed), e.outer()) != std::end(allowed);
}

// The failures object access may report, with numbers in place of %d.
bool isObjectText(const std::string& t) {
    static const std::regex forms(
        "referência circular no PDF|PDF com estrutura aninhada demais|"
        "objeto [0-9]+ com posição inválida|objeto [0-9]+ ilegível: .+|"
        "objeto [0-9]+ não está onde a tabela xref indica|objeto [0-9]+ ausente do object stream [0-9]+|"
        "object stream [0-9]+ inválido|stream compactado inválido: .+|filtro de stream não suportado(: .+)?|"
        "preditor TIFF não suportado|parâmetros de preditor inválidos");
    return std::regex_match(t, forms);
}

TEST(CorpusTest, EveryFileOpensOrFailsWithReaderText) {
    const std::vector<fs::path> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAVRIN_CORPUS_DIR;
    EXPECT_GE(files.size(), 700u);
    std::size_t withPages = 0, refused = 0;
    for (const fs::path& f : files) {
        const std::string data = readAll(f);
        Result<std::vector<PageInfo>> info = Info(data);
        if (!info) {
            refused++;
            EXPECT_TRUE(isReaderText(info.error())) << f.filename() << ": " << info.error().text();
            continue;
        }
        withPages++;
        ASSERT_FALSE(info->empty()) << f.filename();
        for (std::size_t i = 0; i < info->size(); i++) {
            const PageInfo& p = (*info)[i];
            EXPECT_EQ(p.Index, static_cast<std::int64_t>(i)) << f.filename();
            EXPECT_GT(p.Width, 0) << f.filename();
            EXPECT_GT(p.Height, 0) << f.filename();
            EXPECT_TRUE(p.Rotation == 0 || p.Rotation == 90 || p.Rotation == 180 || p.Rotation == 270)
                << f.filename();
        }
    }
    // Most of the corpus is readable; the rest is encrypted or broken on purpose.
    EXPECT_GT(withPages, files.size() * 3 / 4);
    EXPECT_GT(refused, 0u);
}

TEST(CorpusTest, EveryObjectReadsOrFailsWithReaderText) {
    const std::vector<fs::path> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAVRIN_CORPUS_DIR;
    std::size_t read = 0;
    for (const fs::path& f : files) {
        const std::string data = readAll(f);
        Result<std::unique_ptr<Reader>> r = Open(data);
        if (!r) continue;
        Reader& reader = **r;
        const std::int64_t n = std::min<std::int64_t>(reader.NextObjNum(), 20000);
        for (std::int64_t i = 0; i < n; i++) {
            Result<Object> o = reader.GetObject(i);
            if (o) {
                read++;
                reader.Resolve(*o);
            } else {
                EXPECT_TRUE(isObjectText(o.error().text())) << f.filename() << " " << i << ": " << o.error().text();
            }
        }
    }
    EXPECT_GT(read, 20000u);
}

// Runs a command and returns its standard output and exit status.
std::pair<std::string, int> run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {"", -1};
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return {out, pclose(p)};
}

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST(CorpusTest, PagesAgreeWithQpdf) {
    const std::vector<fs::path> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAVRIN_CORPUS_DIR;
    if (run("qpdf --version 2>/dev/null").second != 0) GTEST_SKIP() << "qpdf not installed";
    // Each page's own object; images and outlines nest their "object" keys
    // deeper.
    const std::regex pageObject("      \"object\": \"([0-9]+) ([0-9]+) R\",?");
    std::size_t compared = 0;
    for (const fs::path& f : files) {
        const std::string data = readAll(f);
        Result<std::unique_ptr<Reader>> r = Open(data);
        if (!r || (*r)->IsEncrypted()) continue;
        Result<std::vector<Page>> pages = (*r)->Pages();
        if (!pages) continue;
        // Objects in an object stream are found by the index that the
        // cross-reference gives; qpdf goes by the numbers in the stream's
        // header, which this file makes disagree on purpose.
        if (f.filename() == "object-stream-self-ref.pdf") continue;
        // Exit status 0: qpdf read the file without a single warning.
        const auto [json, status] = run("qpdf --json --json-key=pages " + shellQuote(f.string()) + " 2>/dev/null");
        if (status != 0) continue;
        std::vector<Ref> theirs;
        std::istringstream lines(json);
        std::smatch m;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_match(line, m, pageObject)) theirs.push_back(Ref{std::stoll(m[1]), std::stoll(m[2])});
        }
        std::vector<Ref> ours;
        for (const Page& p : *pages) ours.push_back(p.Ref);
        EXPECT_EQ(ours, theirs) << f.filename();
        compared++;
    }
    EXPECT_GT(compared, 400u);
}

// The preview is drawn by Poppler, which finds a page by its number: each
// page listed here must be the page it draws under the same number. Poppler
// takes its page count from /Count and draws nothing (a page of size 0 x 0)
// for numbers that lead to no page; its drawable pages are what it must
// agree with.
TEST(CorpusTest, PagesAgreeWithTheRenderer) {
    const std::vector<fs::path> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAVRIN_CORPUS_DIR;
    if (run("pdfinfo -v 2>/dev/null").second != 0) GTEST_SKIP() << "pdfinfo not installed";
    const std::regex pageSize("Page +([0-9]+) size: +([0-9.]+) x ([0-9.]+) pts.*");
    std::size_t compared = 0;
    for (const fs::path& f : files) {
        Result<std::vector<PageInfo>> ours = Info(readAll(f));
        if (!ours) continue;
        // One page more than ours, to see a page Poppler finds beyond them.
        const std::string last = std::to_string(ours->size() + 1);
        // One corpus file makes pdfinfo loop for good.
        const auto [text, status] =
            run("timeout 10 pdfinfo -f 1 -l " + last + " " + shellQuote(f.string()) + " 2>/dev/null");
        if (status != 0) continue;
        std::vector<std::int64_t> drawable;
        std::istringstream lines(text);
        std::smatch m;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_match(line, m, pageSize) && !(m[2] == "0" && m[3] == "0")) {
                drawable.push_back(std::stoll(m[1]) - 1);
            }
        }
        std::vector<std::int64_t> listed;
        for (const PageInfo& p : *ours) listed.push_back(p.Index);
        EXPECT_EQ(listed, drawable) << f.filename();
        compared++;
    }
    EXPECT_GT(compared, 500u);
}

}  // namespace
}  // namespace tavrin::pdf
