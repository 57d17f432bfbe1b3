// The command-line mode, mostly through the binary as a person runs it:
// help, the diagnosis of folders, stores and PDFs, and signing with store
// certificates, over throw-away stores and a scripted pinentry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "certs/certparse.h"
#include "cms/signature_profile.h"
#include "host/cli.h"
#include "pdfcore/pages.h"
#include "pdfcore/reader.h"
#include "platform/render.h"
#include "support/pki.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/tokens.h"
#include "support/validators.h"

namespace tavrin {
namespace {

using test::ProcessOptions;
using test::ProcessResult;
using testpki::Cert;
using testpki::CertOptions;
using testpki::KeyType;

// A one-page PDF with a line of text. count is what the page tree root
// claims in /Count: the host walks /Kids, Poppler believes /Count.
std::string onePagePDF(const std::string& mediaBox = "0 0 595 842", int rotate = 0, int count = 1) {
    // The stream draws its text in font /F1, the name that the page object below binds to object
    // 5. Its /Length is taken from content.size(), so the text can be edited here without touching
    // anything else.
    const std::string content = "BT /F1 24 Tf 72 700 Td (Contrato de teste) Tj ET";
    // The position in this list is the object number: entry i is written as object i + 1, and
    // references such as "2 0 R" or "/Contents 4 0 R" are typed by hand. Moving or inserting an
    // entry means renumbering the references, and the catalog has to stay first because the
    // trailer names 1 0 R as /Root.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count " + std::to_string(count) + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "] /Rotate " + std::to_string(rotate) +
            " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); i++) {
        // The offset is taken before the object is appended, since a cross-reference entry has to
        // point at the first byte of "N 0 obj". The header is 9 bytes long, so the first offset is
        // 9.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Five objects give "0 6" here and /Size 6 in the trailer: the table also counts entry 0, the
    // head of the free list, which the format requires.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        // A cross-reference entry has a fixed width of 20 bytes: 10 digits, a space, 5 digits, a
        // space, the letter n, and a space with the newline as the two-byte line end. Dropping the
        // space before the newline would break readers that compute an entry's place. With the
        // closing NUL that makes 21 bytes, within the 32 of the buffer.
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    // Empty lines are kept and the final newline adds no element: "a\n\nb\n" gives {"a", "", "b"}.
    // The tests rely on both when they index the output by line or look at back().
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link counts as existing even when its target is gone.
    // Failures of lstat other than a missing file also read as "does not exist".
    return ::lstat(path.c_str(), &st) == 0;
}

// A SoftHSM configuration whose token folder holds no token.
std::string emptySoftHsmConf(const test::TempDir& dir) {
    const std::string tokens = dir.path() + "/tokens";
    ::mkdir(tokens.c_str(), 0700);
    // The configuration file lies beside the token folder inside dir, and the returned path is
    // what the tests pass on as SOFTHSM2_CONF.
    return dir.write("softhsm2.conf", "directories.tokendir = " + tokens + "\nobjectstore.backend = file\n");
}

// The binary in command-line mode with its own data, temporary and (unless
// the test says otherwise) home folders, a known user and the UTC zone.
class CliRun {
public:
    ProcessResult run(std::vector<std::string> args,
                      const std::map<std::string, std::optional<std::string>>& extra = {}) const {
        ProcessOptions opts;
        opts.args = std::move(args);
        // These values are the ones that header() and previewPath() spell out again; a change to
        // the user, the domain or the folders here has to be made there too. UTC makes the dates
        // in the output independent of the machine's zone.
        opts.env = {{"LOCALAPPDATA", local.path()},
                    {"TMPDIR", tmp.path()},
                    {"USERNAME", "maria"},
                    {"USERDOMAIN", "ESCRITORIO"},
                    {"XDG_CONFIG_HOME", std::nullopt},
                    {"XDG_CACHE_HOME", std::nullopt},
                    {"TZ", "UTC"}};
        // The test's own values are assigned last, so they replace the defaults:
        // PreviewThatCannotBeSaved swaps TMPDIR this way. A nullopt value takes the variable away,
        // as the runs without a HOME do.
        for (const auto& [k, v] : extra) opts.env[k] = v;
        return test::runProcess(TAVRIN_HOST_BINARY, opts);
    }

    // The first five lines of a diagnosis, the last of them empty. home has to be the HOME that
    // the run was given, because the output folder is derived from it.
    std::string header(const std::string& home) const {
        return "Tavrin Sign Host 2.0.1\n"
               "Usuário: ESCRITORIO\\maria\n"
               "Registro (log): " +
               local.path() + "/TavrinSign/host.log\nPasta de saída: " + home + "/Downloads/TavrinSign\n\n";
    }
    // Holds only for runs that keep the default TMPDIR.
    std::string previewPath() const { return tmp.path() + "/tavrinsign-diag-pagina1.jpg"; }

    test::TempDir local;
    test::TempDir tmp;
};

// An empty home and a SoftHSM without tokens: no certificate anywhere.
class NoCertificates : public ::testing::Test {
protected:
    ProcessResult run(std::vector<std::string> args) const {
        // Both variables are set on every run through this helper. A test that needs a different
        // environment calls cli.run directly and then has to pass SOFTHSM2_CONF itself, or the
        // host would look at whatever token configuration this process has.
        return cli.run(std::move(args), {{"HOME", home.path()}, {"SOFTHSM2_CONF", conf}});
    }
    std::string expectedLists() const {
        // No user database is no certificates, not a failure.
        return cli.header(home.path()) +
               "Repositório CurrentUser: 0 certificado(s)\nRepositório LocalMachine: 0 certificado(s)\n";
    }

    CliRun cli;
    test::TempDir home;
    test::TempDir hsm;
    // Has to be declared after hsm: members are initialized in order of declaration, and this
    // initializer writes into hsm's folder.
    std::string conf = emptySoftHsmConf(hsm);
};

TEST(CliHelp, HelpSwitchesAndSigningWithoutAPath) {
    CliRun cli;
    for (const char* sw : {"--ajuda", "-h", "/?", "--HELP", "--Ajuda"}) {
        // The second argument shows that a help switch in first place wins: "--diag" is not
        // carried out, and the output is the help text alone.
        const ProcessResult r = cli.run({sw, "--diag"});
        EXPECT_EQ(r.exitCode, 0) << sw;
        EXPECT_EQ(r.out, kHelpText) << sw;
        EXPECT_EQ(r.err, "") << sw;
    }
    const ProcessResult r = cli.run({"--assinar"});
    // An incomplete command prints the same help, still on standard output, and differs from a
    // request for help only by exit code 2.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, kHelpText);
    // The first sixteen lines stay as they always were; what was added comes
    // after them, as a paragraph of its own.
    const std::string fixed =
        "Tavrin Sign Host 2.0.1\n"
        "\n"
        "Este programa é iniciado pelo navegador (extensão Tavrin Sign). Os comandos\n"
        "abaixo servem para diagnóstico, direto no Prompt de Comando:\n"
        "\n"
        "  TavrinSignHost.exe --version\n"
        "      Mostra a versão.\n"
        "\n"
        "  TavrinSignHost.exe --diag [arquivo.pdf]\n"
        "      Lista os certificados que o Host enxerga. Com um PDF, testa também a\n"
        "      leitura do arquivo e a geração da prévia da primeira página.\n"
        "\n"
        "  TavrinSignHost.exe --assinar arquivo.pdf [IMPRESSAO_DIGITAL]\n"
        "      Assina o PDF pela linha de comando (selo no rodapé da primeira página)\n"
        "      e salva em Downloads\\TavrinSign. Sem a impressão digital, usa o\n"
        "      certificado se houver apenas um disponível.\n";
    EXPECT_EQ(std::string(kHelpText).substr(0, fixed.size()), fixed);
    // fixed ends with a newline, so the newline right after it forms an empty line, and the two
    // spaces are the indent of the next command. Together they check that the added text starts a
    // new paragraph.
    EXPECT_EQ(std::string(kHelpText).substr(fixed.size(), 3), "\n  ");
    EXPECT_EQ(r.err, "");
    // The command line never opens the log.
    EXPECT_FALSE(fileExists(cli.local.path() + "/TavrinSign"));
}

TEST_F(NoCertificates, DiagnosisShowsHeaderAndOneLinePerStore) {
    const ProcessResult r = run({"--diag"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expectedLists());
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fileExists(cli.local.path() + "/TavrinSign"));
}

TEST_F(NoCertificates, OutputFolderFailureIsShownAndTheDiagnosisGoesOn) {
    const ProcessResult r = cli.run({"--DIAG"}, {{"HOME", std::nullopt}, {"SOFTHSM2_CONF", conf}});
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> got = lines(r.out);
    // Title, user, log, output folder, an empty line and one line per store make seven; the
    // assertion guards the indexing up to got[6].
    ASSERT_GE(got.size(), 7u) << r.out;
    EXPECT_EQ(got[3].rfind("Pasta de saída: ERRO: ", 0), 0u) << got[3];
    EXPECT_GT(got[3].size(), std::string("Pasta de saída: ERRO: ").size());
    EXPECT_EQ(got[4], "");
    // Without a home the user's store reports an error next to its count of zero, unlike the empty
    // home of the other tests, which gives a plain zero. Neither this nor the missing output
    // folder changes the exit code.
    EXPECT_EQ(got[5].rfind("Repositório CurrentUser: 0 certificado(s) — ERRO: ", 0), 0u) << got[5];
    EXPECT_EQ(got[6], "Repositório LocalMachine: 0 certificado(s)");
}

TEST_F(NoCertificates, SigningWithoutAReadyCertificateCountsZero) {
    // The file has to be a readable PDF: when a single file is signed, a failure to read it is
    // reported before the certificate is settled, as the last case of ChoosingTheCertificate
    // shows.
    const std::string pdf = cli.tmp.write("a.pdf", onePagePDF());
    const ProcessResult r = run({"--assinar", pdf});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out,
              "ERRO: há 0 certificado(s) pronto(s) para assinar; informe a impressão digital. Rode --diag para "
              "listar.\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(NoCertificates, DiagnosisOfAPDFDrawsAndSavesTheFirstPage) {
    const std::string pdf = cli.tmp.write("contrato.pdf", onePagePDF());
    // Whatever sits at the preview's name is replaced, never written through.
    const std::string victim = cli.tmp.write("alheio.txt", "não mexer");
    ASSERT_EQ(::symlink(victim.c_str(), cli.previewPath().c_str()), 0);

    const ProcessResult r = run({"--diag", pdf, "ignorado"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const std::string prefix =
        expectedLists() + "\nPDF: 1 página(s); primeira página com 595 × 842 pontos, rotação 0\n";
    // This has to be an ASSERT: if the output were shorter than the prefix, the substr on the next
    // line would throw out_of_range instead of reporting a readable failure.
    ASSERT_EQ(r.out.substr(0, prefix.size()), prefix) << r.out;
    const std::string last = r.out.substr(prefix.size());
    std::smatch m;
    // The picture is 1240 pixels wide, and 1240 × 842 / 595 is 1754.76, so the height may be 1754
    // or 1755 depending on rounding. The time varies from run to run and is only matched as
    // digits. Groups 2 and 3, the size and the path, are checked below; m points into last, which
    // therefore has to stay a named string.
    ASSERT_TRUE(std::regex_match(last, m, std::regex("Prévia: OK em [0-9]+ ms, 1240 × (175[45]) px, ([0-9]+) KB → (.*)\n")))
        << last;
    EXPECT_EQ(m[3].str(), cli.previewPath());

    struct stat st {};
    // lstat is what makes the next check meaningful: stat would follow a link left in place and
    // report the regular file behind it. Mode 0600 means that only the owner can read the preview,
    // which shows the content of the document.
    ASSERT_EQ(::lstat(cli.previewPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The size is shown in whole KB, rounded down: 2047 bytes would read as 1 KB.
    EXPECT_EQ(std::to_string(st.st_size / 1024), m[2].str());
    const std::string jpeg = test::readFile(cli.previewPath());
    ASSERT_GE(jpeg.size(), 4u);
    // A JPEG starts with these three bytes, so the saved file is the picture itself and not some
    // text or an empty file.
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(test::readFile(victim), "não mexer");
    // Only the preview is left behind in the temporary folder.
    for (const auto& e : std::filesystem::directory_iterator(cli.tmp.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "contrato.pdf" || name == "alheio.txt" || name == "tavrinsign-diag-pagina1.jpg")
            << name;
    }
}

TEST_F(NoCertificates, DiagnosisReportsTheDisplayedSizeOfARotatedPage) {
    // -270 is the same turn as 90 (-270 + 360), and a quarter turn swaps the sides: 595.3 × 841.5
    // is displayed as 841.5 × 595.3 and printed rounded as 842 × 595. The fractional box and the
    // negative angle check the rounding and the normalizing in one go.
    const std::string pdf = cli.tmp.write("deitado.pdf", onePagePDF("0 0 595.3 841.5", -270));
    const ProcessResult r = run({"--diag", pdf});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::vector<std::string> got = lines(r.out);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], "PDF: 1 página(s); primeira página com 842 × 595 pontos, rotação 90");
    // The width stays 1240 after the turn, and 1240 × 595.3 / 841.5 is about 877. Matching only
    // "87" leaves the last digit open to the renderer's rounding.
    EXPECT_NE(got.back().find(" ms, 1240 × 87"), std::string::npos) << got.back();
}

TEST_F(NoCertificates, DiagnosisOfUnreadableAndDamagedPDFs) {
    const std::string missing = cli.tmp.path() + "/não existe.pdf";
    ProcessResult r = run({"--diag", missing});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, expectedLists() + "\nPDF: ERRO ao ler o arquivo: open " + missing +
                         ": No such file or directory\n");

    // A folder can be opened for reading but not read, so the failure moves from "open" to "read".
    // The two cases together cover both steps of loading the file.
    r = run({"--diag", cli.tmp.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, expectedLists() + "\nPDF: ERRO ao ler o arquivo: read " + cli.tmp.path() + ": Is a directory\n");

    // Three kinds of damage: text without any PDF structure; a good file cut after 200 bytes,
    // which falls inside the page object and so loses the cross-reference table and the trailer;
    // and a file whose trailer leads to a root dictionary with nothing in it.
    for (const std::string& bytes : {std::string("isto não é um PDF"), onePagePDF().substr(0, 200),
                                     std::string("%PDF-1.7\n1 0 obj\n<< >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n")}) {
        const std::string pdf = cli.tmp.write("quebrado.pdf", bytes);
        // The expected message comes from calling the same reader in this process, so the test
        // checks that the host passes the reader's text on and does not fix its wording. The
        // assertion below ensures there is an error to take the text from.
        const Result<std::vector<pdf::PageInfo>> info = pdf::Info(bytes);
        ASSERT_FALSE(info.ok());
        r = run({"--diag", pdf});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, expectedLists() + "\nPDF: ERRO: " + info.error().text() + "\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(fileExists(cli.previewPath()));
}

TEST_F(NoCertificates, RendererFailureEndsTheDiagnosisWithoutAPlaceholder) {
    // The host reads one page through /Kids; the renderer believes /Count 0.
    const std::string pdf = cli.tmp.write("contagem.pdf", onePagePDF("0 0 595 842", 0, 0));
    const ProcessResult r = run({"--diag", pdf});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
    // The line about the page comes from the host's own reader and is printed before the drawing
    // is tried, so it stays in the output when the renderer fails.
    EXPECT_EQ(r.out, expectedLists() +
                         "\nPDF: 1 página(s); primeira página com 595 × 842 pontos, rotação 0\n"
                         "Prévia: ERRO no renderizador do sistema: página 1 fora do intervalo (o renderizador "
                         "enxerga 0)\n"
                         "        (a extensão mostrará uma página em branco; a assinatura continua funcionando)\n");
    EXPECT_FALSE(fileExists(cli.previewPath()));
}

TEST_F(NoCertificates, PreviewThatCannotBeSaved) {
    const std::string pdf = cli.tmp.write("contrato.pdf", onePagePDF());
    // The host is given a temporary folder that does not exist. The PDF itself still lies in
    // cli.tmp, so reading and drawing succeed and only the saving fails; the last check shows that
    // the host does not create the folder either.
    const std::string gone = cli.tmp.path() + "/sumiu";
    const ProcessResult r = cli.run({"--diag", pdf}, {{"HOME", home.path()}, {"SOFTHSM2_CONF", conf}, {"TMPDIR", gone}});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> got = lines(r.out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().rfind("Prévia: gerada, mas não foi possível salvar: ", 0), 0u) << got.back();
    EXPECT_FALSE(fileExists(gone));
}

// In process, with a renderer that hands back an empty picture.
TEST(CliDiagInProcess, EncodingFailureIsReported) {
    // The replacement acts only inside this process, which is why this test calls runCLI and does
    // not start the binary as CliRun does. It has to be cleared again below, or later tests that
    // draw in this process would get the empty picture.
    setRenderPageForTesting([](std::string_view, int, int) -> Result<Image> { return Image(0, 0); });
    test::TempDir dir;
    const std::string pdf = dir.write("a.pdf", onePagePDF());
    char* buf = nullptr;
    std::size_t size = 0;
    // The stream collects what runCLI prints. buf and size are only dependable after a flush or
    // close, so fclose comes before text is built, and the buffer belongs to the caller, who
    // releases it with free.
    std::FILE* out = open_memstream(&buf, &size);
    ASSERT_NE(out, nullptr);
    const int code = runCLI({"--diag", pdf}, out);
    std::fclose(out);
    const std::string text(buf, size);
    std::free(buf);
    setRenderPageForTesting(nullptr);
    EXPECT_EQ(code, 1);
    // runCLI sees the environment of the test process here, so the header and the store lists
    // depend on the machine. Only the last two lines, which concern the PDF, are compared.
    const std::vector<std::string> got = lines(text);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], "PDF: 1 página(s); primeira página com 595 × 842 pontos, rotação 0");
    EXPECT_EQ(got.back().rfind("Prévia: ERRO ao codificar: ", 0), 0u) << got.back();
}

TEST(CliStateWords, DecidedInOrder) {
    struct Case {
        bool key, expired, supported;
        const char* word;
        bool ready;
    };
    // The missing key is decided first, then the expiry, then the algorithm. The rows where
    // several things are wrong fix that order: without a key, an expired and unsupported
    // certificate still reads "sem chave privada", and with a key it reads "vencido". Only the row
    // with a key, not expired and supported is ready.
    for (const Case c : {Case{false, false, true, "sem chave privada", false},
                         Case{false, true, false, "sem chave privada", false},
                         Case{true, true, true, "vencido", false},
                         Case{true, true, false, "vencido", false},
                         Case{true, false, true, "pronto para assinar", true},
                         Case{true, false, false, "algoritmo não suportado", false}}) {
        certInfo info;
        info.HasPrivateKey = c.key;
        info.Expired = c.expired;
        info.Supported = c.supported;
        EXPECT_STREQ(certStateWord(info), c.word);
        EXPECT_EQ(readyToSign(info), c.ready) << c.word;
    }
}

// --- With certificates in both stores -------------------------------------------

using testtokens::NssDb;
using testtokens::ScriptedPinentry;
using testtokens::SoftHsmToken;
using testtokens::TokenEntry;

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi) {
    using namespace std::chrono;
    // sys_days counts from the epoch in UTC, so this process's zone plays no part. As the host
    // runs with TZ=UTC, the digits come back unchanged: utc(2040, 6, 30, 15, 45) is listed as
    // "30/06/2040 15:45".
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi);
}

// A token with two certificates ready to sign and a root without a key; a
// user database without password with an expired certificate (with its
// key) and the root alone.
class CliStores : public ::testing::Test {
protected:
    struct Shared {
        ScriptedPinentry pinentry;
        SoftHsmToken token{"Token CLI", "1234"};
        NssDb db;
        Cert root, maria, joao, expired;
    };

    static void SetUpTestSuite() {
        // The googletest framework calls this before it constructs the first fixture object, which
        // matters because the reference members below dereference shared_ during construction.
        shared_ = new Shared;
        Shared& s = *shared_;
        CertOptions ro;
        ro.subject = {{"CN", "AC Raiz CLI"}, {"O", "Autoridade de Teste"}};
        ro.ca = true;
        ro.notBefore = utc(2020, 1, 1, 0, 0);
        ro.notAfter = utc(2045, 12, 31, 23, 59);
        s.root = testpki::makeSelfSigned(ro);

        CertOptions lo;
        lo.subject = {{"CN", "MARIA DA SILVA:12345678901"}, {"O", "ICP-Brasil"}};
        lo.notBefore = utc(2024, 1, 1, 0, 0);
        lo.notAfter = utc(2040, 6, 30, 15, 45);
        // Issued by the CA that the outside validators trust.
        s.maria = testpki::issue(validate::signers().ca, lo);
        // lo is reused, so whatever is not set again carries over: this certificate keeps the 2024
        // to 2040 validity of the one before. For the expired one both dates and the key type have
        // to be set anew, or it would be valid and carry an EC key.
        lo.subject = {{"CN", "João Teste"}};
        lo.keyType = KeyType::EC;
        s.joao = testpki::issue(s.root, lo);
        lo.subject = {{"CN", "Certificado Vencido"}};
        lo.keyType = KeyType::RSA;
        lo.notBefore = utc(2019, 1, 1, 0, 0);
        lo.notAfter = utc(2020, 1, 1, 12, 0);
        s.expired = testpki::issue(s.root, lo);

        // The entries point at the members of Shared, so the certificates have to be issued before
        // they are added. The token's content is listed by the host as LocalMachine, the user
        // database's as CurrentUser.
        s.token.add(TokenEntry{&s.maria, "01", true, false, "maria"});
        s.token.add(TokenEntry{&s.joao, "02", true, false, "joao"});
        s.token.add(TokenEntry{&s.root, "", false, false, "raiz"});
        s.db.importWithKey(s.expired, "vencido");
        // The root is in both stores on purpose of the checks: it is listed twice, and its
        // thumbprint picks the CurrentUser copy, because that store is searched first.
        s.db.addCert(s.root, "raiz");
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    // The pinentry is shared by the whole suite. Resetting it brings the prompt count back to zero
    // and undoes a PIN scripted by an earlier test, so the exact counts hold in any test order.
    void SetUp() override { pinentry_.reset(); }

    // HOME and SOFTHSM2_CONF of the stores come from this process.
    ProcessResult run(std::vector<std::string> args,
                      const std::map<std::string, std::optional<std::string>>& extra = {}) const {
        return cli.run(std::move(args), extra);
    }
    std::string home() const { return shared_->db.home(); }
    std::string outputDir() const { return home() + "/Downloads/TavrinSign"; }

    static inline Shared* shared_ = nullptr;
    // These references are bound anew for each test object and stay valid until TearDownTestSuite
    // deletes what they refer to.
    ScriptedPinentry& pinentry_ = shared_->pinentry;
    const Cert& root_ = shared_->root;
    const Cert& maria_ = shared_->maria;
    const Cert& joao_ = shared_->joao;
    const Cert& expired_ = shared_->expired;
    CliRun cli;
};

std::string block(const std::string& subject, bool icp, const std::string& notAfter, const std::string& store,
                  const std::string& state, const Cert& c, const std::string& issuer = "AC Raiz CLI") {
    // One certificate takes exactly three lines, which the diagnosis test relies on when it cuts
    // the list into groups. The default issuer also fits the root itself, as it is self-signed.
    return "  - " + subject + (icp ? " [ICP-Brasil]" : "") + "\n    emissor: " + issuer + " | validade: " + notAfter +
           " | " + store + " | " + state + "\n    impressão digital: " + thumbprint(c.der) + "\n";
}

TEST_F(CliStores, DiagnosisListsEveryCertificateWithItsState) {
    const ProcessResult r = run({"--diag"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string head = cli.header(home()) +
                             "Repositório CurrentUser: 2 certificado(s)\nRepositório LocalMachine: 3 certificado(s)\n";
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;

    // Within a store the order is the store's own; stores come in table order.
    std::vector<std::string> user, machine;
    const std::vector<std::string> rest = lines(r.out.substr(head.size()));
    // Two certificates in the user database and three on the token, at three lines each, give 15.
    // The loop reads rest[i + 2], so the count has to be certain before it starts.
    ASSERT_EQ(rest.size(), 15u) << r.out;
    bool seenMachine = false;
    for (std::size_t i = 0; i < rest.size(); i += 3) {
        const std::string b = rest[i] + "\n" + rest[i + 1] + "\n" + rest[i + 2] + "\n";
        const bool inMachine = rest[i + 1].find(" | LocalMachine | ") != std::string::npos;
        // seenMachine stays true from the first LocalMachine block on, so a CurrentUser block that
        // appears later is caught even though the blocks are sorted afterwards.
        EXPECT_FALSE(seenMachine && !inMachine) << "CurrentUser after LocalMachine";
        seenMachine = seenMachine || inMachine;
        (inMachine ? machine : user).push_back(b);
    }
    std::vector<std::string> wantUser = {
        block("Certificado Vencido", false, "01/01/2020 12:00", "CurrentUser", "vencido", expired_),
        block("AC Raiz CLI", false, "31/12/2045 23:59", "CurrentUser", "sem chave privada", root_)};
    std::vector<std::string> wantMachine = {
        // Its name claims ICP-Brasil; its chain ends at a test root.
        block("MARIA DA SILVA:12345678901", false, "30/06/2040 15:45", "LocalMachine", "pronto para assinar", maria_,
              "AC Raiz de Teste"),
        block("João Teste", false, "30/06/2040 15:45", "LocalMachine", "pronto para assinar", joao_),
        block("AC Raiz CLI", false, "31/12/2045 23:59", "LocalMachine", "sem chave privada", root_)};
    // Both sides are sorted because the order inside a store is not fixed; the comparison still
    // catches a missing, extra or doubled block.
    for (auto* v : {&user, &machine, &wantUser, &wantMachine}) std::sort(v->begin(), v->end());
    EXPECT_EQ(user, wantUser);
    EXPECT_EQ(machine, wantMachine);
    EXPECT_EQ(pinentry_.prompts(), 0);
}

TEST_F(CliStores, ChoosingTheCertificate) {
    const std::string pdf = cli.tmp.write("doc.pdf", onePagePDF());
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string noMatch = "ERRO: nenhum certificado com essa impressão digital. Rode --diag para listar.\n";
    // The first case counts only maria and joao: the expired certificate and the two copies of the
    // root are not ready. " : - " holds nothing but separators, yet it is still a thumbprint that
    // was given, so it matches nothing and does not fall back to choosing by count. In the last
    // case no certificate line is printed, since a single file is read first.
    const std::vector<Case> cases = {
        {{"--assinar", pdf},
         "ERRO: há 2 certificado(s) pronto(s) para assinar; informe a impressão digital. Rode --diag para "
         "listar.\n"},
        {{"--assinar", pdf, std::string(40, 'A')}, noMatch},
        {{"--assinar", pdf, " : - "}, noMatch},
        // The state is not looked at when the thumbprint names the certificate.
        {{"--assinar", pdf, thumbprint(root_.der)},
         "Certificado: AC Raiz CLI (CurrentUser)\nERRO: Este certificado não tem chave privada neste computador.\n"},
        {{"--assinar", pdf, thumbprint(expired_.der)},
         "Certificado: Certificado Vencido (CurrentUser)\nERRO ao assinar: O certificado venceu em 01/01/2020.\n"},
        {{"--assinar", cli.tmp.path() + "/falta.pdf", thumbprint(maria_.der)},
         "ERRO ao ler o PDF: open " + cli.tmp.path() + "/falta.pdf: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(pinentry_.prompts(), 0);
    EXPECT_FALSE(fileExists(outputDir() + "/doc_assinado.pdf"));
}

// The widget of the signature field on the first page of a signed file.
std::optional<pdf::Box> signatureWidgetRect(const std::string& bytes) {
    Result<std::unique_ptr<pdf::Reader>> reader = pdf::Open(bytes);
    if (!reader) return std::nullopt;
    Result<std::vector<pdf::Page>> pages = (*reader)->Pages();
    if (!pages || pages->empty()) return std::nullopt;
    // /Annots may be a direct array or a reference to one, hence the resolving.
    pdf::ArrayPtr annots = (*reader)->ResolveArray(pdf::Get(pages->front().Dict, "Annots"));
    if (!annots) return std::nullopt;
    for (const pdf::Object& a : *annots) {
        pdf::DictPtr d = (*reader)->ResolveDict(a);
        // /FT is looked for on the annotation itself, so this finds a signature field that is
        // merged with its widget. The first match is returned; the test using it signs a file only
        // once.
        if (!d || !(*reader)->Resolve(d->Get("FT")).isName("Sig")) continue;
        return (*reader)->readBox(d->Get("Rect"));
    }
    return std::nullopt;
}

TEST_F(CliStores, SignsWithALooselyTypedThumbprintInTheFooterOfTheFirstPage) {
    test::TempDir docs;
    const std::string sub = docs.path() + "/pasta";
    ::mkdir(sub.c_str(), 0700);
    const std::string original = onePagePDF();
    const std::string pdf = docs.write("pasta/Relatório.pdf", original);
    std::string typed;
    for (char c : thumbprint(maria_.der)) {
        // A colon goes in before each further pair: after "ab" the length is 2, after "ab:cd" it
        // is 5, both 2 modulo 3. The result looks like "ab:cd:ef" in lower case, while the host
        // has to find the same certificate as with the plain form.
        if (!typed.empty() && typed.size() % 3 == 2) typed += ':';
        typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }

    const ProcessResult r = run({"--ASSINAR", pdf, typed, "ignorado"});
    const std::string saved = outputDir() + "/Relatório_assinado.pdf";
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "Certificado: MARIA DA SILVA:12345678901 (LocalMachine)\nAssinado: " + saved + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(pinentry_.prompts(), 1);

    const std::string bytes = test::readFile(saved);
    ASSERT_GT(bytes.size(), original.size());
    // The signed file starts with the unchanged bytes of the input, so the signature was appended
    // as an incremental update and nothing was rewritten.
    EXPECT_EQ(bytes.substr(0, original.size()), original);

    // Page 595 × 842: x from 0.32 to 0.68 of the width, the top at 86 % of
    // the height from the top, 10 % high.
    const std::optional<pdf::Box> rect = signatureWidgetRect(bytes);
    ASSERT_TRUE(rect.has_value());
    // PDF coordinates start at the bottom left. 0.32 × 595 is 190.4 and 0.68 × 595 is 404.6; the
    // top edge lies at 842 − 0.86 × 842 = 117.88, and the bottom edge 84.2 lower, at 33.68.
    EXPECT_NEAR(rect->LLX, 190.4, 0.01);
    EXPECT_NEAR(rect->URX, 404.6, 0.01);
    EXPECT_NEAR(rect->URY, 117.88, 0.01);
    EXPECT_NEAR(rect->LLY, 33.68, 0.01);

    // qpdf, pdfsig and openssl cms -verify all accept it.
    EXPECT_EQ(validate::check(saved, "MARIA DA SILVA:12345678901").problems(), "");
}

// "--perfil" after the arguments: a name not known and a certificate the
// policy refuses end before the PIN is asked; a known one signs in its form.
TEST_F(CliStores, SignsInTheProfileNamedAfterTheArguments) {
    const std::string pdf = cli.tmp.write("perfil.pdf", onePagePDF());
    ProcessResult r = run({"--assinar", pdf, thumbprint(maria_.der), "--perfil", "cades"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "ERRO: " + cms::UnknownProfileError("cades").text() + "\n");
    // With nothing after it, "--perfil" counts as an empty name and gives the same error as an
    // unknown one; it is not silently ignored.
    r = run({"--assinar", pdf, "--perfil"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "ERRO: " + cms::UnknownProfileError("").text() + "\n");
    r = run({"--assinar", pdf, thumbprint(joao_.der), "--perfil", "icp-ad-rt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "ERRO: " + cms::MissingTimestampError(cms::SignatureProfile::IcpAdRt).text() + "\n");
    r = run({"--assinar", pdf, thumbprint(joao_.der), "--carimbo", "ftp://tsa.example/"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "ERRO: O endereço da autoridade de carimbo do tempo deve começar com http:// ou https://.\n");
    EXPECT_EQ(pinentry_.prompts(), 0);
    EXPECT_FALSE(fileExists(outputDir() + "/perfil_assinado.pdf"));

    // The profile may come before the thumbprint's place too, in any case.
    r = run({"--assinar", pdf, "--PERFIL", "ICP-AD-RB", thumbprint(maria_.der)});
    const std::string saved = outputDir() + "/perfil_assinado.pdf";
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "Certificado: MARIA DA SILVA:12345678901 (LocalMachine)\nAssinado: " + saved + "\n");
    EXPECT_EQ(pinentry_.prompts(), 1);
    const std::string bytes = test::readFile(saved);
    // A plain byte search, so it depends on this exact order and spacing of the two entries in the
    // signature dictionary.
    EXPECT_NE(bytes.find("/Filter /PBAD_PAdES /SubFilter /PBAD.PAdES"), std::string::npos);
    const auto sigs = validate::extractSignatures(bytes);
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(validate::opensslVerify(sigs[0]).exitCode, 0);
    // The output folder belongs to the home shared by the suite, and a name already taken there
    // makes the host save under "… (2).pdf".
    std::filesystem::remove(saved);
}

TEST_F(CliStores, SeveralFilesWithOnePin) {
    test::TempDir docs;
    const std::string a = docs.write("a.pdf", onePagePDF());
    const std::string damaged = docs.write("quebrado.pdf", "%PDF-1.7\nnada aqui\n");
    const std::string c = docs.write("c.PDF", onePagePDF());
    const std::string missing = docs.path() + "/falta.pdf";
    const std::string who = "Certificado: MARIA DA SILVA:12345678901 (LocalMachine)\n";

    // Four files, then the thumbprint, then one argument too many. The missing file still counts
    // as a file, so arguments are not sorted by whether they exist, and "c.PDF" shows that the
    // case of the extension does not matter.
    ProcessResult r = run({"--assinar", a, damaged, missing, c, thumbprint(maria_.der), "ignorado"});
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> got = lines(r.out);
    // One line for the certificate, one for each of the four files and one for the total. Unlike
    // with a single file, the certificate comes first here and a read error is just the result of
    // its own line, so the files after it are still signed.
    ASSERT_EQ(got.size(), 6u) << r.out;
    EXPECT_EQ(got[0] + "\n", who);
    EXPECT_EQ(got[1], "[1/4] a.pdf → " + outputDir() + "/a_assinado.pdf");
    EXPECT_EQ(got[2].rfind("[2/4] quebrado.pdf → ERRO ao assinar: ", 0), 0u) << got[2];
    EXPECT_EQ(got[3], "[3/4] falta.pdf → ERRO ao ler o PDF: open " + missing + ": No such file or directory");
    EXPECT_EQ(got[4], "[4/4] c.PDF → " + outputDir() + "/c_assinado.pdf");
    EXPECT_EQ(got[5], "2 de 4 arquivo(s) assinado(s); 2 com erro.");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(pinentry_.prompts(), 1);
    EXPECT_EQ(validate::check(outputDir() + "/a_assinado.pdf", "MARIA DA SILVA:12345678901").problems(), "");
    EXPECT_EQ(validate::check(outputDir() + "/c_assinado.pdf", "MARIA DA SILVA:12345678901").problems(), "");

    // Without a thumbprint two certificates are ready here: refused before
    // any file is signed. With one, every file signed: exit 0.
    r = run({"--assinar", a, c});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("ERRO: há 2 certificado(s)", 0), 0u) << r.out;
    r = run({"--assinar", a, c, thumbprint(joao_.der)});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // The names of the first run are taken by now, so the second signatures go to "(2)" files and
    // the earlier ones are not overwritten.
    EXPECT_EQ(r.out, "Certificado: João Teste (LocalMachine)\n[1/2] a.pdf → " + outputDir() +
                         "/a_assinado (2).pdf\n[2/2] c.PDF → " + outputDir() +
                         "/c_assinado (2).pdf\n2 de 2 arquivo(s) assinado(s); 0 com erro.\n");
    // One prompt for the first batch, none for the refused run and one for the last batch.
    EXPECT_EQ(pinentry_.prompts(), 2);
}

TEST_F(CliStores, FailuresAfterTheSignerWasMade) {
    const std::string pdf = cli.tmp.write("doc.pdf", onePagePDF());
    // This certificate is on the token, which is found through SOFTHSM2_CONF. That keeps it
    // available in the cases below that remove or replace HOME, where the user database cannot be
    // found.
    const std::string tp = thumbprint(joao_.der);
    const std::string who = "Certificado: João Teste (LocalMachine)\n";

    // The wrong PIN is refused after a single prompt: the host does not ask again by itself. The
    // reset afterwards is needed for the later runs, which have to get the right PIN.
    pinentry_.answerPin("0000");
    ProcessResult r = run({"--assinar", pdf, tp});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, who + "ERRO ao assinar: O token não liberou a chave privada deste certificado: PIN incorreto\n");
    EXPECT_EQ(pinentry_.prompts(), 1);
    pinentry_.reset();

    const std::string damaged = cli.tmp.write("quebrado.pdf", "%PDF-1.7\nnada aqui\n");
    r = run({"--assinar", damaged, tp});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind(who + "ERRO ao assinar: ", 0), 0u) << r.out;
    // The damaged PDF is refused after the certificate is named but before the PIN is asked, so
    // the user does not type it for nothing.
    EXPECT_EQ(pinentry_.prompts(), 0);

    // No home: the token still signs, then no output folder can be named.
    r = run({"--assinar", pdf, tp}, {{"HOME", std::nullopt}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind(who + "ERRO ao localizar a pasta de saída: ", 0), 0u) << r.out;

    // A home whose Downloads is a file: nothing can be saved.
    test::TempDir other;
    // With a plain file in its place, the Downloads folder cannot be made, and the failure shows
    // up only at the saving step, after the signature is done.
    other.write("Downloads", "arquivo");
    r = run({"--assinar", pdf, tp}, {{"HOME", other.path()}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, who + "ERRO ao salvar: mkdir " + other.path() + "/Downloads: Not a directory\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fileExists(outputDir() + "/doc_assinado.pdf"));
    EXPECT_FALSE(fileExists(outputDir() + "/quebrado_assinado.pdf"));
}

}  // namespace
}  // namespace tavrin
