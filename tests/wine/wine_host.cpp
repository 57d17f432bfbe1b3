#include "wine/wine_host.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "host/base64.h"
#include "support/validators.h"

namespace tavrin::winetest {

namespace {

// Longest run of one Windows program; making the prefix takes ~15 s.
constexpr const char* kRunSeconds = "300";

bool started = false;
// Whether this program started the prefix's wineserver; one kept by the
// test phase (scripts/wine-phase.sh) is left to it.
bool ownServer = false;

// Ends the prefix's wineserver once every test of the program has run.
class WineEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (started && ownServer) Wine::stop();
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WineEnvironment);

std::string trimEnd(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

}  // namespace

std::string windowsPath(const std::string& linuxPath) {
    std::string out = "Z:";
    for (char c : linuxPath) out.push_back(c == '/' ? '\\' : c);
    return out;
}

Wine& Wine::get() {
    started = true;
    static Wine wine;
    return wine;
}

Wine::Wine() : prefix_(TAVRIN_WINE_PREFIX) {
    for (const char* file : {TAVRIN_WINDOWS_HOST, TAVRIN_PLANT_CERT}) {
        if (!std::filesystem::exists(file)) {
            throw std::runtime_error(std::string(file) + " is missing: build the windows preset first");
        }
    }
    std::filesystem::create_directories(std::filesystem::path(prefix_).parent_path());
    // The first program run in a new prefix makes it.
    if (!std::filesystem::exists(prefix_ + "/system.reg")) run("cmd", {"/c", "echo"});
    // Debian's wineserver ends as soon as its last program does, so that
    // every program would start Wine's services anew (seconds each): keep
    // one running between programs (ended at exit, or 30 s after the last
    // one should the test program die), unless one runs already. Its output
    // goes nowhere, so that the server does not hold the test's pipes open.
    test::ProcessOptions server;
    server.args = {"-c", "exec /usr/lib/wine/wineserver -p30 </dev/null >/dev/null 2>&1"};
    server.env["WINEPREFIX"] = prefix_;
    ownServer = test::runProcess("/bin/sh", server).exitCode == 0;
    const ProcessResult r = run("cmd", {"/c", "echo", "%USERDOMAIN%\\%USERNAME%&", "echo", "%LOCALAPPDATA%"});
    const std::size_t nl = r.out.find('\n');
    if (r.exitCode != 0 || nl == std::string::npos) throw std::runtime_error("Wine does not start: " + r.out + r.err);
    user_ = trimEnd(r.out.substr(0, nl));
    localAppData_ = trimEnd(r.out.substr(nl + 1));
}

std::unique_ptr<test::FramedProcess> Wine::converse(const std::string& program,
                                                   const std::vector<std::string>& args) const {
    // Standard error goes to a file, for the same reason as in run().
    const std::string err = scratch_.file("wine-converse.err");
    std::filesystem::remove(err);
    std::vector<std::string> all = {"-c", "exec 2>\"$0\"; exec /usr/bin/timeout -k 5 \"$@\"", err, kRunSeconds,
                                    TAVRIN_WINE_RUN, prefix_, program};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<test::FramedProcess>(
        "/bin/sh", all,
        std::map<std::string, std::optional<std::string>>{
            {"TAVRIN_WINE_HOME", std::nullopt}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
}

ProcessResult Wine::run(const std::string& program, const std::vector<std::string>& args,
                        const std::string& input) const {
    // Output goes through files: Wine's services, started by the first
    // program and kept by the server, would hold pipes open for good.
    const std::string out = scratch_.file("wine.out"), err = scratch_.file("wine.err");
    // New files each time, apart from any that a service still holds.
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    test::ProcessOptions o;
    o.args = {"-c", "exec >\"$0\" 2>\"$1\"; shift; exec /usr/bin/timeout -k 5 \"$@\"", out, err, kRunSeconds,
              TAVRIN_WINE_RUN, prefix_, program};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.input = input;
    // The prefix's home folder is always the script's own choice, and no
    // display is used.
    o.env["TAVRIN_WINE_HOME"] = std::nullopt;
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    ProcessResult r = test::runProcess("/bin/sh", o);
    r.out = test::readFile(out);
    r.err = test::readFile(err);
    return r;
}

void Wine::stop() {
    test::ProcessOptions o;
    o.args = {"-k"};
    o.env["WINEPREFIX"] = TAVRIN_WINE_PREFIX;
    test::runProcess("/usr/lib/wine/wineserver", o);
}

std::string Wine::linuxPath(const std::string& windowsPath) const {
    if (windowsPath.size() < 3 || windowsPath[1] != ':' || windowsPath[2] != '\\') {
        throw std::runtime_error("not an absolute Windows path: " + windowsPath);
    }
    // dosdevices holds one link per drive letter: z: to /, c: to drive_c.
    std::string out = prefix_ + "/dosdevices/";
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0]))));
    out += ":";
    for (std::size_t i = 2; i < windowsPath.size(); i++) out.push_back(windowsPath[i] == '\\' ? '/' : windowsPath[i]);
    return out;
}

void Wine::reg(const std::vector<std::string>& args, bool mustSucceed) const {
    const ProcessResult r = run("reg", args);
    if (mustSucceed && r.exitCode != 0) throw std::runtime_error("reg failed: " + r.out + r.err);
}

const Wine::Folder& Wine::downloads() {
    if (!downloads_) {
        const std::string folder = scratch_.file("Transferências do usuário");
        std::filesystem::create_directories(folder);
        // FOLDERID_Downloads as the user's shell folders name it.
        reg({"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", "/v",
             "{374DE290-123F-4565-9164-39C4925E467B}", "/t", "REG_EXPAND_SZ", "/d", windowsPath(folder), "/f"},
            true);
        downloads_ = Folder{windowsPath(folder), folder};
    }
    return *downloads_;
}

Wine::Folder Wine::output() {
    const Folder& d = downloads();
    return Folder{d.win + "\\TavrinSign", d.onDisk + "/TavrinSign"};
}

const std::string& Wine::planted() {
    if (thumbprint_.empty()) {
        const validate::TestSigners& s = validate::signers();
        const std::string pfx = scratch_.write("signer.pfx", s.rsaPFX);
        const std::string ca = scratch_.write("ca.der", s.ca.der);
        // Certificates planted by earlier test programs go first; a fresh
        // prefix has no MY key at all, and the store is opened as existing.
        reg({"delete", "HKCU\\Software\\Microsoft\\SystemCertificates\\MY", "/f"}, false);
        reg({"delete", "HKCU\\Software\\Microsoft\\SystemCertificates\\ROOT", "/f"}, false);
        reg({"add", "HKCU\\Software\\Microsoft\\SystemCertificates\\MY", "/f"}, true);
        const ProcessResult r =
            run(TAVRIN_PLANT_CERT, {windowsPath(pfx), validate::kPFXPassword, windowsPath(ca)});
        const std::string thumb = trimEnd(r.out);
        if (r.exitCode != 0 || thumb.size() != 40) throw std::runtime_error("plant_cert: " + r.out + r.err);
        thumbprint_ = thumb;
    }
    return thumbprint_;
}

std::optional<std::string> jsonString(const std::string& json, const std::string& key) {
    const std::string open = "\"" + key + "\":\"";
    std::size_t i = json.find(open);
    if (i == std::string::npos) return std::nullopt;
    std::string out;
    for (i += open.size(); i < json.size() && json[i] != '"'; i++) {
        if (json[i] != '\\') {
            out.push_back(json[i]);
            continue;
        }
        if (++i >= json.size()) break;
        switch (json[i]) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'u': {
            // The host escapes only ASCII this way (<, >, &, controls).
            const unsigned long cp = std::strtoul(json.substr(i + 1, 4).c_str(), nullptr, 16);
            out.push_back(static_cast<char>(cp));
            i += 4;
            break;
        }
        default: out.push_back(json[i]);
        }
    }
    return out;
}

std::optional<double> jsonNumber(const std::string& json, const std::string& key) {
    const std::string open = "\"" + key + "\":";
    const std::size_t i = json.find(open);
    if (i == std::string::npos) return std::nullopt;
    return std::strtod(json.c_str() + i + open.size(), nullptr);
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

std::string request(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{";
    for (const auto& [k, v] : members) {
        if (out.size() > 1) out += ",";
        out += quoted(k) + ":" + v;
    }
    return out + "}";
}

std::string base64File(const std::string& path) {
    const std::string bytes = test::readFile(path);
    if (bytes.empty()) throw std::runtime_error("cannot read " + path);
    return base64Encode(bytes);
}

}  // namespace tavrin::winetest
