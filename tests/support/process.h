// Runs a program with chosen arguments, environment and standard input, and
// collects its standard output, standard error and exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::vector<std::string> args;  // without the program itself
    // Variables set (or, with nullopt, removed) on top of the test's own
    // environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string input;
    // Asked about every millisecond while the program runs; the first true
    // kills it (SIGKILL).
    std::function<bool()> killWhen;
    // Address space the program may use (setrlimit RLIMIT_AS in the child
    // before exec); 0 leaves the test's own limit.
    std::uint64_t addressSpaceLimit = 0;
};

ProcessResult runProcess(const std::string& program, const ProcessOptions& opts);

// A program spoken to in frames, one request and its answer at a time, so
// that a request can use what an earlier answer said. Its standard error is
// the test's.
class FramedProcess {
public:
    FramedProcess(const std::string& program, const std::vector<std::string>& args = {},
                  const std::map<std::string, std::optional<std::string>>& env = {});
    ~FramedProcess();
    FramedProcess(const FramedProcess&) = delete;
    FramedProcess& operator=(const FramedProcess&) = delete;

    // Writes the request's frame and reads one answer; empty when the
    // program went away.
    std::string ask(const std::string& json);
    // Ends the input and waits: the exit code, -1 when killed.
    int finish();

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int exitCode_ = -1;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace tavrin::test
