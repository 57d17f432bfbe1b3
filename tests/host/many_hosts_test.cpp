// Several hosts at once, as a browser starts one per tab or window: they
// share the output folder and the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "host/base64.h"
#include "host/json.h"
#include "host/sign_docs.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/validators.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

constexpr int kHosts = 8;
constexpr std::uint64_t kRotateAbove = 0x80000;

// Runs one host per entry, all started together.
std::vector<test::ProcessResult> runTogether(const std::vector<test::ProcessOptions>& runs) {
    std::vector<test::ProcessResult> results(runs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); i++) {
        threads.emplace_back([&, i] { results[i] = test::runProcess(TAVRIN_HOST_BINARY, runs[i]); });
    }
    for (std::thread& t : threads) t.join();
    return results;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    EXPECT_EQ(start, text.size()) << "the log ends inside a line";
    return lines;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::string memberText(const std::string& answer, const std::string& key) {
    std::smatch m;
    const std::regex re("\"" + key + "\":\"([^\"]*)\"");
    return std::regex_search(answer, m, re) ? m[1].str() : std::string();
}

TEST(ManyHosts, SigningOneNameIntoOneFolderGivesEachHostItsOwnWholeFile) {
    const auto& pki = validate::signers();
    test::TempDir dir;
    const std::string output = dir.file("home/Downloads/TavrinSign");

    // Each host signs its own document under the same name, so that every
    // saved file shows whose it is.
    std::vector<std::string> documents;
    std::vector<test::ProcessOptions> runs;
    for (int i = 0; i < kHosts; i++) {
        std::string doc = signtest::document(signtest::Layout::Classic);
        const std::string text = "Contrato de teste";
        doc.replace(doc.find(text), text.size(), "Contrato do host" + std::to_string(i));
        documents.push_back(doc);
        json::Object request{{"operation", "sign_pdf_a1"},
                             {"pdf_base64", base64Encode(doc)},
                             {"pfx_base64", base64Encode(pki.rsaPFX)},
                             {"password", validate::kPFXPassword},
                             {"pdf_name", "Contrato.pdf"}};
        std::string body;
        ASSERT_FALSE(json::write(body, request));
        test::ProcessOptions o;
        o.env = {{"HOME", dir.file("home")}, {"XDG_CONFIG_HOME", dir.file("config")},
                 {"LOCALAPPDATA", dir.file("data")}, {"TZ", "UTC0"}};
        o.input = test::frame(body);
        runs.push_back(std::move(o));
    }
    const std::vector<test::ProcessResult> results = runTogether(runs);

    std::set<std::string> expectedNames = {"Contrato_assinado.pdf"};
    for (int n = 2; n <= kHosts; n++) expectedNames.insert("Contrato_assinado (" + std::to_string(n) + ").pdf");
    std::set<std::string> answered;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kHosts; i++) {
        SCOPED_TRACE("host " + std::to_string(i));
        EXPECT_EQ(results[i].exitCode, 0) << results[i].err;
        const std::vector<std::string> answers = test::splitFrames(results[i].out);
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_NE(answers[0].find("\"ok\":true"), std::string::npos) << answers[0];
        const std::string name = memberText(answers[0], "file_name");
        answered.insert(name);
        // The file under the name this host was given holds its document.
        const std::string saved = test::readFile(output + "/" + name);
        EXPECT_TRUE(saved.starts_with(documents[i])) << name << " is not host " << i << "'s document";
        files.emplace_back(output + "/" + name, validate::kRSASignerCN);
    }
    EXPECT_EQ(answered, expectedNames);
    EXPECT_EQ(namesIn(output), expectedNames) << "nothing but the signed files is left";
    for (const validate::Verdict& v : validate::checkAll(files)) EXPECT_EQ(v.problems(), "") << v.path;

    std::set<std::string> pids;
    const std::regex line(R"(^[-0-9]{10} [:0-9]{8} \[(\d+)\] sign_pdf_a1: ok em \d+ ms$)");
    for (const std::string& l : linesOf(test::readFile(dir.file("data/TavrinSign/host.log")))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        pids.insert(m[1].str());
    }
    EXPECT_EQ(pids.size(), static_cast<std::size_t>(kHosts));
}

// Hosts that stay connected while the log passes the rotation size several
// times: each line whole and in one piece, each host's lines in order, only
// the two generations on disk, and neither grown far past the threshold
// (a host that kept writing a file rotated by another would grow it).
TEST(ManyHosts, LoggingPastTheRotationSizeTogetherKeepsLinesWholeAndTwoGenerations) {
    test::TempDir dir;
    constexpr int kRequests = 1200;
    // Unknown operations: each leaves a line of about 230 bytes (the name
    // cut to 64 bytes, twice), so that 8 hosts write some 2 MB.
    const std::string padding(100, 'x');
    std::vector<test::ProcessOptions> runs;
    for (int h = 0; h < kHosts; h++) {
        test::ProcessOptions o;
        o.env = {{"LOCALAPPDATA", dir.path()}};
        for (int i = 0; i < kRequests; i++) {
            o.input += test::frame("{\"operation\":\"op-" + std::to_string(h) + "-" + std::to_string(i) + "-" + padding +
                                   "\"}");
        }
        runs.push_back(std::move(o));
    }
    const std::vector<test::ProcessResult> results = runTogether(runs);
    for (int h = 0; h < kHosts; h++) {
        EXPECT_EQ(results[h].exitCode, 0) << "host " << h << ": " << results[h].err;
        EXPECT_EQ(test::splitFrames(results[h].out).size(), static_cast<std::size_t>(kRequests)) << "host " << h;
    }

    const std::string folder = dir.file("TavrinSign");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"host.log", "host.log.1"}));
    const std::regex whole(R"(^[-0-9]{10} [:0-9]{8} \[(\d+)\] op-(\d)-(\d+)-x+…: erro em \d+ ms: )"
                           R"(Operação desconhecida: "op-\d-\d+-x+"…\. Atualize o Tavrin Sign Host\.$)");
    std::map<int, std::string> pidOfHost;
    std::size_t lineBytes = 0;
    for (const std::string name : {"host.log.1", "host.log"}) {
        SCOPED_TRACE(name);
        const std::string text = test::readFile(folder + "/" + name);
        std::map<int, int> lastSeen;
        for (const std::string& line : linesOf(text)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
            const int host = std::stoi(m[2].str());
            const int seq = std::stoi(m[3].str());
            // A line is one process's: the pid is the same for all lines of
            // a host and differs between hosts.
            auto [it, fresh] = pidOfHost.emplace(host, m[1].str());
            EXPECT_EQ(it->second, m[1].str()) << "host " << host;
            if (lastSeen.count(host)) {
                EXPECT_GT(seq, lastSeen[host]) << "host " << host;
            }
            lastSeen[host] = seq;
            lineBytes = std::max(lineBytes, line.size() + 1);
        }
        // Each host writes at most one line into a file past the threshold
        // before it notices.
        EXPECT_LE(text.size(), kRotateAbove + kHosts * lineBytes);
    }
    std::set<std::string> pids;
    for (const auto& [host, pid] : pidOfHost) pids.insert(pid);
    EXPECT_EQ(pids.size(), pidOfHost.size());
    EXPECT_GE(fs::file_size(folder + "/host.log.1"), kRotateAbove);
}

}  // namespace
}  // namespace tavrin
