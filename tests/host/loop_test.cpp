// The loop itself, with the router replaced to reach paths that no real
// operation takes.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "common/text.h"
#include "host/base64.h"
#include "host/envelope.h"
#include "host/log.h"
#include "host/loop.h"
#include "platform/platform.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace tavrin {
namespace {

std::size_t answerSize = 0;

Envelope throwingRoute(request&) {
    std::vector<int> v;
    return ok({{"x", v.at(3)}});
}

Envelope sizedRoute(request&) {
    // {"data":"…","ok":true} is 21 bytes around the data.
    return ok({{"data", std::string(answerSize - 21, 'a')}});
}

// Serves the given input through pipes and returns what was written.
std::string serveBytes(const std::string& input, Status* result) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    std::string written;
    // The answers can be larger than a pipe buffer: read them on the side.
    pid_t reader = fork();
    if (reader == 0) {
        close(out[1]);
        char buf[65536];
        std::string all;
        ssize_t r;
        while ((r = read(out[0], buf, sizeof buf)) > 0) all.append(buf, r);
        test::writeFile(std::string(std::getenv("TAVRIN_SERVE_OUT")), all);
        _exit(0);
    }
    close(out[0]);
    *result = serve(in[0], out[1]);
    close(out[1]);
    close(in[0]);
    int status;
    waitpid(reader, &status, 0);
    return test::readFile(std::getenv("TAVRIN_SERVE_OUT"));
}

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LOCALAPPDATA", dir.path().c_str(), 1);
        setenv("TAVRIN_SERVE_OUT", dir.file("out").c_str(), 1);
        initLog();
    }
    void TearDown() override { setRouteForTesting(nullptr); }
    test::TempDir dir;
};

TEST_F(Loop, UnexpectedFailureIsAnsweredAndServingGoesOn) {
    setRouteForTesting(throwingRoute);
    const Envelope env = dispatch(R"({"operation":"ping"})");
    const Result<std::string> text = encodeEnvelope(env);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->rfind(R"({"error":"Falha interna do Host: )", 0), 0u) << *text;
    EXPECT_NE(text->find("vector"), std::string::npos) << *text;

    Status result;
    const std::string out = serveBytes(test::frame(R"({"operation":"a"})") + test::frame(R"({"operation":"b"})"), &result);
    EXPECT_FALSE(result) << describe(result);
    EXPECT_EQ(test::splitFrames(out).size(), 2u);
    EXPECT_NE(test::readFile(logPath()).find("] falha interna: "), std::string::npos);
}

TEST_F(Loop, AnswersAboveOneMebibyteAreReplaced) {
    setRouteForTesting(sizedRoute);
    answerSize = 1048576;
    Status result;
    std::vector<std::string> frames = test::splitFrames(serveBytes(test::frame("{}"), &result));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 1048576u);

    answerSize = 1048577;
    frames = test::splitFrames(serveBytes(test::frame("{}"), &result));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0] == R"({"error":"A resposta do Host ficou grande demais para o navegador.","ok":false})")
        << frames[0].substr(0, 100);
    EXPECT_NE(test::readFile(logPath()).find("resposta inválida ou grande demais (1048577 bytes): <nil>"),
              std::string::npos);
}

Envelope okRoute(request&) { return ok({}); }

std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    const std::string text = test::readFile(logPath());
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    EXPECT_EQ(start, text.size()) << "the log ends inside a line";
    return lines;
}

// The operation name is the request's: it cannot add a line of its own.
TEST_F(Loop, OperationNameCannotForgeALogLine) {
    setRouteForTesting(okRoute);
    dispatch(R"({"operation":"ping\n2026-01-01 00:00:00 [1] pdf_info: ok em 0 ms\r"})");
    setRouteForTesting(nullptr);
    dispatch(R"({"operation":"x\ny"})");
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] ping\\n2026-01-01 00:00:00 [1] pdf_info: ok em 0 ms\\r: ok em "), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("] x\\ny: erro em "), std::string::npos) << lines[1];
}

// A document's own names reach failure texts: a filter name written with
// #0A would end the line and forge the next one. The answer keeps the text
// as it is; the log line escapes it.
TEST_F(Loop, ADocumentCannotForgeALogLine) {
    const std::string forged = "2026-01-01 00:00:00 [1] sign_pdf_a1: ok em 0 ms";
    std::string filter = "/X#0A";
    for (char c : forged) filter += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : strprintf("#%02X", c);
    const std::string body = "1 0 obj\n<< /Type /XRef /Size 2 /W [1 1 1] /Root 1 0 R /Filter " + filter +
                             " /Length 6 >>\nstream\nabcdef\nendstream\nendobj\n";
    const std::string pdf = "%PDF-1.7\n" + body + "startxref\n9\n%%EOF\n";
    const Envelope env = dispatch(R"({"operation":"pdf_info","pdf_base64":")" + base64Encode(pdf) + R"("})");
    const Result<std::string> text = encodeEnvelope(env);
    ASSERT_TRUE(text);
    // The answer's text, as JSON writes it: the line feed escaped once, by JSON.
    EXPECT_NE(text->find("filtro de stream não suportado: X\\n" + forged), std::string::npos) << *text;

    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] pdf_info: erro em "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("filtro de stream não suportado: X\\n" + forged), std::string::npos) << lines[0];
}

// Every text a message carries is escaped, not only the operation name.
TEST_F(Loop, LogLinesEscapeEveryText) {
    logf("falha interna: %s", "a\r\nb\\c\xff\xe2\x80\xa8");
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find("] ") + 2), "falha interna: a\\r\\nb\\\\c\\xff\\u2028") << lines[0];
}

TEST_F(Loop, LongMessagesAreCut) {
    const std::string big(1 << 20, 'm');
    logf("%s", big.c_str());
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0].size(), 4096u + 64);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 6), "mmm\xE2\x80\xA6");
}

TEST_F(Loop, TheLogRotatesWhileWriting) {
    const std::string big(4000, 'm');
    // Lines of 4 KB until the log passes its threshold, then one more:
    // that one starts a new log and the full one becomes host.log.1.
    while (test::readFile(logPath()).size() <= 0x80000) logf("%s", big.c_str());
    const std::size_t full = test::readFile(logPath()).size();
    logf("depois");
    EXPECT_EQ(test::readFile(logPath() + ".1").size(), full);
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] depois"), std::string::npos);
}

TEST(PlatformUser, DomainAndUserCombinations) {
    struct Case {
        const char *user, *domain;
        std::string expected;
    };
    // Without USERNAME the account's login name is the user.
    const std::string login = getpwuid(geteuid())->pw_name;
    for (const Case& c : {Case{"maria", "EMPRESA", "EMPRESA\\maria"}, Case{"maria", "", "maria"},
                          Case{"", "EMPRESA", "EMPRESA\\" + login}, Case{nullptr, nullptr, login}}) {
        if (c.user) setenv("USERNAME", c.user, 1); else unsetenv("USERNAME");
        if (c.domain) setenv("USERDOMAIN", c.domain, 1); else unsetenv("USERDOMAIN");
        EXPECT_EQ(platformUser(), c.expected);
    }
}

}  // namespace
}  // namespace tavrin
