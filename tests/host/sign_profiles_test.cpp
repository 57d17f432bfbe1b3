// Signing in each profile: the signature dictionary's entries, openssl over
// the ranges, pdfsig and qpdf on the saved files, one document signed in
// every profile in turn, and the requests that name a profile.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "host/base64.h"
#include "host/json.h"
#include "host/sign_docs.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/validators.h"

namespace tavrin {
namespace {

using cms::SignatureProfile;
using signtest::Layout;

// "/Filter /F /SubFilter /S" as a profile writes it.
std::string entriesText(SignatureProfile profile) {
    // The tests search for this text byte for byte, so the order and spacing of the entries count.
    // It stops at the bracket because the numbers after it differ from signature to signature.
    const cms::DictionaryEntries e = cms::EntriesOf(profile);
    return "<< /Type /Sig /Filter /" + std::string(e.filter) + " /SubFilter /" + std::string(e.subFilter) +
           " /ByteRange [";
}

// Each revision adds one signature; earlier ones stay valid whatever the
// profile of the later ones. pdfsig judges the forms it knows.
TEST(SignProfiles, OneDocumentSignedInEveryProfileInTurn) {
    const auto& pki = validate::signers();
    SignerHandle rsa = signtest::pfxSigner(pki.rsaPFX, validate::kPFXPassword);
    SignerHandle ec = signtest::pfxSigner(pki.ecPFX, validate::kPFXPassword);
    // The signer pointers are borrowed from rsa and ec, which must outlive the loop. PadesB comes
    // twice, with an EC and with an RSA key, and one step signs without a stamp.
    const struct {
        SignatureProfile profile;
        cms::Signer* signer;
        bool visible;
        bool pdfsigKnows;  // Poppler reads adbe.pkcs7.detached and ETSI.CAdES.detached only
    } steps[] = {
        {SignatureProfile::Default, rsa.signer.get(), true, true},
        {SignatureProfile::PadesB, ec.signer.get(), false, true},
        {SignatureProfile::IcpAdRb, rsa.signer.get(), true, false},
        {SignatureProfile::PadesB, rsa.signer.get(), true, true},
    };
    std::string doc = signtest::document(Layout::XrefStream);
    for (const auto& s : steps) {
        auto out = signPDF(doc, s.visible ? std::optional(signtest::stampPlacement()) : std::nullopt, *s.signer,
                           signtest::nowSeconds(), s.profile);
        ASSERT_TRUE(out.ok()) << out.error().text();
        // The old bytes must stay as they are, since the ranges of the earlier signatures cover
        // them.
        ASSERT_TRUE(out->starts_with(doc));
        // The new revision's dictionary, with /M for every profile.
        const std::string added = out->substr(doc.size());
        // Only the bytes added in this step are searched. In the whole file, the fourth step's
        // PadesB text would already be found in the second step's revision, and the check would
        // prove nothing.
        const std::size_t dict = added.find(entriesText(s.profile));
        ASSERT_NE(dict, std::string::npos) << entriesText(s.profile);
        EXPECT_NE(added.find(" /M (D:", dict), std::string::npos);
        doc = std::move(*out);
    }
    test::TempDir dir;
    const std::string path = dir.file("perfis.pdf");
    test::writeFile(path, doc);

    const auto sigs = validate::extractSignatures(doc);
    ASSERT_EQ(sigs.size(), std::size(steps));
    for (std::size_t i = 0; i < sigs.size(); i++) {
        // An earlier signature covers the file only up to the end of its own revision. With four
        // signatures just i = 3 satisfies 3 + 1 == 4.
        EXPECT_EQ(sigs[i].coversWholeFile, i + 1 == sigs.size()) << i;
        const validate::ToolRun r = validate::opensslVerify(sigs[i]);
        EXPECT_EQ(r.exitCode, 0) << i << ": " << r.output;
    }
    // The fields of the verdict are judged one by one, because pdfsig cannot judge the IcpAdRb
    // signature and one step was signed by another certificate than the one named here.
    const validate::Verdict v = validate::check(path, validate::kRSASignerCN);
    EXPECT_EQ(v.qpdf.exitCode, 0) << v.qpdf.output;
    ASSERT_EQ(v.pdfsig.signatures.size(), std::size(steps)) << v.pdfsig.run.output;
    for (std::size_t i = 0; i < std::size(steps); i++) {
        if (steps[i].pdfsigKnows) {
            EXPECT_TRUE(v.pdfsig.signatures[i].valid()) << i << v.pdfsig.run.output;
        } else {
            // pdfsig still lists a signature of a form it does not know, with this text in place
            // of a verdict, so its list keeps the same indices as steps.
            EXPECT_EQ(v.pdfsig.signatures[i].validation, "Signature has not yet been verified.") << i;
        }
    }
    EXPECT_TRUE(v.pdfsig.signatures.back().totalDocument) << v.pdfsig.run.output;
}

// --- The requests, through the host binary ------------------------------------

class ProfileRequests : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir.file("home")); }

    // One frame per request; the answers in order.
    std::vector<std::string> run(const std::vector<json::Object>& requests) {
        test::ProcessOptions o;
        // Home, settings and data all point into the temporary folder, so the saved files land
        // where outputFolder looks for them; TZ fixes the time zone.
        o.env = {{"HOME", dir.file("home")},
                 {"XDG_CONFIG_HOME", dir.file("config")},
                 {"LOCALAPPDATA", dir.file("data")},
                 {"TZ", "UTC0"}};
        for (const json::Object& r : requests) {
            std::string text;
            EXPECT_FALSE(json::write(text, r).has_value());
            // The frames are joined into one input, so a single host process answers the whole
            // list.
            o.input += test::frame(text);
        }
        const test::ProcessResult p = test::runProcess(TAVRIN_HOST_BINARY, o);
        EXPECT_EQ(p.exitCode, 0) << p.err;
        return test::splitFrames(p.out);
    }

    // A sign_pdf_a1 request for the one-page document.
    static json::Object a1(const std::string& pfx, const std::string& name, const json::Value& profile) {
        json::Object o{{"operation", "sign_pdf_a1"},
                       {"pdf_base64", base64Encode(signtest::document(Layout::Classic))},
                       {"pdf_name", name},
                       {"pfx_base64", base64Encode(pfx)},
                       {"password", validate::kPFXPassword}};
        // The key is added even for a null value, so the "ausente" case sends a null profile, not
        // a request without the entry.
        o.emplace_back("signature_profile", profile);
        return o;
    }

    // The answer is compared as a whole, so the order of the keys and the lack of spaces are part
    // of what is checked; writeString adds the quotes and escapes.
    static std::string failure(const std::string& error) {
        std::string text = "{\"error\":";
        json::writeString(text, error);
        return text + ",\"ok\":false}";
    }

    std::string outputFolder() const { return dir.file("home") + "/Downloads/TavrinSign"; }

    // googletest makes a new fixture object for each test, so what one test saves cannot be seen
    // by the other's check of the output folder.
    test::TempDir dir;
};

TEST_F(ProfileRequests, UnknownNamesAndRefusedCertificatesSaveNothing) {
    const auto& pki = validate::signers();
    json::Object store{{"operation", "sign_pdf_windows"}, {"store", "CurrentUser"},
                       {"thumbprint", "00"}, {"signature_profile", "PAdES"}};
    const std::vector<std::string> answers = run({
        a1(pki.rsaPFX, "um.pdf", "cades"),
        a1(pki.rsaPFX, "dois.pdf", ""),
        // Checked before the document, the store and the key.
        store,
        a1(pki.ecPFX, "tres.pdf", "icp-ad-rt"),
    });
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], failure(cms::UnknownProfileError("cades").text()));
    EXPECT_EQ(answers[1], failure(cms::UnknownProfileError("").text()));
    EXPECT_EQ(answers[2], failure(cms::UnknownProfileError("PAdES").text()));
    // This name is known, so the answer differs from the three above: the request fails for want
    // of a timestamp.
    EXPECT_EQ(answers[3], failure(cms::MissingTimestampError(SignatureProfile::IcpAdRt).text()));
    // Not even the folder may exist: a refusal has to come before anything is prepared for saving.
    EXPECT_FALSE(std::filesystem::exists(outputFolder()));
}

TEST_F(ProfileRequests, EachProfileSavesItsForm) {
    const auto& pki = validate::signers();
    const struct {
        const char* name;
        json::Value profile;
        SignatureProfile form;
    } cases[] = {
        {"ausente.pdf", json::Value(nullptr), SignatureProfile::Default},
        {"pades.pdf", json::Value("pades-b"), SignatureProfile::PadesB},
        {"adrb.pdf", json::Value("icp-ad-rb"), SignatureProfile::IcpAdRb},
    };
    std::vector<json::Object> requests;
    for (const auto& c : cases) requests.push_back(a1(pki.rsaPFX, c.name, c.profile));
    const std::vector<std::string> answers = run(requests);
    ASSERT_EQ(answers.size(), std::size(cases));
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t i = 0; i < std::size(cases); i++) {
        EXPECT_NE(answers[i].find("\"ok\":true"), std::string::npos) << answers[i];
        // The suffix goes before the four characters of ".pdf": "pades.pdf" has 9, so the insert
        // at 5 gives "pades_assinado.pdf".
        const std::string saved = outputFolder() + "/" + std::string(cases[i].name).insert(strlen(cases[i].name) - 4, "_assinado");
        const std::string bytes = test::readFile(saved);
        EXPECT_NE(bytes.find(entriesText(cases[i].form)), std::string::npos) << cases[i].name;
        const auto sigs = validate::extractSignatures(bytes);
        ASSERT_EQ(sigs.size(), 1u);
        const validate::ToolRun r = validate::opensslVerify(sigs[0]);
        EXPECT_EQ(r.exitCode, 0) << cases[i].name << ": " << r.output;
        // pdfsig does not know the IcpAdRb form, so that file is judged by openssl alone and kept
        // out of the batch.
        if (cases[i].form != SignatureProfile::IcpAdRb) files.emplace_back(saved, validate::kRSASignerCN);
    }
    for (const validate::Verdict& v : validate::checkAll(files)) EXPECT_EQ(v.problems(), "") << v.path;
}

}  // namespace
}  // namespace tavrin
