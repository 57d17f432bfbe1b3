/*
 * Starts the Python time-stamp server as a child process and learns its port from the first line
 * it prints. After that the two sides meet over HTTP and through files in the object's folder,
 * which the server writes and the accessors read afresh on each call. The verification helper runs
 * openssl against the certificates in that folder.
 */
#include "support/tsa.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace tavrin::test {

namespace {

std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

LocalTsa::LocalTsa() {
    int out[2];
    // Both pipe ends close at exec, while the copy dup2 puts on descriptor 1 stays open as the
    // server's standard output.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string script = TAVRIN_SOURCE_DIR "/tests/support/tsa_server.py";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        dup2(out[1], 1);
        execlp("python3", "python3", script.c_str(), dir_.path().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, the loop below sees end of file if the child exits
    // early, instead of waiting forever.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("a autoridade de teste não iniciou: " + line);
    // "PORT 8080" gives 8080: the number starts after five characters.
    port_ = std::stoi(line.substr(5));
}

LocalTsa::~LocalTsa() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string LocalTsa::url(const std::string& mode) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + mode;
}

std::string LocalTsa::lastQuery() const { return readAll(dir_.file("last-query.der")); }
std::string LocalTsa::lastHeaders() const { return readAll(dir_.file("last-headers.txt")); }
int LocalTsa::requests(const std::string& mode) const {
    // The count is the file's size in bytes; a missing file reads as empty and gives 0.
    return static_cast<int>(readAll(dir_.file("count-" + mode)).size());
}

std::string opensslVerifyToken(const LocalTsa& tsa, const std::string& token, const std::string& data,
                               bool tokenIsBare) {
    TempDir work;
    const std::string tokenFile = work.write("token.der", token);
    const std::string dataFile = work.write("data.bin", data);
    ProcessOptions opts;
    opts.args = {"ts", "-verify", "-in", tokenFile, "-data", dataFile, "-CAfile", tsa.caFile(),
                 "-untrusted", tsa.certFile()};
    if (tokenIsBare) opts.args.insert(opts.args.begin() + 4, "-token_in");
    const ProcessResult r = runProcess("/usr/bin/openssl", opts);
    if (r.exitCode == 0 && r.out.find("Verification: OK") != std::string::npos) return "";
    return r.out + r.err;
}

}  // namespace tavrin::test
