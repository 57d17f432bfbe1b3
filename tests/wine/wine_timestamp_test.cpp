// The Windows host under Wine time-stamping its signatures through WinHTTP
// against the tests' own authority on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/base64.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/tsa.h"
#include "support/validators.h"
#include "verify/signed_data.h"
#include "wine/wine_host.h"

namespace tavrin::winetest {
namespace {

using test::frame;
using test::splitFrames;

TEST(WineTimestamp, ThePlantedKeySignsWithATimeStampAndAFailureNamesTheHost) {
    Wine& wine = Wine::get();
    // Has to outlive the host run, which fetches from its URLs, and is needed again below to
    // verify the token.
    test::LocalTsa tsa;
    const std::string thumb = wine.planted();
    const Wine::Folder out = wine.output();
    const std::string pdf = quoted(base64File(TAVRIN_SOURCE_DIR "/samples/contrato.pdf"));
    std::string input;
    // The mode selects the authority's URL and also goes into the file name, so "ok" yields
    // carimbo-ok_assinado.pdf and "500" would yield carimbo-500_assinado.pdf. Both requests share
    // one process, with the failing one last.
    for (const char* mode : {"ok", "500"}) {
        input += frame(request({{"operation", quoted("sign_pdf_windows")},
                                {"pdf_base64", pdf},
                                {"pdf_name", quoted(std::string("carimbo-") + mode + ".pdf")},
                                {"store", quoted("CurrentUser")},
                                {"thumbprint", quoted(thumb)},
                                {"signature_profile", quoted("pades-b")},
                                {"timestamp", "{\"url\":" + quoted(tsa.url(mode)) + "}"}}));
    }
    const ProcessResult r = wine.host({}, input);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> answers = splitFrames(r.out);
    ASSERT_EQ(answers.size(), 2u) << r.err;
    // Only the start of the time value is matched, as it changes with each run.
    EXPECT_NE(answers[0].find("\"timestamp\":{\"time\":\""), std::string::npos) << answers[0];
    EXPECT_NE(answers[0].find("\"authority\":\"Carimbadora de Teste\""), std::string::npos) << answers[0];
    // The message gives the host alone, without the scheme, port or path of the URL.
    EXPECT_EQ(answers[1],
              "{\"error\":\"A autoridade de carimbo do tempo 127.0.0.1 respondeu com o erro HTTP 500.\",\"ok\":false}");

    const std::string path = out.onDisk + "/carimbo-ok_assinado.pdf";
    const auto sigs = validate::extractSignatures(test::readFile(path));
    ASSERT_EQ(sigs.size(), 1u);
    // Checks the signature proper first; the token is then taken out of the same CMS bytes.
    EXPECT_EQ(validate::opensslVerify(sigs[0]).exitCode, 0);
    Result<verify::SignedData> sd = verify::parseSignedData(sigs[0].cmsDER);
    ASSERT_TRUE(sd.ok() && !sd->signers.empty());
    // The token sits among the unsigned attributes because it is made over the finished signature
    // value, and so can't be part of what that signature covers.
    std::optional<std::string_view> token = sd->signers[0].unsignedAttr(verify::oid::kTimeStampToken);
    ASSERT_TRUE(token.has_value());
    // Verifying against the signer's signature bytes ties the token to this very signature; a
    // valid token for other data would fail.
    EXPECT_EQ(test::opensslVerifyToken(tsa, std::string(*token), sd->signers[0].signature), "");
    // A failed time stamp must fail the whole request, not leave a signed file that lacks one.
    EXPECT_FALSE(std::filesystem::exists(out.onDisk + "/carimbo-500_assinado.pdf"));
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tavrin::winetest
