// "list_windows_certs" and "sign_pdf_windows" through the host binary, with a
// throw-away token, a user database and a scripted PIN dialog.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "host/base64.h"
#include "certs/certparse.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/tokens.h"
#include "support/validators.h"

namespace tavrin {
namespace {

using testtokens::EmptyHome;
using testtokens::ScopedEnv;
using testtokens::ScriptedPinentry;
using testtokens::SoftHsmToken;
using testtokens::TokenEntry;

// The sample is found through the source folder compiled into the test, so the working directory
// does not matter.
std::string pdfBase64() { return base64Encode(test::readFile(TAVRIN_SOURCE_DIR "/samples/contrato.pdf")); }

// A thumbprint as a user might paste it: lower case, pairs joined by colons.
std::string pasted(const std::string& tp) {
    std::string out;
    for (std::size_t i = 0; i < tp.size(); i++) {
        // A colon goes before each pair except the first, so "00AB" becomes "00:ab".
        if (i > 0 && i % 2 == 0) out += ':';
        // The cast is needed because tolower is undefined for negative values, which a plain char
        // can hold.
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(tp[i])));
    }
    return out;
}

class StoreOperations : public ::testing::Test {
protected:
    StoreOperations()
        : data_("LOCALAPPDATA", work_.file("data")), config_("XDG_CONFIG_HOME", work_.file("config")) {
        std::filesystem::create_directories(work_.file("config"));
        // The host finds the download folder through this file, so signed documents land in the
        // temporary folder and not in the user's own.
        test::writeFile(work_.file("config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"" + work_.file("Downloads") + "\"\n");
    }

    // All messages of one call go to a single host process, and the answers come back in the same
    // order. Each call starts a new process, so a PIN given in one call does not carry over to the
    // next. Exit code 0 is expected even when an operation is refused.
    std::vector<std::string> ask(const std::vector<std::string>& messages) {
        test::ProcessOptions opts;
        for (const std::string& m : messages) opts.input += test::frame(m);
        const test::ProcessResult r = test::runProcess(TAVRIN_HOST_BINARY, opts);
        EXPECT_EQ(r.exitCode, 0);
        return test::splitFrames(r.out);
    }

    // Must be declared before the two variables below, whose initialisers use its paths. Members
    // are destroyed in reverse order, so the folder goes last.
    test::TempDir work_;
    ScopedEnv data_, config_;
    EmptyHome home_;
    ScriptedPinentry pinentry_;
};

TEST_F(StoreOperations, ListsEveryStoreEvenWithoutCertificates) {
    SoftHsmToken emptyToken;
    ScopedEnv user("USERNAME", "maria"), domain("USERDOMAIN", "EMPRESA");
    const std::vector<std::string> answers = ask({R"({"operation":"list_windows_certs"})"});
    ASSERT_EQ(answers.size(), 1u);
    // A home without a user database: no certificates there, and nothing
    // under "error" for the page to show.
    EXPECT_EQ(answers[0], R"({"certificates":[],"host_version":"2.0.1","ok":true,"stores":[)"
                          R"({"store":"CurrentUser","enumerated":0},{"store":"LocalMachine","enumerated":0}],)"
                          R"("windows_user":"EMPRESA\\maria"})");
    EXPECT_EQ(pinentry_.prompts(), 0);
}

TEST_F(StoreOperations, SignsWithATokenCertificateChosenByThumbprint) {
    const auto& pki = validate::signers();
    SoftHsmToken token{"Token de Teste", "1234"};
    token.add(TokenEntry{&pki.rsa, "01"});
    // The listing must show this form exactly, while the signing request sends it in lower case
    // with colons. The host has to accept both as the same certificate.
    const std::string tp = thumbprint(pki.rsa.der);

    const std::string list = ask({R"({"operation":"list_windows_certs"})"}).at(0);
    EXPECT_NE(list.find(R"("store":"LocalMachine","thumbprint":")" + tp + R"(","subject":")"), std::string::npos) << list;
    EXPECT_NE(list.find(R"("has_private_key":true)"), std::string::npos) << list;
    EXPECT_EQ(pinentry_.prompts(), 0);  // listing never asks for the PIN

    pinentry_.answerPin("1234");
    const std::string pdf = pdfBase64();
    // Both requests reach one process. The second names a certificate that is not there and must
    // fail without a dialog, which is why one prompt is expected for the two.
    const std::vector<std::string> answers = ask({
        R"({"operation":"sign_pdf_windows","pdf_base64":")" + pdf + R"(","pdf_name":"Contrato.PDF","store":"LocalMachine","thumbprint":")" +
            pasted(tp) + R"(","placement":{"page":0,"x":0.5,"y":0.8,"w":0.4,"h":0.1}})",
        R"({"operation":"sign_pdf_windows","pdf_base64":")" + pdf + R"(","store":"LocalMachine","thumbprint":"00112233"})",
    });
    ASSERT_EQ(answers.size(), 2u);
    const std::string saved = work_.file("Downloads") + "/TavrinSign/Contrato_assinado.pdf";
    EXPECT_NE(answers[0].find(R"("output_path":")" + saved + "\""), std::string::npos) << answers[0];
    EXPECT_EQ(pinentry_.prompts(), 1);
    EXPECT_EQ(validate::check(saved, validate::kRSASignerCN).problems(), "");
    // rfind with position 0 looks only at the start, so this checks how the answer begins and
    // leaves the rest of the message free.
    EXPECT_EQ(answers[1].rfind(R"({"error":"O certificado selecionado não está mais)", 0), 0u) << answers[1];
}

TEST_F(StoreOperations, EcdsaKeysSignAndPinFailuresReachTheUser) {
    const auto& pki = validate::signers();
    SoftHsmToken token{"Token de Teste", "1234"};
    token.add(TokenEntry{&pki.ec, "02"});
    // No placement is sent, and the request must succeed without one. The same text is used three
    // times, so only the scripted answer of the dialog differs.
    const std::string request = R"({"operation":"sign_pdf_windows","pdf_base64":")" + pdfBase64() +
                                R"(","pdf_name":"ec.pdf","store":"LocalMachine","thumbprint":")" +
                                thumbprint(pki.ec.der) + R"("})";

    pinentry_.answerPin("1234");
    std::string answer = ask({request}).at(0);
    const std::string saved = work_.file("Downloads") + "/TavrinSign/ec_assinado.pdf";
    EXPECT_NE(answer.find(R"("output_path":")" + saved + "\""), std::string::npos) << answer;
    EXPECT_EQ(validate::check(saved, validate::kECSignerCN).problems(), "");

    pinentry_.answerPin("9999");
    answer = ask({request}).at(0);
    EXPECT_NE(answer.find("PIN incorreto"), std::string::npos) << answer;
    EXPECT_EQ(answer.find(R"("ok":true)"), std::string::npos) << answer;

    pinentry_.cancel();
    answer = ask({request}).at(0);
    EXPECT_NE(answer.find("operação cancelada pelo usuário"), std::string::npos) << answer;
    // The first save took the plain name, so a file left by either failed attempt would have this
    // one.
    EXPECT_FALSE(std::filesystem::exists(work_.file("Downloads") + "/TavrinSign/ec_assinado (2).pdf"));
}

TEST_F(StoreOperations, ChecksComeInOrder) {
    const std::string pdf = pdfBase64();
    // Most requests have more than one fault, so the answer shows which check comes first. The
    // first lacks both document and certificate and must complain about the document; the last has
    // an unknown store and no thumbprint and must complain about the certificate.
    const std::vector<std::string> answers = ask({
        R"({"operation":"sign_pdf_windows","store":"LocalMachine"})",
        R"({"operation":"sign_pdf_windows","pdf_base64":"%%%","thumbprint":""})",
        R"({"operation":"sign_pdf_windows","pdf_base64":")" + pdf + R"(","store":"LocalMachine","thumbprint":""})",
        R"({"operation":"sign_pdf_windows","pdf_base64":")" + pdf + R"(","store":"Qualquer"})",
    });
    const std::vector<std::string> expected = {
        R"({"error":"Nenhum PDF foi enviado ao Host.","ok":false})",
        R"({"error":"O PDF chegou corrompido ao Host.","ok":false})",
        R"({"error":"Nenhum certificado foi selecionado.","ok":false})",
        R"({"error":"Nenhum certificado foi selecionado.","ok":false})",
    };
    // Comparing the whole lists also checks that each request got one answer, in order.
    EXPECT_EQ(answers, expected);
}

}  // namespace
}  // namespace tavrin
