// The Windows host under Wine signing in each profile with the planted
// CryptoAPI key, and a profile name it does not know refused before the
// PFX is opened with its password.
#include <gtest/gtest.h>

#include <filesystem>

#include "cms/signature_profile.h"
#include "host/base64.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/validators.h"
#include "wine/wine_host.h"

namespace tavrin::winetest {
namespace {

using test::frame;
using test::splitFrames;

// Both requests go to a single host run, and answers are matched to cases by position, so the two
// lists must keep the same order. The signer is planted and the Downloads folder moved before the
// host starts, since the test then looks for the signed files under that folder.
TEST(WineProfiles, ThePlantedKeySignsInEachProfile) {
    Wine& wine = Wine::get();
    const std::string thumb = wine.planted();
    const Wine::Folder out = wine.output();
    // Already quoted here, because request() inserts member values as they stand and only quotes
    // the keys.
    const std::string pdf = quoted(base64File(TAVRIN_SOURCE_DIR "/samples/contrato.pdf"));
    const struct {
        const char* profile;
        const char* name;
        const char* entries;
    } cases[] = {
        {"pades-b", "pades", "/Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached"},
        {"icp-ad-rb", "adrb", "/Filter /PBAD_PAdES /SubFilter /PBAD.PAdES"},
    };
    // Frames are simply joined: each carries its own length, so the host can tell where one
    // request ends and the next begins.
    std::string input;
    for (const auto& c : cases) {
        input += frame(request({{"operation", quoted("sign_pdf_windows")},
                                {"pdf_base64", pdf},
                                {"pdf_name", quoted(std::string(c.name) + ".pdf")},
                                {"store", quoted("CurrentUser")},
                                {"thumbprint", quoted(thumb)},
                                {"signature_profile", quoted(c.profile)}}));
    }
    const ProcessResult r = wine.host({}, input);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> answers = splitFrames(r.out);
    // An assertion rather than an expectation: the loop below indexes answers by case and must not
    // run past its end.
    ASSERT_EQ(answers.size(), std::size(cases)) << r.err;
    for (std::size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].profile);
        const std::string name = std::string(cases[i].name) + "_assinado.pdf";
        EXPECT_EQ(jsonString(answers[i], "file_name"), name) << answers[i];
        // The file is opened from Linux, so the path is built from onDisk and not from the Windows
        // name.
        const std::string path = out.onDisk + "/" + name;
        const std::string bytes = test::readFile(path);
        EXPECT_NE(bytes.find(cases[i].entries), std::string::npos);
        // The signature is taken out of the saved bytes and verified by OpenSSL on its own, apart
        // from the check of the whole file below.
        const auto sigs = validate::extractSignatures(bytes);
        ASSERT_EQ(sigs.size(), 1u);
        const validate::ToolRun verified = validate::opensslVerify(sigs[0]);
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
        // pdfsig judges the PAdES form; it does not know the AD-RB one.
        const validate::Verdict v = validate::check(path, validate::kRSASignerCN);
        // The second argument is true just for the first case, pades-b; reordering the cases would
        // change which form pdfsig judges.
        EXPECT_EQ(v.problems(true, i == 0), "");
        // Frees the name for a repeat in the same process: signing the same name again would
        // otherwise save under a numbered one, as "_assinado (2).pdf".
        std::filesystem::remove(path);
    }
}

// The request is complete and its PFX and password are the real test ones, so the profile name is
// the one thing left to refuse. "pades" is close to the accepted "pades-b" but not equal to it. No
// planted certificate is needed, since the key travels in the request.
TEST(WineProfiles, UnknownNameIsRefusedBeforeThePfxIsOpened) {
    Wine& wine = Wine::get();
    const Wine::Folder out = wine.output();
    const ProcessResult r = wine.host(
        {}, frame(request({{"operation", quoted("sign_pdf_a1")},
                           {"pdf_base64", quoted(base64File(TAVRIN_SOURCE_DIR "/samples/contrato.pdf"))},
                           {"pfx_base64", quoted(base64Encode(validate::signers().rsaPFX))},
                           {"password", quoted(validate::kPFXPassword)},
                           {"signature_profile", quoted("pades")}})));
    // A refused request is reported in its answer; the host still ends normally when its input
    // ends.
    EXPECT_EQ(r.exitCode, 0);
    // Not Wine's failure of the PFX import: the file was never opened.
    std::string want = "{\"error\":" + quoted(cms::UnknownProfileError("pades").text()) + ",\"ok\":false}";
    // Comparing the whole list also proves that exactly one answer was sent.
    EXPECT_EQ(splitFrames(r.out), std::vector<std::string>{want});
    EXPECT_FALSE(std::filesystem::exists(out.onDisk + "/contrato_assinado.pdf"));
}

}  // namespace
}  // namespace tavrin::winetest
