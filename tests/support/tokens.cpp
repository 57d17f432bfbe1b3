/*
 * Builds the throw-away key stores by running the real command line tools on files in a temporary
 * folder, and points the code under test at them through environment variables. Each store writes
 * its files first, then sets its variable, then runs the tools that depend on it. The scripted
 * pinentry shares no memory with the test: a shell script and the class exchange modes, answers
 * and received commands through files. Destruction restores the variable before the folder goes,
 * since the folder member is declared first.
 */
#include "support/tokens.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavrin::testtokens {

namespace {

// A file that cannot be opened reads as an empty string, with no error raised.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The private key as unencrypted PKCS #8 DER, which pkcs11-tool reads.
std::string pkcs8DER(const testpki::Key& key) {
    BIO* bio = BIO_new(BIO_s_mem());
    std::string out;
    if (bio != nullptr && i2d_PKCS8PrivateKey_bio(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        // The bytes belong to the BIO, so they are copied out before it is freed. When the
        // encoding fails, the string stays empty.
        out.assign(data, static_cast<std::size_t>(n));
    }
    BIO_free(bio);
    return out;
}

// The assertion lives in this void helper because constructors cannot use ASSERT macros. A failure
// is recorded on the running test and leaves only this helper; the caller goes on with its next
// statement.
void mustRun(const std::vector<std::string>& argv) {
    testpki::ToolResult r = testpki::runTool(argv);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.output;
}

constexpr const char* kPinentryScript = R"SH(#!/bin/sh
# Assuan stand-in for pinentry: every command line is recorded, GETPIN is
# answered from the files beside this script.
here=$(dirname "$0")/..
echo "OK Pleased to meet you"
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$here/commands"
  case "$line" in
    GETPIN)
      case "$(cat "$here/mode")" in
        pin) printf 'D %s\nOK\n' "$(cat "$here/pin")" ;;
        pins)
          printf 'D %s\nOK\n' "$(head -n 1 "$here/pins")"
          if [ "$(wc -l < "$here/pins")" -gt 1 ]; then
            tail -n +2 "$here/pins" > "$here/pins.next" && mv "$here/pins.next" "$here/pins"
          fi ;;
        cancel) echo "ERR 83886179 Operation cancelled <Pinentry>" ;;
        nodisplay) echo "ERR 83918950 Inappropriate ioctl for device <Pinentry>" ;;
        raw) cat "$here/raw" ;;
        vanish) exit 0 ;;
      esac ;;
    BYE) echo "OK closing connection"; exit 0 ;;
    *) echo "OK" ;;
  esac
done
)SH";

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // The old value is copied before the change, because the pointer from getenv may not survive
    // setenv. An unset variable leaves old_ empty, which makes the destructor unset it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

std::string softhsmModulePath() {
    std::istringstream in(readText("/usr/share/p11-kit/modules/softhsm2.module"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("module:", 0) != 0) continue;
        // The search starts at 7, the length of "module:". For "module: /usr/lib/x.so" the path
        // begins at 8; trailing blanks and a carriage return are cut. A line with nothing after
        // the colon is passed over.
        std::size_t b = line.find_first_not_of(" \t", 7);
        std::size_t e = line.find_last_not_of(" \t\r");
        if (b != std::string::npos) return line.substr(b, e - b + 1);
    }
    return {};
}

SoftHsmToken::SoftHsmToken(const std::string& label, const std::string& userPin)
    : label_(label), pin_(userPin), module_(softhsmModulePath()) {
    const std::string tokens = dir_.path() + "/tokens";
    mkdir(tokens.c_str(), 0700);
    const std::string conf = dir_.write("softhsm2.conf", "directories.tokendir = " + tokens +
                                                             "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // This must come before softhsm2-util runs, which finds the token folder through this
    // variable.
    conf_.emplace("SOFTHSM2_CONF", conf);
    mustRun({"softhsm2-util", "--init-token", "--free", "--label", label_, "--so-pin", "5678", "--pin", pin_});
}

SoftHsmToken::~SoftHsmToken() = default;

void SoftHsmToken::add(const TokenEntry& e) {
    ASSERT_FALSE(module_.empty()) << "SoftHSM module not registered with p11-kit";
    // Certificates are public objects, written without a login (which costs
    // SoftHSM a PIN derivation each time).
    std::vector<std::string> base = {"pkcs11-tool", "--module", module_, "--token-label", label_};
    if (e.withKey) {
        std::vector<std::string> argv = base;
        // Writing a private key needs the user's login, unlike the certificate below.
        argv.insert(argv.end(), {"--login", "--pin", pin_});
        const std::string key = dir_.write("key.der", pkcs8DER(e.cert->key));
        argv.insert(argv.end(), {"--write-object", key, "--type", "privkey", "--usage-sign", "--label", e.label});
        if (!e.idHex.empty()) argv.insert(argv.end(), {"--id", e.idHex});
        if (e.alwaysAuth) argv.push_back("--always-auth");
        mustRun(argv);
    }
    std::vector<std::string> argv = base;
    const std::string cert = dir_.write("cert.der", e.cert->der);
    argv.insert(argv.end(), {"--write-object", cert, "--type", "cert", "--label", e.label});
    // The same ID as on the key is what lets PKCS#11 users pair the two objects.
    if (!e.idHex.empty()) argv.insert(argv.end(), {"--id", e.idHex});
    mustRun(argv);
}

NssDb::NssDb(const std::string& password) : home_(dir_.path() + "/home"), password_(password) {
    const std::string db = home_ + "/.pki/nssdb";
    mkdir(home_.c_str(), 0700);
    // mkdir makes one level at a time, so the parents come first.
    mkdir((home_ + "/.pki").c_str(), 0700);
    mkdir(db.c_str(), 0700);
    homeEnv_.emplace("HOME", home_);
    if (password_.empty()) {
        // Without this option certutil would ask for a password and wait for input.
        mustRun({"certutil", "-N", "-d", "sql:" + db, "--empty-password"});
    } else {
        const std::string pw = dir_.write("dbpw", password_ + "\n");
        mustRun({"certutil", "-N", "-d", "sql:" + db, "-f", pw});
    }
}

NssDb::~NssDb() = default;

void NssDb::importWithKey(const testpki::Cert& cert, const std::string& nickname) {
    // pk12util names the certificate after the PKCS #12 friendly name; the
    // file is made here with that name.
    const std::string p12 = dir_.write("import.p12", testpki::makePFX(cert, {}, "x"));
    // -W is the password of the PKCS #12 file, the same "x" given to makePFX; -K below is the
    // database's own.
    std::vector<std::string> argv = {"pk12util", "-i", p12, "-d", "sql:" + dbDir(), "-W", "x", "-n", nickname};
    if (!password_.empty()) argv.insert(argv.end(), {"-K", password_});
    mustRun(argv);
}

void NssDb::addCert(const testpki::Cert& cert, const std::string& nickname) {
    const std::string der = dir_.write("cert.der", cert.der);
    // The empty trust fields ",," add the certificate without any trust of its own.
    std::vector<std::string> argv = {"certutil", "-A", "-d", "sql:" + dbDir(), "-n", nickname, "-t", ",,", "-i", der};
    if (!password_.empty()) argv.insert(argv.end(), {"-f", dir_.write("dbpw", password_ + "\n")});
    mustRun(argv);
}

// dir_ is declared before env_, so the folder exists when HOME is set to it.
EmptyHome::EmptyHome() : env_("HOME", dir_.path()) {}

ScriptedPinentry::ScriptedPinentry() {
    const std::string bin = dir_.path() + "/bin";
    mkdir(bin.c_str(), 0700);
    const std::string script = bin + "/pinentry";
    writeText(script, kPinentryScript);
    // The script needs the execute permission, or a search of PATH would not run it.
    chmod(script.c_str(), 0700);
    writeText(dir_.path() + "/commands", "");
    answerPin("1234");
    const char* old = std::getenv("PATH");
    path_.emplace("PATH", bin + ":" + (old != nullptr ? old : "/usr/bin:/bin"));
}

ScriptedPinentry::~ScriptedPinentry() = default;

void ScriptedPinentry::answerPin(const std::string& escapedPin) {
    writeText(dir_.path() + "/pin", escapedPin);
    // The mode is written after the answer, so a script that reads the new mode finds the matching
    // PIN in place.
    writeText(dir_.path() + "/mode", "pin");
}

// One PIN goes on each line, as the script's head and tail expect. An empty list makes GETPIN
// answer with an empty data line.
void ScriptedPinentry::answerPins(const std::vector<std::string>& escapedPins) {
    std::string lines;
    for (const std::string& pin : escapedPins) lines += pin + "\n";
    writeText(dir_.path() + "/pins", lines);
    writeText(dir_.path() + "/mode", "pins");
}

void ScriptedPinentry::cancel() { writeText(dir_.path() + "/mode", "cancel"); }

void ScriptedPinentry::failNoDisplay() { writeText(dir_.path() + "/mode", "nodisplay"); }

void ScriptedPinentry::answerRaw(const std::string& lines) {
    writeText(dir_.path() + "/raw", lines);
    writeText(dir_.path() + "/mode", "raw");
}

void ScriptedPinentry::reset() {
    writeText(dir_.path() + "/commands", "");
    answerPin("1234");
}

void ScriptedPinentry::vanish() { writeText(dir_.path() + "/mode", "vanish"); }

std::vector<std::string> ScriptedPinentry::commands() const {
    std::vector<std::string> out;
    std::istringstream in(readText(dir_.path() + "/commands"));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

int ScriptedPinentry::prompts() const {
    int n = 0;
    // Only a line that is exactly GETPIN counts; other commands, SETPROMPT for one, do not.
    for (const std::string& c : commands()) n += c == "GETPIN" ? 1 : 0;
    return n;
}

}  // namespace tavrin::testtokens
