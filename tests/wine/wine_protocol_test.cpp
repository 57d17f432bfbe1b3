// The Windows host under Wine speaking the native-messaging protocol: the
// framing, the answers that do not depend on the platform (byte for byte the
// Linux host's), the preview, and the log in the data folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "host/base64.h"
#include "support/corpus.h"
#include "support/frames.h"
#include "wine/wine_host.h"

namespace tavrin::winetest {
namespace {

using test::frame;
using test::lengthPrefix;
using test::splitFrames;

// The ping constants are compared as exact text, so member order, spacing and the version number
// all count; a new host version must be entered here too.
const std::string kPingRequest = R"({"operation":"ping"})";
const std::string kPing = std::string(R"({"host_name":")") + TAVRIN_HOST_NAME + R"(","host_version":"2.0.1","ok":true})";
// Expected both for a body that is not JSON and for an operation that is not a string.
const std::string kInvalid = R"({"error":"Mensagem inválida recebida da extensão.","ok":false})";

// The reference run that the Windows answers are compared with. Its data folder is created on the
// first call and shared by later calls in this process, with both variables pointing there so that
// the run does not depend on the user's own environment.
ProcessResult linuxHost(const std::string& input, const std::vector<std::string>& args = {}) {
    static test::TempDir data;
    test::ProcessOptions o;
    o.args = args;
    o.input = input;
    o.env["LOCALAPPDATA"] = data.path();
    o.env["HOME"] = data.path();
    return test::runProcess(TAVRIN_HOST_BINARY, o);
}

// What the host appends to a log file while f runs.
template <typename F>
std::string logAddedBy(const std::string& log, F f) {
    // Must be read before f runs, as the result is the difference between the two readings. With
    // "ab" before and "abc" after, the result is "c"; if the new text no longer starts with "ab",
    // all of it is returned.
    const std::string before = test::readFile(log);
    f();
    const std::string after = test::readFile(log);
    // A log rotated at start begins again.
    return after.compare(0, before.size(), before) == 0 ? after.substr(before.size()) : after;
}

// Each input goes to both hosts. The Windows one is checked against fixed answers and its log,
// then its raw output and exit code against the Linux host's, so a change made to both hosts alike
// is still noticed.
TEST(WineProtocol, FramingAndExitCodesAsOnLinux) {
    Wine& wine = Wine::get();
    const std::string log = wine.defaultLog();
    struct Case {
        const char* name;
        std::string input;
        int exitCode;
        std::vector<std::string> answers;
        std::string logged;  // in the log line of the end, when not empty
    };
    // The limit is 96 × 1048576 = 100663296 bytes. One byte more is refused for its length, while
    // the limit itself is accepted and fails later, for want of a body. Input that ends before a
    // full four-byte length is a normal end with exit code 0. The two-byte case passes its size
    // explicitly because the zero byte would otherwise end the string.
    const std::vector<Case> cases = {
        {"empty input", "", 0, {}, ""},
        {"two bytes of a length", std::string("\x05\x00", 2), 0, {}, ""},
        {"length 0", lengthPrefix(0) + "{}", 1, {}, "encerrando com erro: tamanho de mensagem inválido: 0\n"},
        {"length above 96 MiB", lengthPrefix(100663297) + "{}", 1, {},
         "encerrando com erro: tamanho de mensagem inválido: 100663297\n"},
        {"largest length, body cut short", lengthPrefix(100663296) + "{}", 1, {}, "encerrando com erro: "},
        {"ping, then a body cut short", frame(kPingRequest) + lengthPrefix(50) + R"({"operation")", 1, {kPing},
         "encerrando com erro: "},
        {"frames in one write",
         frame(kPingRequest) + frame("not json") + frame(R"({"operation":"PING"})") + frame(R"({"operation":5})") +
             frame(kPingRequest),
         0,
         {kPing, kInvalid, R"({"error":"Operação desconhecida: \"PING\". Atualize o Tavrin Sign Host.","ok":false})",
          kInvalid, kPing},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult win;
        // The lambda stores the run's result in win by reference, so both the output and the log
        // lines of the same run can be checked.
        const std::string added = logAddedBy(log, [&] { win = wine.host({}, c.input); });
        EXPECT_EQ(win.exitCode, c.exitCode);
        EXPECT_EQ(splitFrames(win.out), c.answers);
        const ProcessResult lin = linuxHost(c.input);
        EXPECT_EQ(win.out, lin.out);
        EXPECT_EQ(win.exitCode, lin.exitCode);
        // No expected text means a normal end, which must leave no closing error line in the log.
        if (c.logged.empty()) {
            EXPECT_EQ(added.find("encerrando"), std::string::npos) << added;
        } else {
            EXPECT_NE(added.find(c.logged), std::string::npos) << added;
        }
        // These are the cut-off bodies. Their expected text is just the common start of the error
        // line, which a length error would match as well, so that reading is ruled out here.
        if (c.exitCode == 1 && c.logged == "encerrando com erro: ") {
            EXPECT_EQ(added.find("tamanho de mensagem"), std::string::npos) << added;
        }
    }
}

// A spread of the corpus, small enough to send in one run.
std::vector<std::filesystem::path> corpusSample(std::size_t count) {
    // Files over 1 MiB are left out before choosing, so the spread is taken over the small ones
    // alone.
    std::vector<std::filesystem::path> small;
    for (const auto& f : test::corpusFiles()) {
        if (std::filesystem::file_size(f) <= (1u << 20)) small.push_back(f);
    }
    std::vector<std::filesystem::path> out;
    // Takes the middle of each of count equal stretches. With 100 files and a count of 10 the
    // indexes are 5, 15, up to 95. With fewer files than count some are repeated: 3 files and a
    // count of 10 give 0 four times, then 1 and 2 three times each. An empty list gives an empty
    // result.
    for (std::size_t k = 0; k < count && !small.empty(); k++) out.push_back(small[k * small.size() / count + small.size() / (2 * count)]);
    return out;
}

// All requests go through one run of each host, and the answers are compared pairwise by position.
// These requests need neither the system's renderer nor a certificate to be answered, which is why
// equal bytes can be asked for.
TEST(WineProtocol, PortableAnswersEqualTheLinuxHosts) {
    TAVRIN_SKIP_WITHOUT(TAVRIN_CORPUS_DIR);
    const std::vector<std::filesystem::path> sample = corpusSample(10);
    // Since small files are repeated to fill the count, this fails just when no file was small
    // enough or none was found.
    ASSERT_EQ(sample.size(), 10u) << "the corpus is missing";
    const std::string contract = quoted(base64File(TAVRIN_SOURCE_DIR "/samples/contrato.pdf"));
    std::vector<std::string> names;
    std::string input;
    // Grows names and input together, so that names[i] always labels answer i.
    const auto add = [&](const std::string& name, const std::string& body) {
        names.push_back(name);
        input += frame(body);
    };
    // Has to stay first: the count of readable files below takes the answers from 1 to
    // sample.size() as the corpus files.
    add("ping", kPingRequest);
    for (const auto& f : sample) {
        add(f.filename().string(), request({{"operation", quoted("pdf_info")},
                                            {"pdf_base64", quoted(base64Encode(test::readFile(f.string())))}}));
    }
    // The '@' is outside the base64 alphabet, so decoding fails before there is a PDF to read.
    add("damaged base64", request({{"operation", quoted("pdf_info")}, {"pdf_base64", quoted("JVBERi0x@")}}));
    add("no such page",
        request({{"operation", quoted("pdf_render")}, {"pdf_base64", contract}, {"page", "99"}}));
    add("no thumbprint", request({{"operation", quoted("sign_pdf_windows")}, {"pdf_base64", contract},
                                  {"store", quoted("CurrentUser")}}));
    // The value is JSON text, so this is an empty string that is present, not a missing member.
    add("empty PFX", request({{"operation", quoted("sign_pdf_a1")}, {"pdf_base64", contract}, {"pfx_base64", "\"\""}}));
    // Has to stay last, as its answer is checked through back(). The name holds characters that
    // the answer must escape.
    add("unknown operation", request({{"operation", quoted("<b>&\"")}}));

    const ProcessResult win = Wine::get().host({}, input);
    const ProcessResult lin = linuxHost(input);
    EXPECT_EQ(win.exitCode, 0);
    const std::vector<std::string> winAnswers = splitFrames(win.out);
    const std::vector<std::string> linAnswers = splitFrames(lin.out);
    // Both sizes are asserted before the loop, which indexes the two lists by names.
    ASSERT_EQ(winAnswers.size(), names.size()) << win.err;
    ASSERT_EQ(linAnswers.size(), names.size());
    std::size_t readable = 0;
    for (std::size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ(winAnswers[i], linAnswers[i]) << names[i];
        if (i >= 1 && i <= sample.size() && winAnswers[i].find("\"page_count\":") != std::string::npos) readable++;
    }
    // The sample holds files that open and files that are refused.
    EXPECT_GE(readable, 3u);
    EXPECT_LT(readable, sample.size());
    EXPECT_EQ(winAnswers.back(),
              R"({"error":"Operação desconhecida: \"\u003cb\u003e\u0026\\\"\". Atualize o Tavrin Sign Host.","ok":false})");
}

// The defaults stand for a file that could not be read, so a broken image fails the checks by its
// values.
struct Jpeg {
    bool baseline = false;  // the first frame header is SOF0
    bool ends = false;      // ends with EOI
    int width = 0, height = 0;
};

// Walks the segments after the start marker up to the first frame header, which holds the size,
// and decodes no image data. Each way out returns what was found so far; a file without the start
// marker keeps a size of 0 × 0.
Jpeg readJpeg(const std::string& b) {
    Jpeg j;
    // The size is tested first, since size() - 2 would wrap around on a shorter string.
    j.ends = b.size() >= 4 && b.compare(b.size() - 2, 2, "\xFF\xD9") == 0;
    if (b.compare(0, 2, "\xFF\xD8") != 0) return j;
    std::size_t i = 2;
    while (i + 4 <= b.size() && static_cast<unsigned char>(b[i]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(b[i + 1]);
        const std::size_t len = static_cast<unsigned char>(b[i + 2]) << 8 | static_cast<unsigned char>(b[i + 3]);
        // C4, C8 and CC lie within the range of frame markers but are not frame headers: C4 holds
        // Huffman tables, C8 is reserved and CC holds arithmetic coding conditioning.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // The header is read up to byte 8: two bytes of marker, two of length, one of sample
            // precision, then height and width, high byte first. A width stored as 03 84 is 3 ×
            // 256 + 132 = 900.
            if (i + 9 > b.size()) return j;
            j.baseline = marker == 0xC0;
            j.height = static_cast<unsigned char>(b[i + 5]) << 8 | static_cast<unsigned char>(b[i + 6]);
            j.width = static_cast<unsigned char>(b[i + 7]) << 8 | static_cast<unsigned char>(b[i + 8]);
            return j;
        }
        // The length counts its own two bytes but not the marker's, so a segment of length 16
        // moves 18 bytes on.
        i += 2 + len;
    }
    return j;
}

// Wine has no Windows.Data.Pdf (its activation fails and shcore's stream
// bridge aborts the renderer), so every preview is the placeholder page.
TEST(WineProtocol, PreviewIsThePlaceholderPageWithoutTheSystemRenderer) {
    TAVRIN_SKIP_WITHOUT(TAVRIN_CORPUS_DIR);
    Wine& wine = Wine::get();
    const std::string log = wine.defaultLog();
    for (const std::string file : {TAVRIN_SOURCE_DIR "/samples/contrato.pdf",
                                   TAVRIN_CORPUS_DIR "/qpdf/inherited-rotate.pdf",
                                   TAVRIN_CORPUS_DIR "/signing/pdf-background-test.pdf"}) {
        SCOPED_TRACE(file);
        const std::string pdf = quoted(base64File(file));
        // The page's proportions come from pdf_info in the same run, so the expected height
        // follows the host's own measure of the page.
        const std::string input = frame(request({{"operation", quoted("pdf_info")}, {"pdf_base64", pdf}})) +
                                  frame(request({{"operation", quoted("pdf_render")}, {"pdf_base64", pdf}, {"page", "0"}}));
        ProcessResult r;
        const std::string added = logAddedBy(log, [&] { r = wine.host({}, input); });
        const std::vector<std::string> answers = splitFrames(r.out);
        ASSERT_EQ(answers.size(), 2u) << r.err;
        const std::string& render = answers[1];
        EXPECT_NE(render.find(R"("ok":true)"), std::string::npos) << render.substr(0, 300);
        EXPECT_NE(render.find(R"("page":0,"rendered":false)"), std::string::npos) << render.substr(0, 300);
        const std::optional<std::string> jpeg = base64Decode(jsonString(render, "image_base64").value_or(""));
        ASSERT_TRUE(jpeg.has_value());
        const Jpeg j = readJpeg(*jpeg);
        EXPECT_TRUE(j.baseline);
        EXPECT_TRUE(j.ends);
        // The placeholder is 900 pixels wide and as tall as the page's
        // proportions give.
        const double w = jsonNumber(answers[0], "width").value_or(0);
        const double h = jsonNumber(answers[0], "height").value_or(0);
        // The width is the divisor below, and a missing member has become 0.
        ASSERT_GT(w, 0);
        EXPECT_EQ(j.width, 900);
        // A page of 595 × 842 gives 900 × 842 / 595 = 1273.6, so 1274 pixels after rounding.
        EXPECT_EQ(j.height, static_cast<int>(std::lround(900 * h / w)));
        EXPECT_NE(added.find("pdf_render: renderizador indisponível, usando página em branco: "), std::string::npos)
            << added;
        // A preview that falls back to the blank page still counts as a request that succeeded, so
        // both lines are expected.
        EXPECT_NE(added.find("pdf_render: ok em "), std::string::npos) << added;
    }
}

// Wine sets LOCALAPPDATA, USERNAME and USERDOMAIN from its own profile over
// what a Linux parent passes, so they are set by a Windows parent (cmd).
TEST(WineProtocol, EnvironmentNamesTheDataFolderAndTheUser) {
    Wine& wine = Wine::get();
    // Only the path is made up here; the folder is left for the host to create. Its name is not
    // ASCII on purpose, to take such a path through the environment.
    const std::string data = wine.scratch().file("Configuração");
    // There is no space before each "&&", because cmd would make it part of the variable's value.
    const std::string cmdLine = "set LOCALAPPDATA=" + windowsPath(data) +
                                "&& set USERNAME=joão&& set USERDOMAIN=EMPRESA&& " +
                                windowsPath(TAVRIN_WINDOWS_HOST);
    // The frames are given to cmd as standard input, which the host it starts inherits.
    const ProcessResult r = wine.run(
        "cmd", {"/c", cmdLine}, frame(kPingRequest) + frame(R"({"operation":"list_windows_certs"})"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> answers = splitFrames(r.out);
    ASSERT_EQ(answers.size(), 2u) << r.err;
    EXPECT_EQ(answers[0], kPing);
    EXPECT_EQ(jsonString(answers[1], "windows_user"), "EMPRESA\\joão");

    // Both folders were made, the log holds one line per request.
    const std::string log = test::readFile(data + "/TavrinSign/host.log");
    // Date, time and a number in brackets vary from run to run, so they are matched by shape. As
    // regex_match must cover the whole text, any further line in the log or another order of the
    // two fails the test.
    const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[\d+\] )";
    EXPECT_TRUE(std::regex_match(log, std::regex(stamp + R"(ping: ok em \d+ ms\n)" + stamp +
                                                 R"(list_windows_certs: ok em \d+ ms\n)")))
        << log;
}

}  // namespace
}  // namespace tavrin::winetest
