// The pinentry client: Assuan escaping both ways, the PATH search, and whole
// conversations with a scripted pinentry.
#include "platform/linux/pinentry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/limits.h"
#include "support/tempdir.h"
#include "support/tokens.h"

namespace tavrin::pinentry {
namespace {

using testtokens::ScopedEnv;
using testtokens::ScriptedPinentry;

// A raw line feed would end the Assuan command early and a raw percent sign would read as the
// start of an escape, so these bytes travel as %XX. Colons, quotes and UTF-8 letters pass
// unchanged.
TEST(PinentryEscape, EscapesPercentCarriageReturnAndLineFeedOnly) {
    EXPECT_EQ(escapeArgument("Digite o PIN"), "Digite o PIN");
    EXPECT_EQ(escapeArgument("100% certo\r\nlinha 2"), "100%25 certo%0D%0Alinha 2");
    EXPECT_EQ(escapeArgument("Certificado de José: \"Token\""), "Certificado de José: \"Token\"");
}

// Decoding is a single pass: in "12%2534" the %25 becomes a percent sign and the 34 after it stays
// literal, giving "12%34". An escape cut short or with a non-hex digit refuses the input.
TEST(PinentryEscape, DecodesDataLines) {
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"1234", true, "1234"},
        {"12%2534", true, "12%34"},
        {"%41%62c", true, "Abc"},
        {"a%0a", true, "a\n"},
        {"", true, ""},
        {"12%", false, nullptr},
        {"12%4", false, nullptr},
        {"12%G0", false, nullptr},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh Secret, because unescapeData appends to what is already there.
        Secret s;
        EXPECT_EQ(unescapeData(c.in, s), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(s.view(), c.out) << c.in;
        }
    }
}

TEST(PinentryEscape, SecretRefusesToGrowPastItsCapacity) {
    Secret s;
    std::string full(limits::kMaxAssuanLine, '7');
    EXPECT_TRUE(unescapeData(full, s));
    // The Secret already holds exactly kMaxAssuanLine bytes, which was still accepted, so this
    // single byte is the first one over. The size check below shows that it was not stored.
    EXPECT_FALSE(unescapeData("8", s));
    EXPECT_EQ(s.size(), limits::kMaxAssuanLine);
    s.clear();
    EXPECT_EQ(s.size(), 0u);
    // The buffer stays readable after clear(), and the '7' that stood in its first byte has been
    // overwritten with zero.
    EXPECT_EQ(s.data()[0], '\0');
}

TEST(PinentryPath, TakesTheFirstExecutableInAnAbsoluteFolder) {
    test::TempDir dir;
    mkdir((dir.path() + "/a").c_str(), 0700);
    mkdir((dir.path() + "/b").c_str(), 0700);
    mkdir((dir.path() + "/c").c_str(), 0700);
    chmod(dir.write("a/pinentry", "#!/bin/sh\n").c_str(), 0600);  // not executable
    // A folder with mode 0700 has its execute bits set, so a test of permissions alone would take
    // it for the program.
    mkdir((dir.path() + "/b/pinentry").c_str(), 0700);                 // a folder
    const std::string good = dir.write("c/pinentry", "#!/bin/sh\n");
    chmod(good.c_str(), 0700);

    const std::string a = dir.path() + "/a", b = dir.path() + "/b", c = dir.path() + "/c";
    EXPECT_EQ(findOnPath("pinentry", a + ":" + b + ":" + c), good);
    EXPECT_EQ(findOnPath("pinentry", a + ":" + b), "");
    EXPECT_EQ(findOnPath("pinentry", ""), "");

    // Relative and empty entries mean the current folder: never used.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // From inside this folder the relative entry "c" would reach the good executable, so an empty
    // result below means the entry was skipped, not that nothing was there.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(findOnPath("pinentry", "c::."), "");
    EXPECT_EQ(findOnPath("pinentry", "c:" + c), good);
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(chdir(cwd), 0);
}

Request sampleRequest() {
    Request r;
    r.title = "Tavrin Sign";
    r.description = "Linha 1\nLinha 2, 100%";
    r.prompt = "PIN:";
    return r;
}

TEST(PinentryConversation, ReturnsThePinAndSendsTheEscapedTexts) {
    ScriptedPinentry pe;
    // The answer is given as it travels on the wire: %25 decodes to a percent sign, so the PIN
    // read back is "12%34 x", with its space kept.
    pe.answerPin("12%2534 x");
    Reply r = askPin(sampleRequest());
    ASSERT_EQ(r.outcome, Outcome::Entered) << r.failure;
    EXPECT_EQ(r.pin.view(), "12%34 x");
    const std::vector<std::string> expected = {
        "SETTITLE Tavrin Sign", "SETDESC Linha 1%0ALinha 2, 100%25", "SETPROMPT PIN:", "GETPIN", "BYE"};
    std::vector<std::string> got = pe.commands();
    // A terminal running the tests adds its OPTION lines before GETPIN.
    std::erase_if(got, [](const std::string& c) { return c.starts_with("OPTION "); });
    EXPECT_EQ(got, expected);
}

TEST(PinentryConversation, SendsTheErrorLineOnlyWhenThereIsOne) {
    ScriptedPinentry pe;
    Request req = sampleRequest();
    req.error = "Última tentativa";
    ASSERT_EQ(askPin(req).outcome, Outcome::Entered);
    std::vector<std::string> got = pe.commands();
    EXPECT_NE(std::find(got.begin(), got.end(), "SETERROR Última tentativa"), got.end());
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& c) { return c.starts_with("SETERROR"); }),
              1);
}

TEST(PinentryConversation, CancelledDialog) {
    ScriptedPinentry pe;
    pe.cancel();
    Reply r = askPin(sampleRequest());
    EXPECT_EQ(r.outcome, Outcome::Cancelled);
    EXPECT_EQ(r.pin.size(), 0u);
}

TEST(PinentryConversation, FailuresOfPinentryBecomeTexts) {
    {
        ScriptedPinentry pe;
        pe.failNoDisplay();
        Reply r = askPin(sampleRequest());
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_EQ(r.failure, "o pinentry não pôde pedir o PIN (Inappropriate ioctl for device <Pinentry>)");
    }
    // A truncated escape, an unknown reply and a request the client does not serve all end in the
    // same text. The OK after the bad data line does not rescue the reply, and the "12" already
    // decoded must not be left in the PIN.
    for (const char* raw : {"D 12%\nOK\n", "what\n", "INQUIRE PASSPHRASE\n"}) {
        ScriptedPinentry pe;
        pe.answerRaw(raw);
        Reply r = askPin(sampleRequest());
        EXPECT_EQ(r.outcome, Outcome::Failed) << raw;
        EXPECT_EQ(r.failure, "o pinentry não respondeu como esperado") << raw;
        EXPECT_EQ(r.pin.size(), 0u);
    }
    {
        ScriptedPinentry pe;
        pe.vanish();
        Reply r = askPin(sampleRequest());
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_EQ(r.failure, "o pinentry não respondeu como esperado");
    }
}

TEST(PinentryConversation, MissingProgram) {
    test::TempDir empty;
    // PATH names a real but empty folder, so the failure comes from the search and not from a
    // program that would not start.
    ScopedEnv path("PATH", empty.path());
    Reply r = askPin(sampleRequest());
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.failure, "o programa pinentry não foi encontrado para pedir o PIN");
}

TEST(PinentryConversation, StatusAndCommentLinesAreSkipped) {
    ScriptedPinentry pe;
    // Data lines add up until OK arrives: "98" and "76" give the PIN "9876", while the comment and
    // status lines leave no trace in it.
    pe.answerRaw("# a comment\nS PROGRESS 1\nD 98\nD 76\nOK\n");
    Reply r = askPin(sampleRequest());
    ASSERT_EQ(r.outcome, Outcome::Entered) << r.failure;
    EXPECT_EQ(r.pin.view(), "9876");
}

}  // namespace
}  // namespace tavrin::pinentry
