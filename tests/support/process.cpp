/*
 * Starts child programs with a chosen environment and talks to them through pipes. One way feeds a
 * whole input and gathers both outputs in a single poll loop until the child closes them; the
 * other keeps the child running and exchanges length-prefixed messages one at a time. Both prepare
 * argument and environment arrays before fork, so the child only redirects descriptors and calls
 * execve. Both also set SIGPIPE to ignored for the entire test process, turning a write to a dead
 * child into an error return.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tavrin::test {

namespace {

// The test's environment with the changes applied, as "NAME=value" texts.
std::vector<std::string> childEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> envMap;
    for (char** e = environ; *e; e++) {
        const std::string kv = *e;
        // Split at the first '=', so "A=b=c" gives the name A and the value "b=c".
        const auto eq = kv.find('=');
        if (eq != std::string::npos) envMap[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : changes) {
        // A change with a value sets or replaces the variable; one without a value removes it from
        // the child's environment.
        if (v) envMap[k] = *v;
        else envMap.erase(k);
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : envMap) envStrings.push_back(k + "=" + v);
    return envStrings;
}

// The result points into texts, which must outlive it and stay unchanged until execve. The closing
// null is how execve finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& s : texts) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const ProcessOptions& opts) {
    // A child that exits before reading all its input must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec drops the child's spare pipe ends at execve, while the copies made by dup2
    // stay open. Otherwise the child would hold the write end of its own input and never see it
    // end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");

    // Build the environment before forking.
    std::vector<std::string> envStrings = childEnvironment(opts.env);
    std::vector<char*> envp = pointers(envStrings);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), opts.args.begin(), opts.args.end());
    std::vector<char*> argv = pointers(argStrings);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Set after fork, so the limit binds the child and not the test. Exit code 126 tells a
        // failed limit from 127, a failed execve.
        if (opts.addressSpaceLimit != 0) {
            const rlimit limit{opts.addressSpaceLimit, opts.addressSpaceLimit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        // execve does not search PATH, so program must be a path.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held these write ends, out and err would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    ProcessResult result;
    bool killed = false;
    std::size_t written = 0;
    int inFd = in[1];
    if (opts.input.empty()) {
        // Closing at once gives the child an empty input instead of one it would wait on.
        close(inFd);
        inFd = -1;
    } else {
        // A blocking write of a large input could deadlock: the child stuck writing output that
        // nobody reads, the parent stuck writing input.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen || inFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        const bool watching = opts.killWhen && !killed;
        // After the kill the loop goes on, so output already in the pipes is still collected.
        if (watching && opts.killWhen()) {
            kill(pid, SIGKILL);
            killed = true;
        }
        // While a kill condition is pending, poll wakes every millisecond to test it again;
        // otherwise it sleeps until a descriptor is ready.
        if (poll(fds, n, watching ? 1 : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; i++) {
            // Hang-up and error flags count as well as readiness: the read or write that follows
            // then reports the end or the failure.
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                const ssize_t w = write(inFd, opts.input.data() + written, opts.input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // If the child no longer reads, the write fails with EPIPE. The rest of the input
                // is given up by counting it as written, which closes the pipe just below.
                if (w < 0 && errno != EAGAIN) written = opts.input.size();
                if (written == opts.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r <= 0) {
                if (fds[i].fd == out[0]) outOpen = false;
                else errOpen = false;
                continue;
            }
            (fds[i].fd == out[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    // The outputs are at their end by now, so waiting here cannot hold up a child that is blocked
    // on a full pipe.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

FramedProcess::FramedProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::optional<std::string>>& env) {
    signal(SIGPIPE, SIG_IGN);
    // Only input and output are piped; the child's standard error goes where the test's own goes.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
    std::vector<std::string> envStrings = childEnvironment(env);
    std::vector<char*> envp = pointers(envStrings);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(argStrings);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
}

// A destroyed object leaves no running child or open pipe behind; after an explicit finish() this
// does nothing more.
FramedProcess::~FramedProcess() { finish(); }

namespace {

// A pipe may take only part of the bytes in one write, so this goes on from where the last one
// stopped.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool readAll(int fd, char* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = read(fd, buf + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        // 0 is end of file: the child closed its output before n bytes came.
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

// Sends one frame and blocks until one whole frame comes back, so the child must answer each
// request. An empty string means the conversation is over or broke off, and looks the same as an
// empty answer.
std::string FramedProcess::ask(const std::string& json) {
    if (in_ < 0) return {};
    const auto n = static_cast<std::uint32_t>(json.size());
    const std::string header{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                             static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
    if (!writeAll(in_, header) || !writeAll(in_, json)) return {};
    unsigned char len[4];
    if (!readAll(out_, reinterpret_cast<char*>(len), 4)) return {};
    // Lowest byte first: 70 11 01 00 (hex) is 70000. The top byte is widened to unsigned first,
    // since shifting it as an int could reach the sign bit.
    const std::uint32_t m = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<std::uint32_t>(len[3]) << 24);
    std::string answer(m, '\0');
    if (!readAll(out_, answer.data(), m)) return {};
    return answer;
}

int FramedProcess::finish() {
    // A second call finds pid_ cleared and returns the stored code, without waiting on a process
    // already reaped.
    if (pid_ <= 0) return exitCode_;
    // Closing the input comes before the wait: end of file is what lets a child that reads
    // requests in a loop stop, and waiting first could last forever.
    if (in_ >= 0) close(in_);
    in_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
    // A child ended by a signal gives -1.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
}

}  // namespace tavrin::test
