// "sign_pdf_a1" through the host binary, as the extension sends it: the
// answers, the saved files judged by qpdf, pdfsig and openssl, the order of
// the checks, and the output folder's failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/base64.h"
#include "host/json.h"
#include "host/sign_docs.h"
#include "pdfcore/objects.h"
#include "pdfcore/sign.h"
#include "pdfcore/wintext.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/validators.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using signtest::Layout;

// What one request carries. Each member is optional so that a member left out of the request can
// be told from one sent empty, which the checks test needs: "no PFX" and "empty PFX" are separate
// cases. The base64 members hold text exactly as it goes out, so a case can send damaged base64 on
// purpose.
struct Req {
    std::optional<std::string> pdf;  // raw base64 text
    std::optional<std::string> pfx;  // raw base64 text
    std::optional<std::string> password;
    std::optional<std::string> name;
    std::optional<pdf::Placement> placement;
};

// Builds the request body with the host's own JSON writer, adding only the members that are set.
// json::write returns a value on failure, hence the EXPECT_FALSE; a text the writer refuses shows
// up here, not as a puzzling answer later.
std::string requestText(const Req& r) {
    json::Object o{{"operation", "sign_pdf_a1"}};
    if (r.pdf) o.emplace_back("pdf_base64", *r.pdf);
    if (r.pfx) o.emplace_back("pfx_base64", *r.pfx);
    if (r.password) o.emplace_back("password", *r.password);
    if (r.name) o.emplace_back("pdf_name", *r.name);
    if (r.placement) {
        const pdf::Placement& p = *r.placement;
        o.emplace_back("placement", json::Object{{"page", p.Page}, {"x", p.X}, {"y", p.Y}, {"w", p.W}, {"h", p.H}});
    }
    std::string text;
    EXPECT_FALSE(json::write(text, o).has_value());
    return text;
}

// The exact bytes of a refusal. Tests compare whole answers, so the member order and the absence
// of spaces are part of what is checked. The text goes through writeString so that quotes or
// backslashes in it are escaped as in any JSON string.
std::string failure(const std::string& error) {
    std::string text = "{\"error\":";
    json::writeString(text, error);
    return text + ",\"ok\":false}";
}

// The exact bytes of a successful answer, with output_path formed from the folder, a slash and the
// name. For folder "/h/D" and name "a.pdf" the path is "/h/D/a.pdf".
std::string success(const std::string& folder, const std::string& name) {
    std::string text = "{\"file_name\":";
    json::writeString(text, name);
    text += ",\"ok\":true,\"output_directory\":";
    json::writeString(text, folder);
    text += ",\"output_path\":";
    json::writeString(text, folder + "/" + name);
    return text + "}";
}

// The permission bits of a file or folder without its type bits. The struct starts zeroed, so a
// path that cannot be read with stat should give 0, which matches none of the expected modes and
// fails the comparison.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Gives each test its own temporary tree with a home, a configuration and a data folder, and
// points the host at it through the environment. SetUp creates the home folder but no Downloads
// below it, so a Downloads folder found after a run was made by the host, and its absence shows
// that nothing was saved.
class SignA1Binary : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home());
        fs::create_directories(dir.file("config"));
    }

    // Sends all the requests to a single host process, as consecutive frames on its input, and
    // returns the answers in order, so answers[i] belongs to reqs[i]. Files saved for an earlier
    // request are therefore already there when a later one is handled.
    std::vector<std::string> run(const std::vector<Req>& reqs,
                                 std::map<std::string, std::optional<std::string>> env = {}) {
        test::ProcessOptions o;
        o.env = {{"HOME", home()},
                 {"XDG_CONFIG_HOME", dir.file("config")},
                 {"LOCALAPPDATA", dir.file("data")},
                 {"TZ", "UTC0"}};
        // Applied after the defaults so that the caller's value wins; the output folder test
        // passes HOME without a value this way.
        for (auto& [k, v] : env) o.env[k] = v;
        for (const Req& r : reqs) o.input += test::frame(requestText(r));
        const test::ProcessResult p = test::runProcess(TAVRIN_HOST_BINARY, o);
        // The exit code must be 0 even when requests are refused: a refusal is an ordinary answer
        // and must not end the host with an error.
        EXPECT_EQ(p.exitCode, 0) << p.err;
        return test::splitFrames(p.out);
    }

    std::string home() const { return dir.file("home"); }
    std::string outputFolder() const { return home() + "/Downloads/TavrinSign"; }
    std::string logText() const { return test::readFile(dir.file("data/TavrinSign/host.log")); }

    static std::string b64(const std::string& bytes) { return base64Encode(bytes); }

    test::TempDir dir;
};

// The stamp draws each line as a hexadecimal WinAnsi string.
std::string drawn(const std::string& utf8Line) {
    std::string hex;
    // The conversion has to come before the hexadecimal step: the "·" of the last stamp line is
    // the two bytes C2 B7 in UTF-8 but the single byte B7 in WinAnsi, so the UTF-8 bytes would
    // never match the drawn line.
    pdf::writeHexString(hex, pdf::toWinAnsi(utf8Line));
    return hex;
}

// Two keys, three layouts, and a stamp or none give twelve documents, all signed in one run. The
// expected names depend on the order of the requests, because a name already taken in the folder
// gets a number.
TEST_F(SignA1Binary, EveryKeyPlacementAndLayoutSignsValidFilesUnderSafeNames) {
    const auto& pki = validate::signers();
    struct Signed {
        Req req;
        std::string savedAs;
        const char* cn;
        bool visible;
        Layout layout;
    };
    std::vector<Signed> cases;
    // RSA and ECDSA, visible and invisible, over the three cross-reference
    // layouts; the first four also walk through the naming rules.
    const char* names[] = {"C:\\pasta\\Contrato.PDF", "Contrato.pdf", "/tmp/Contrato.pdf", nullptr};
    // The first three names lose their Windows or Unix folders and their extension, whatever its
    // case, and all become "Contrato"; the second and third then get " (2)" and " (3)". The null
    // entry sends no name at all, which gives "documento".
    const char* savedNames[] = {"Contrato_assinado.pdf", "Contrato_assinado (2).pdf", "Contrato_assinado (3).pdf",
                                "documento_assinado.pdf"};
    for (const bool ec : {false, true}) {
        for (const Layout layout : signtest::kLayouts) {
            for (const bool visible : {true, false}) {
                const std::size_t i = cases.size();
                const std::string own = strprintf("%s %s %s", ec ? "ec" : "rsa", signtest::layoutName(layout),
                                                  visible ? "visible" : "invisible");
                Signed c{{b64(signtest::document(layout)), b64(ec ? pki.ecPFX : pki.rsaPFX), validate::kPFXPassword,
                          std::nullopt, std::nullopt},
                         i < 4 ? savedNames[i] : own + "_assinado.pdf",
                         ec ? validate::kECSignerCN : validate::kRSASignerCN,
                         visible,
                         layout};
                // For the fourth case names[i] is null and the name stays unset, so requestText
                // leaves the member out.
                if (i >= 4) c.req.name = own + ".pdf";
                else if (names[i]) c.req.name = names[i];
                if (visible) c.req.placement = signtest::stampPlacement();
                cases.push_back(std::move(c));
            }
        }
    }
    std::vector<Req> reqs;
    for (const Signed& c : cases) reqs.push_back(c.req);
    // The host process inherits this mask, and the modes checked below rest on it: 0666 without
    // 022 is 0644 for files, 0777 without 022 is 0755 for folders. The old mask is put back for
    // the tests that follow.
    const mode_t oldMask = umask(022);
    const std::vector<std::string> answers = run(reqs);
    umask(oldMask);

    const std::string folder = outputFolder();
    ASSERT_EQ(answers.size(), cases.size());
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t i = 0; i < cases.size(); i++) {
        const Signed& c = cases[i];
        SCOPED_TRACE(c.savedAs);
        // "output_path" is "output_directory" and "file_name" joined.
        EXPECT_EQ(answers[i], success(folder, c.savedAs));
        const std::string path = folder + "/" + c.savedAs;
        EXPECT_EQ(modeOf(path), 0644u);
        // The saved file is the document as sent with the update after it.
        const std::string bytes = test::readFile(path);
        EXPECT_TRUE(bytes.starts_with(signtest::document(c.layout)));
        for (const std::string line : {"ASSINADO DIGITALMENTE", "Emitido por: AC Raiz de Teste",
                                       "Assinatura digital · Tavrin Sign"}) {
            // Compares two truths, so it checks both directions: a visible signature must draw
            // every line, and an invisible one must draw none.
            EXPECT_EQ(bytes.find(drawn(line)) != std::string::npos, c.visible) << line;
        }
        files.emplace_back(path, c.cn);
    }
    EXPECT_EQ(modeOf(folder), 0755u);
    EXPECT_EQ(modeOf(home() + "/Downloads"), 0755u);
    for (const validate::Verdict& v : validate::checkAll(files)) EXPECT_EQ(v.problems(), "") << v.path;

    const std::string log = logText();
    // One log line per request, and below, neither the password nor the start of the PFX may
    // appear in the log. Forty base64 characters cover the first 30 bytes of the file.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(cases.size())) << log;
    EXPECT_NE(log.find("sign_pdf_a1: ok em"), std::string::npos) << log;
    EXPECT_EQ(log.find(validate::kPFXPassword), std::string::npos);
    EXPECT_EQ(log.find(reqs[0].pfx->substr(0, 40)), std::string::npos);
}

// Many cases carry two faults at once, so the text that comes back tells which check ran first.
// All of them go through one host process, which must keep answering after each refusal.
TEST_F(SignA1Binary, ChecksComeInOrderAndFailuresWriteNothing) {
    const auto& pki = validate::signers();
    const std::string pdf = b64(signtest::document(Layout::Classic));
    const std::string pfx = b64(pki.rsaPFX);
    const std::string pw = validate::kPFXPassword;
    const std::string garbagePFX = "@@@@";

    testpki::CertOptions old;
    old.subject = {{"CN", "Certificado Vencido"}};
    old.notBefore = testpki::fromUnix(1577836800);  // 2020-01-01 00:00 UTC
    old.notAfter = testpki::fromUnix(1609459199);   // 2020-12-31 23:59:59 UTC
    const std::string expired = b64(testpki::makePFX(testpki::issue(pki.ca, old), {pki.ca}, pw));
    const std::string certified = b64(pdf::fixture::certifiedDocument("DocMDP", "/P 1"));
    const std::string notAPDF = "isto não é um PDF";
    // The expected text is taken from the PDF reader itself, so the test checks that the host
    // passes the reader's message on unchanged, whatever its wording.
    const auto notAPDFText = pdf::Prepare(notAPDF, pdf::PrepareOptions{});
    ASSERT_FALSE(notAPDFText.ok());

    struct Case {
        const char* what;
        Req req;
        std::string error;  // exact, or a prefix when it ends with ": "
    };
    // Together the cases fix this order: the PDF is decoded from base64, then the PFX, then the
    // PDF's content is read, then the password is tried, and the certificate's expiry comes after
    // the PDF's content. Thus an unreadable PDF with a damaged PFX reports the PFX, but with an
    // expired certificate it reports the PDF. The size limit is met from both sides: 5242880 bytes
    // (5 × 1024 × 1024) get as far as being opened, one more is refused.
    const std::vector<Case> cases = {
        {"damaged PDF and damaged PFX", {"%%%", garbagePFX, pw, {}, {}}, "O PDF chegou corrompido ao Host."},
        {"no PDF and damaged PFX", {std::nullopt, garbagePFX, pw, {}, {}}, "Nenhum PDF foi enviado ao Host."},
        {"unreadable PDF and damaged PFX", {b64(notAPDF), garbagePFX, pw, {}, {}},
         "O arquivo PFX/P12 chegou corrompido ao Host."},
        {"empty PFX", {pdf, "", pw, {}, {}}, "O arquivo PFX/P12 chegou corrompido ao Host."},
        {"no PFX", {pdf, std::nullopt, pw, {}, {}}, "O arquivo PFX/P12 chegou corrompido ao Host."},
        {"PFX lacking its final =", {pdf, "QUJD" + std::string("QQ"), pw, {}, {}},
         "O arquivo PFX/P12 chegou corrompido ao Host."},
        {"PFX one byte above 5 MB", {pdf, b64(std::string(5242881, '\x30')), pw, {}, {}},
         "Arquivo PFX/P12 acima de 5 MB."},
        {"PFX of exactly 5 MB is read", {pdf, b64(std::string(5242880, '\x30')), pw, {}, {}},
         "Não foi possível abrir o arquivo PFX/P12: "},
        {"wrong password", {pdf, pfx, "outra senha", {}, {}}, "Senha do PFX incorreta."},
        // Refused before the password is tried.
        {"certified against changes, wrong password", {certified, pfx, "outra senha", {}, {}},
         pdf::kCertifiedDocumentText},
        {"no password", {pdf, pfx, std::nullopt, {}, {}}, "Senha do PFX incorreta."},
        {"password with U+0000", {pdf, pfx, std::string("senha\0", 6), {}, {}},
         "A senha do PFX contém caracteres inválidos."},
        {"expired certificate", {pdf, expired, pw, {}, {}}, "O certificado venceu em 31/12/2020."},
        {"unreadable PDF", {b64(notAPDF), pfx, pw, {}, {}}, notAPDFText.error().text()},
        {"unreadable PDF, expired certificate", {b64(notAPDF), expired, pw, {}, {}}, notAPDFText.error().text()},
        {"stamp on a page that does not exist", {pdf, pfx, pw, {}, pdf::Placement{1, 0.1, 0.1, 0.3, 0.1}}, ""},
    };
    std::vector<Req> reqs;
    for (const Case& c : cases) reqs.push_back(c.req);
    const std::vector<std::string> answers = run(reqs);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        const std::string& e = cases[i].error;
        if (e.empty() || e.ends_with(": ")) {
            // The detail after the prefix is the library's or the reader's.
            std::string head = failure(e);
            // Cuts the closing part off the expected answer to leave a prefix. With an empty text,
            // {"error":"","ok":false} becomes {"error":" and the size check below then demands
            // that some message follows it.
            head.erase(head.find("\",\"ok\":false}"));
            EXPECT_TRUE(answers[i].starts_with(head)) << answers[i];
            EXPECT_GT(answers[i].size(), failure(e).size()) << answers[i];
        } else {
            EXPECT_EQ(answers[i], failure(e));
        }
    }
    // No refused request may create even the Downloads folder, so the host must not prepare the
    // output folder before it has something to save.
    EXPECT_FALSE(fs::exists(home() + "/Downloads"));
    EXPECT_EQ(logText().find(pw), std::string::npos);
}

TEST_F(SignA1Binary, OutputFolderFailures) {
    const auto& pki = validate::signers();
    const Req req{b64(signtest::document(Layout::Classic)), b64(pki.rsaPFX), validate::kPFXPassword, "a.pdf",
                  std::nullopt};

    // Downloads set by the user's folder settings, below a plain file.
    test::writeFile(dir.file("blocker"), "x");
    // A folder below a plain file cannot be created by any user, root included, so this failure
    // does not depend on who runs the tests.
    test::writeFile(dir.file("config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"" + dir.file("blocker") + "/Downloads\"\n");
    std::vector<std::string> answers = run({req});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].starts_with("{\"error\":\"Não foi possível salvar o PDF assinado: ")) << answers[0];
    EXPECT_EQ(test::readFile(dir.file("blocker")), "x");

    // Neither folder settings nor a home folder.
    fs::remove(dir.file("config/user-dirs.dirs"));
    // With no settings and no HOME the folder cannot even be determined, which has its own text,
    // different from the one for a failed save.
    answers = run({req}, {{"HOME", std::nullopt}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].starts_with("{\"error\":\"Não foi possível localizar a pasta Downloads: ")) << answers[0];

    // The folder settings are followed when they name a usable folder.
    test::writeFile(dir.file("config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
    answers = run({req});
    // The $HOME in the setting must be expanded, and the default Downloads folder must not appear
    // beside the chosen one.
    EXPECT_EQ(answers, std::vector<std::string>{success(home() + "/Baixados/TavrinSign", "a_assinado.pdf")});
    EXPECT_FALSE(fs::exists(home() + "/Downloads"));
}

TEST_F(SignA1Binary, FoldersWithoutWritePermissionLeaveNothingBehind) {
    const auto& pki = validate::signers();
    const Req req{b64(signtest::document(Layout::Classic)), b64(pki.rsaPFX), validate::kPFXPassword, "a.pdf",
                  std::nullopt};
    // The host runs as an ordinary user: as root, it drops to "nobody" and
    // the folders stay root's; otherwise the folders lose their write bit.
    const bool root = geteuid() == 0;
    if (root) {
        test::ProcessOptions probe;
        probe.args = {"--reuid=65534", "--regid=65534", "--clear-groups", TAVRIN_HOST_BINARY, "--version"};
        // A trial run with --version shows whether setpriv is there and whether uid 65534 can
        // reach and execute the binary; if not, the test is skipped, since root would pass over
        // the permission bits.
        if (test::runProcess("/usr/bin/setpriv", probe).exitCode != 0) {
            GTEST_SKIP() << "the host binary cannot run as user nobody here";
        }
    }
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    // The host may run under another uid here, so it needs to pass through the temporary folder
    // and the home (0755) and to write in the data folder (0777). That leaves the blocked folder
    // as the obstacle to saving.
    fs::permissions(dir.path(), readOnly | fs::perms::owner_write);
    fs::create_directories(dir.file("data"));
    fs::permissions(dir.file("data"), fs::perms::all);
    fs::permissions(home(), readOnly | fs::perms::owner_write);

    for (const std::string& blocked : {home() + "/Downloads", outputFolder()}) {
        SCOPED_TRACE(blocked);
        fs::create_directories(blocked);
        // Taken away only after the folder exists, as mode 0555: it can be listed and entered, but
        // nothing can be created in it.
        fs::permissions(blocked, readOnly);
        test::ProcessOptions o;
        o.env = {{"HOME", home()}, {"XDG_CONFIG_HOME", dir.file("config")}, {"LOCALAPPDATA", dir.file("data")}};
        o.input = test::frame(requestText(req));
        std::string program = TAVRIN_HOST_BINARY;
        if (root) {
            // The host's path must go into the arguments before program is replaced, because
            // setpriv runs the command that follows its options. The frames still reach the host
            // through the inherited input and output.
            o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
            program = "/usr/bin/setpriv";
        }
        const test::ProcessResult p = test::runProcess(program, o);
        const std::vector<std::string> answers = test::splitFrames(p.out);
        ASSERT_EQ(answers.size(), 1u) << p.err;
        EXPECT_TRUE(answers[0].starts_with("{\"error\":\"Não foi possível salvar o PDF assinado: ")) << answers[0];
        // The system's own reason must be part of the answer, which shows that the save failed for
        // lack of permission and not for some other cause.
        EXPECT_NE(answers[0].find("Permission denied"), std::string::npos) << answers[0];
        // Neither a subfolder nor a partly written file may remain in the blocked folder.
        EXPECT_TRUE(fs::is_empty(blocked));
        // Gives the owner full rights again, without which an ordinary user could not create
        // TavrinSign inside Downloads in the second round.
        fs::permissions(blocked, fs::perms::owner_all);
    }
}

}  // namespace
}  // namespace tavrin
