// The Windows host under Wine with a certificate in the user's store: the
// listing, signing with its CryptoAPI key into a Downloads folder with a
// non-ASCII name, and the PFX path that Wine cannot take.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "host/base64.h"
#include "support/frames.h"
#include "support/validators.h"
#include "wine/wine_host.h"

namespace tavrin::winetest {
namespace {

using test::frame;
using test::splitFrames;

// Returns bare file names, not paths, in byte order, because directory_iterator gives no order of
// its own. The error_code overload turns a folder that is missing or can't be opened into an empty
// list instead of an exception, so a comparison against expected names fails as an ordinary
// expectation.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WineStore, ListsThePlantedCertificateWithItsKey) {
    Wine& wine = Wine::get();
    const std::string thumb = wine.planted();
    const ProcessResult r = wine.host({}, frame(R"({"operation":"list_windows_certs"})"));
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> answers = splitFrames(r.out);
    ASSERT_EQ(answers.size(), 1u) << r.err;
    // The expected text stops right after the opening quote of not_after, leaving the expiry date
    // unchecked, since it depends on the certificate in use.
    const std::string expectedCert = std::string(R"({"store":"CurrentUser","thumbprint":")") + thumb +
                                     R"(","subject":")" + validate::kRSASignerCN +
                                     R"(","issuer":"AC Raiz de Teste","not_after":")";
    // Including the opening bracket of the array pins the planted certificate as the first entry,
    // not just one somewhere in the list.
    EXPECT_NE(answers[0].find(R"("certificates":[)" + expectedCert), std::string::npos) << answers[0];
    // This picks up at the quote that closes the date and runs to the bracket that ends the array,
    // so the last entry must carry these flags.
    EXPECT_NE(answers[0].find(R"(","is_icp":false,"has_private_key":true,"expired":false,"supported":true}])"),
              std::string::npos)
        << answers[0];
    // The CurrentUser count must be exactly 1, while the text breaks off after the LocalMachine
    // name because that store's result isn't pinned here.
    EXPECT_NE(answers[0].find(R"("stores":[{"store":"CurrentUser","enumerated":1},{"store":"LocalMachine",)"),
              std::string::npos)
        << answers[0];
    EXPECT_EQ(jsonString(answers[0], "windows_user"), wine.windowsUser());
    EXPECT_EQ(jsonString(answers[0], "host_version"), "2.0.1");
}

TEST(WineStore, SignsWithThePlantedKeyIntoANonAsciiFolder) {
    Wine& wine = Wine::get();
    const std::string thumb = wine.planted();
    const Wine::Folder out = wine.output();
    // The pdf_name is a full Windows path with a folder. The answers must keep only its last part:
    // C:\Documentos\Contrato ação.pdf becomes Contrato ação_assinado.pdf.
    const std::string sign =
        request({{"operation", quoted("sign_pdf_windows")},
                 {"pdf_base64", quoted(base64File(TAVRIN_SOURCE_DIR "/samples/contrato.pdf"))},
                 {"pdf_name", quoted("C:\\Documentos\\Contrato ação.pdf")},
                 {"store", quoted("CurrentUser")},
                 {"thumbprint", quoted(thumb)},
                 {"placement", R"({"page":0,"x":0.55,"y":0.8,"w":0.4,"h":0.12})"}});
    // The second copy never overwrites the first.
    const ProcessResult r = wine.host({}, frame(sign) + frame(sign));
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> answers = splitFrames(r.out);
    // A fatal check, because the loop below indexes answers once per expected name.
    ASSERT_EQ(answers.size(), 2u) << r.err;
    const std::vector<std::string> names = {"Contrato ação_assinado.pdf", "Contrato ação_assinado (2).pdf"};
    for (std::size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        // The whole answer is compared, so a changed key order or an additional field fails as
        // well as a wrong path.
        EXPECT_EQ(answers[i], R"({"file_name":)" + quoted(names[i]) + R"(,"ok":true,"output_directory":)" +
                                  quoted(out.win) + R"(,"output_path":)" + quoted(out.win + "\\" + names[i]) + "}");
        // The host answers with a Windows path, but the validator runs outside Wine and needs the
        // Linux one. Going through the reported path also proves that the file is where the answer
        // says.
        const std::string path = wine.linuxPath(out.win + "\\" + names[i]);
        EXPECT_EQ(validate::check(path, validate::kRSASignerCN).problems(), "");
    }
    // names[1] comes first because the two names part after "_assinado", where the space of " (2)"
    // (0x20) sorts before the dot of ".pdf" (0x2E). Equality also rules out any leftover temporary
    // file in the folder.
    EXPECT_EQ(filesIn(out.onDisk), (std::vector<std::string>{names[1], names[0]}));
}

// One session, three documents: the planted CryptoAPI key is acquired for
// the first and kept for the others; closed, the session signs no more.
TEST(WineSession, SignsThreeDocumentsInOneSessionWithThePlantedKey) {
    Wine& wine = Wine::get();
    const std::string thumb = wine.planted();
    const Wine::Folder out = wine.output();
    // The other tests hand over all their input at once. Here the host has to stay running between
    // requests, because the later ones carry the session id taken from the first answer.
    std::unique_ptr<test::FramedProcess> host = wine.converse(TAVRIN_WINDOWS_HOST);
    const std::string opened = host->ask(request({{"operation", quoted("signing_session_open")},
                                                  {"store", quoted("CurrentUser")},
                                                  {"thumbprint", quoted(thumb)}}));
    const std::optional<std::string> id = jsonString(opened, "session");
    // Must stop the test on failure, since the sign lambda and the close request dereference id.
    ASSERT_TRUE(id.has_value()) << opened;
    EXPECT_NE(opened.find(R"("certificate":{"store":"CurrentUser","thumbprint":")" + thumb), std::string::npos)
        << opened;

    const std::string contract = quoted(base64File(TAVRIN_SOURCE_DIR "/samples/contrato.pdf"));
    // Everything but the name stays the same between calls, so the lambda serves both the three
    // successful signatures and the attempt after closing.
    const auto sign = [&](const std::string& name) {
        return host->ask(request({{"operation", quoted("sign_pdf_session")},
                                  {"session", quoted(*id)},
                                  {"pdf_base64", contract},
                                  {"pdf_name", quoted(name)},
                                  {"placement", R"({"page":0,"x":0.1,"y":0.8,"w":0.4,"h":0.12})"}}));
    };
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "Sessão " + std::to_string(i) + "_assinado.pdf";
        SCOPED_TRACE(name);
        // For i = 1 the request names "Sessão 1.pdf" and the answer must name "Sessão
        // 1_assinado.pdf". Distinct names keep the " (2)" suffix out of this test.
        EXPECT_EQ(sign("Sessão " + std::to_string(i) + ".pdf"),
                  R"({"file_name":)" + quoted(name) + R"(,"ok":true,"output_directory":)" + quoted(out.win) +
                      R"(,"output_path":)" + quoted(out.win + "\\" + name) + "}");
        EXPECT_EQ(validate::check(wine.linuxPath(out.win + "\\" + name), validate::kRSASignerCN).problems(), "");
    }
    EXPECT_EQ(host->ask(request({{"operation", quoted("signing_session_close")}, {"session", quoted(*id)}})),
              R"({"ok":true})");
    // Reuses the closed id in the same running process, so the refusal comes from the session's
    // state and not from a restarted host.
    EXPECT_EQ(sign("Depois.pdf"),
              R"({"error":"A sessão de assinatura já foi encerrada. Abra uma nova sessão.","ok":false})");
    // The refused request is an answer like the others: the host still ends with exit code 0.
    EXPECT_EQ(host->finish(), 0);
}

// Wine's PFXImportCertStore refuses the host's flags (no persisted key, CNG
// provider), a wrong password and an EC key alike, without setting the
// thread's last error, so the code reported is a stale one:
// ERROR_SXS_KEY_NOT_FOUND left by Wine's loader at start-up, then
// ERROR_MR_MID_NOT_FOUND left by FormatMessageW finding no text for it.
TEST(WinePfx, ImportFailsUnderWineAndNothingIsSaved) {
    Wine& wine = Wine::get();
    const Wine::Folder out = wine.output();
    const validate::TestSigners& s = validate::signers();
    const std::string pdf = quoted(base64File(TAVRIN_SOURCE_DIR "/samples/contrato.pdf"));
    std::string input;
    // The order of the cases matters. All three run in one process and the first failure changes
    // the stale error code that the next two report, so moving a case means revisiting the
    // expected answers.
    for (const auto& [pfx, password] : std::vector<std::pair<std::string, std::string>>{
             {s.rsaPFX, validate::kPFXPassword}, {s.rsaPFX, "errada"}, {s.ecPFX, validate::kPFXPassword}}) {
        input += frame(request({{"operation", quoted("sign_pdf_a1")},
                                {"pdf_base64", pdf},
                                {"pdf_name", quoted("a1.pdf")},
                                {"pfx_base64", quoted(base64Encode(pfx))},
                                {"password", quoted(password)}}));
    }
    const ProcessResult r = wine.host({}, input);
    EXPECT_EQ(r.exitCode, 0);
    // The raw string needs the x delimiter because the text itself contains a parenthesis followed
    // by a quote, after 0x0000013D. The %1 and %2 are part of the expected message: its inserts
    // stay unfilled.
    const std::string stale = R"x({"error":"Não foi possível abrir o arquivo PFX/P12: Message 0x%1 not found in file %2. (0x0000013D)","ok":false})x";
    EXPECT_EQ(splitFrames(r.out),
              (std::vector<std::string>{
                  R"({"error":"Não foi possível abrir o arquivo PFX/P12: erro 0x000036B7","ok":false})", stale, stale}));
    // Checks the folder itself rather than its contents, so failed imports may not leave even an
    // empty directory behind.
    EXPECT_FALSE(std::filesystem::exists(out.onDisk));
}

}  // namespace
}  // namespace tavrin::winetest
