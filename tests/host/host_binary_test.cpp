// The host binary driven as a browser drives it: frames on standard input,
// framed answers on standard output, the log in the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/frames.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace tavrin {
namespace {

using test::frame;
using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;

// GoogleTest builds a new fixture for each test, so each test has its own data folder. Runs within
// one test share that folder, and their log lines add up in the same file.
class HostBinary : public ::testing::Test {
protected:
    // Starts the host once, feeds it the whole input and returns its exit code and both output
    // streams. LOCALAPPDATA points at the fixture's folder, which is why logFile() can name the
    // log's path.
    ProcessResult run(const std::string& input, std::vector<std::string> args = {}) {
        ProcessOptions opts;
        opts.args = std::move(args);
        opts.env["LOCALAPPDATA"] = dir.path();
        opts.input = input;
        return test::runProcess(TAVRIN_HOST_BINARY, opts);
    }
    std::string logText() const { return test::readFile(logFile()); }
    std::string logFile() const { return dir.path() + "/TavrinSign/host.log"; }

    TempDir dir;
};

// Answers are compared as whole strings, so the order of the members and the lack of spaces count
// too.
const std::string kInvalid = R"({"error":"Mensagem inválida recebida da extensão.","ok":false})";
const std::string kPing = R"({"host_name":"br.com.tavrin.signhost","host_version":"2.0.1","ok":true})";

TEST_F(HostBinary, EndOfInputBetweenOrInsideLengthIsACleanEnd) {
    // The explicit sizes keep the zero bytes, where a plain C string would stop at the first one.
    // With 0, 2 or 3 bytes the four-byte length is never complete, and the host ends with code 0.
    for (const std::string& input : {std::string(), std::string("\x05\x00", 2), std::string("\x05\x00\x00", 3)}) {
        const ProcessResult r = run(input);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(logText(), "");
}

// The accepted range is 1 to 100663296 bytes (96 MiB). The cases are 0, one byte above the top,
// and the largest 32-bit value, which must be logged as 4294967295 and not as a negative number.
TEST_F(HostBinary, BadLengthsEndTheProcessWithoutAnswer) {
    struct Case {
        std::uint32_t length;
        const char* logged;
    };
    for (const Case c : {Case{0, "tamanho de mensagem inválido: 0"},
                         Case{100663297, "tamanho de mensagem inválido: 100663297"},
                         Case{0xFFFFFFFF, "tamanho de mensagem inválido: 4294967295"}}) {
        const ProcessResult r = run(test::lengthPrefix(c.length) + "{}");
        EXPECT_EQ(r.exitCode, 1) << c.length;
        EXPECT_EQ(r.out, "");
        // The log grows over the three runs, so the text is searched for rather than compared
        // whole. The newline at its end makes sure the logged number stops there.
        EXPECT_NE(logText().find(std::string("encerrando com erro: ") + c.logged + "\n"), std::string::npos)
            << logText();
    }
}

TEST_F(HostBinary, LargestLengthIsAcceptedAndCutBodiesFail) {
    // 96 MiB announced: accepted, then the body ends early.
    ProcessResult r = run(test::lengthPrefix(100663296) + "{}");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The run fails, but not over its length: this tells a refused length from a body that ended
    // early.
    EXPECT_EQ(logText().find("tamanho de mensagem"), std::string::npos);
    EXPECT_NE(logText().find("encerrando com erro: "), std::string::npos);

    // A ping answered, then a body cut short: one answer, code 1.
    r = run(frame(R"({"operation":"ping"})") + test::lengthPrefix(50) + R"({"operation")");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(test::splitFrames(r.out), std::vector<std::string>{kPing});
}

// Member names are matched without regard to case, since "OPERATION" works, but the operation's
// value is not: "PING" is unknown. Members the host does not know are skipped, nested values
// included.
TEST_F(HostBinary, FramesInOneWriteAreAnsweredInOrder) {
    const ProcessResult r = run(frame(R"({"operation":"ping"})") + frame(R"({"operation":"PING"})") +
                                frame(R"({"OPERATION":"ping","unknown":[1,{"a":null}]})"));
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> expected = {
        kPing,
        R"({"error":"Operação desconhecida: \"PING\". Atualize o Tavrin Sign Host.","ok":false})",
        kPing,
    };
    EXPECT_EQ(test::splitFrames(r.out), expected);
}

TEST_F(HostBinary, InvalidMessagesAreAnsweredAndServingGoesOn) {
    // These cover text that is not JSON, a top level that is no object, members of the wrong type,
    // a fractional page and text after the object. The placement row shows that a wrongly typed
    // member spoils even a ping.
    const std::vector<std::string> bodies = {
        "not json",
        "[1,2]",
        R"({"operation":5})",
        R"({"operation":"pdf_render","page":1.5})",
        R"({"operation":"pdf_render","page":"1"})",
        R"({"operation":"ping"} {})",
        R"({"operation":"ping","placement":[]})",
        "\"ping\"",
    };
    std::string input;
    for (const auto& b : bodies) input += frame(b);
    input += frame(R"({"operation":"ping"})");
    const ProcessResult r = run(input);
    EXPECT_EQ(r.exitCode, 0);
    // One refusal is expected for each body, then the ping's answer, so a lost or doubled answer
    // shows up as well.
    std::vector<std::string> expected(bodies.size(), kInvalid);
    expected.push_back(kPing);
    EXPECT_EQ(test::splitFrames(r.out), expected);
}

TEST_F(HostBinary, UnknownOperationsAreQuotedAndEscaped) {
    const ProcessResult r = run(frame(R"({"page":2})") + frame(R"({"operation":"<a href=\"x\">&"})"));
    const std::vector<std::string> expected = {
        R"({"error":"Operação desconhecida: \"\". Atualize o Tavrin Sign Host.","ok":false})",
        R"({"error":"Operação desconhecida: \"\u003ca href=\\\"x\\\"\u003e\u0026\". Atualize o Tavrin Sign Host.","ok":false})",
    };
    EXPECT_EQ(test::splitFrames(r.out), expected);
}

TEST_F(HostBinary, EveryRequestLeavesATimedLogLine) {
    run(frame(R"({"operation":"ping"})") + frame(R"({"operation":"nada"})") + frame("{"));
    const std::string log = logText();
    const std::regex okLine(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[\d+\] ping: ok em \d+ ms$)");
    const std::regex errLine(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[\d+\] nada: erro em \d+ ms: Operação desconhecida: "nada". Atualize o Tavrin Sign Host.$)");
    std::vector<std::string> lines;
    std::size_t start = 0, nl;
    // Each pass takes the text up to the next newline and moves start past it, so a line counts
    // only once its newline has been written.
    while ((nl = log.find('\n', start)) != std::string::npos) {
        lines.push_back(log.substr(start, nl - start));
        start = nl + 1;
    }
    ASSERT_EQ(lines.size(), 2u) << log;  // an invalid message leaves no line
    EXPECT_TRUE(std::regex_match(lines[0], okLine)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], errLine)) << lines[1];
    // The mask keeps just the permission bits for owner, group and others, which must be exactly
    // 0600: the log is readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(logFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The threshold is 524288 bytes. A log of exactly that size is appended to and the old ".1" file
// stays; with one byte more the log becomes the new ".1", replacing the older one.
TEST_F(HostBinary, LogIsRotatedOnlyAboveTheThreshold) {
    std::filesystem::create_directories(dir.path() + "/TavrinSign");
    test::writeFile(logFile() + ".1", "older generation");

    test::writeFile(logFile(), std::string(524288, 'a'));
    run(frame(R"({"operation":"ping"})"));
    EXPECT_GT(std::filesystem::file_size(logFile()), 524288u);
    EXPECT_EQ(test::readFile(logFile() + ".1"), "older generation");

    test::writeFile(logFile(), std::string(524289, 'b'));
    run(frame(R"({"operation":"ping"})"));
    EXPECT_EQ(test::readFile(logFile() + ".1"), std::string(524289, 'b'));
    EXPECT_NE(logText().find("ping: ok em"), std::string::npos);
    // The new log holds little more than the ping's line, so the old content was moved and not
    // copied.
    EXPECT_LT(std::filesystem::file_size(logFile()), 200u);
}

TEST_F(HostBinary, UnusableLogFolderLeavesTheHostWorking) {
    // A regular file stands where the data folder should be, so no TavrinSign folder can be
    // created below it.
    const std::string blocker = dir.file("not-a-folder");
    test::writeFile(blocker, "x");
    ProcessOptions opts;
    opts.env["LOCALAPPDATA"] = blocker;
    opts.input = frame(R"({"operation":"ping"})");
    const ProcessResult r = test::runProcess(TAVRIN_HOST_BINARY, opts);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(test::splitFrames(r.out), std::vector<std::string>{kPing});
}

// The options are built here because run() would always set LOCALAPPDATA. An empty value and an
// unset one both pass the choice on to the next variable.
TEST_F(HostBinary, DataFolderFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> localAppData, xdgCache, home;
        std::string expectedLog;
    };
    const std::string d = dir.path();
    for (const Case& c : {Case{d + "/app", d + "/cache", d + "/home", d + "/app/TavrinSign/host.log"},
                          Case{"", d + "/cache", d + "/home", d + "/cache/TavrinSign/host.log"},
                          Case{std::nullopt, std::nullopt, d + "/home", d + "/home/.cache/TavrinSign/host.log"}}) {
        ProcessOptions opts;
        opts.env["LOCALAPPDATA"] = c.localAppData;
        opts.env["XDG_CACHE_HOME"] = c.xdgCache;
        opts.env["HOME"] = c.home;
        opts.input = frame(R"({"operation":"ping"})");
        test::runProcess(TAVRIN_HOST_BINARY, opts);
        EXPECT_NE(test::readFile(c.expectedLog).find("ping: ok"), std::string::npos) << c.expectedLog;
    }
}

TEST_F(HostBinary, ModeSelection) {
    // Case is ignored in the switches. The "--diag" behind each one must change nothing, as the
    // first argument has already chosen the mode.
    for (const std::string v : {"-v", "-V", "--VERSION", "--Versao", "--version"}) {
        const ProcessResult r = run("", {v, "--diag"});
        EXPECT_EQ(r.exitCode, 0) << v;
        EXPECT_EQ(r.out, "Tavrin Sign Host 2.0.1\n") << v;
    }
    for (const std::string h : {"-h", "--AJUDA", "/?", "--Help"}) {
        const ProcessResult r = run("", {h});
        EXPECT_EQ(r.exitCode, 0) << h;
        // The first 23 characters are the 22 of the version text and its newline.
        EXPECT_EQ(r.out.substr(0, 23), "Tavrin Sign Host 2.0.1\n") << h;
        // The 16 lines of the original help, and the paragraphs on --perfil, on
        // several files, on --verificar, on --carimbo and on --carimbar.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 40) << h;
    }
    // The version and help switches open no log.
    EXPECT_FALSE(std::filesystem::exists(logFile()));

    // Only the first argument selects a mode: a browser passes an origin.
    const ProcessResult r = run(frame(R"({"operation":"ping"})"), {"chrome-extension://abc/", "--diag"});
    // This run writes to the log, so it has to come after the check that the log does not exist.
    EXPECT_EQ(test::splitFrames(r.out), std::vector<std::string>{kPing});
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
}  // namespace tavrin
