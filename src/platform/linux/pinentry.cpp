#include "platform/linux/pinentry.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/limits.h"
#include "common/text.h"

extern char** environ;

namespace tavrin::pinentry {

namespace {

constexpr std::size_t kSecretCapacity = limits::kMaxAssuanLine;

// gpg-error codes (low 16 bits of the number after ERR) of a dialog closed
// by the user.
constexpr unsigned kErrCanceled = 99;
constexpr unsigned kErrFullyCanceled = 198;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One Assuan conversation with a pinentry child over a socket that is both
// its standard input and output. Every byte read passes through one buffer,
// which is wiped when the conversation ends, since it held the PIN.
class Conversation {
public:
    ~Conversation() { finish(); }

    std::string start(const std::string& program) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            return strprintf("não foi possível iniciar o pinentry (%s)", std::strerror(errno));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
        posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("pinentry"), nullptr};
        pid_t pid = -1;
        int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(sv[1]);
        if (rc != 0) {
            close(sv[0]);
            return strprintf("não foi possível iniciar o pinentry (%s)", std::strerror(rc));
        }
        fd_ = sv[0];
        pid_ = pid;
        return {};
    }

    // Sends one command line; false when pinentry has gone away.
    bool send(std::string_view line) {
        std::string out(line);
        out += '\n';
        std::size_t done = 0;
        while (done < out.size()) {
            // MSG_NOSIGNAL: a pinentry that died must not kill the host.
            ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next line without its newline, valid until the next call; false
    // at the end of the stream or on a line longer than the protocol allows.
    bool nextLine(std::string_view& line) {
        consume();
        for (;;) {
            void* nl = std::memchr(buf_.data(), '\n', len_);
            if (nl != nullptr) {
                lineLen_ = static_cast<std::size_t>(static_cast<char*>(nl) - buf_.data());
                line = std::string_view(buf_.data(), lineLen_);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                return true;
            }
            if (len_ == buf_.size()) return false;
            ssize_t n = ::read(fd_, buf_.data() + len_, buf_.size() - len_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            len_ += static_cast<std::size_t>(n);
        }
    }

    void finish() {
        if (fd_ >= 0) {
            send("BYE");
            close(fd_);
            fd_ = -1;
        }
        explicit_bzero(buf_.data(), buf_.size());
        len_ = 0;
        lineLen_ = kNoLine;
        if (pid_ > 0) {
            reap();
            pid_ = -1;
        }
    }

private:
    static constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

    void consume() {
        if (lineLen_ == kNoLine) return;
        std::size_t used = lineLen_ + 1;
        std::memmove(buf_.data(), buf_.data() + used, len_ - used);
        len_ -= used;
        explicit_bzero(buf_.data() + len_, buf_.size() - len_);
        lineLen_ = kNoLine;
    }

    // pinentry ends after BYE or at the end of its input; one that lingers
    // is killed so that the host never waits on it.
    void reap() {
        for (int i = 0; i < 100; ++i) {
            pid_t r = waitpid(pid_, nullptr, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) return;
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    int fd_ = -1;
    pid_t pid_ = -1;
    std::array<char, 2 * limits::kMaxAssuanLine + 2> buf_{};
    std::size_t len_ = 0;
    std::size_t lineLen_ = kNoLine;
};

struct Answer {
    enum Kind { Ok, Err, Broken } kind = Broken;
    unsigned long code = 0;
    std::string text;
};

// Reads the lines that answer one command up to its OK or ERR. Data lines go
// into `data` when given; a data line where none is expected is a fault.
Answer readAnswer(Conversation& c, Secret* data) {
    std::string_view line;
    while (c.nextLine(line)) {
        if (line == "OK" || line.starts_with("OK ")) return {Answer::Ok, 0, {}};
        if (line.starts_with("ERR ")) {
            std::string_view rest = line.substr(4);
            Answer a{Answer::Err, 0, {}};
            std::size_t i = 0;
            while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
                a.code = a.code * 10 + static_cast<unsigned long>(rest[i] - '0');
                if (a.code > 0xFFFFFFFFul) a.code = 0xFFFFFFFFul;
                ++i;
            }
            while (i < rest.size() && rest[i] == ' ') ++i;
            a.text = toValidUtf8(rest.substr(i));
            return a;
        }
        if (line.starts_with("D ")) {
            if (data == nullptr || !unescapeData(line.substr(2), *data)) return {};
            continue;
        }
        if (line.empty() || line[0] == '#' || line == "S" || line.starts_with("S ")) continue;
        return {};  // INQUIRE and anything unknown: pinentry never sends them to us
    }
    return {};
}

bool isCancel(unsigned long code) {
    unsigned low = static_cast<unsigned>(code & 0xFFFF);
    return low == kErrCanceled || low == kErrFullyCanceled;
}

Reply failed(std::string text) {
    Reply r;
    r.outcome = Outcome::Failed;
    r.failure = std::move(text);
    return r;
}

}  // namespace

Secret::Secret() : buf_(new char[kSecretCapacity]()) {}

Secret::~Secret() { clear(); }

Secret::Secret(Secret&& other) noexcept : buf_(std::move(other.buf_)), size_(std::exchange(other.size_, 0)) {
    other.buf_.reset(new char[kSecretCapacity]());
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        clear();
        std::swap(buf_, other.buf_);
        std::swap(size_, other.size_);
    }
    return *this;
}

bool Secret::append(char c) {
    if (size_ >= kSecretCapacity) return false;
    buf_[size_++] = c;
    return true;
}

void Secret::clear() {
    if (buf_) explicit_bzero(buf_.get(), kSecretCapacity);
    size_ = 0;
}

std::string escapeArgument(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '%' || c == '\r' || c == '\n') {
            out += strprintf("%%%02X", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

bool unescapeData(std::string_view s, Secret& out) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            if (s.size() - i < 3) return false;
            int hi = hexValue(s[i + 1]);
            int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return false;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (!out.append(c)) return false;
    }
    return true;
}

std::string findOnPath(const std::string& name, const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

Reply askPin(const Request& req) {
    const char* pathEnv = std::getenv("PATH");
    std::string program = findOnPath("pinentry", pathEnv != nullptr ? pathEnv : "");
    if (program.empty()) return failed("o programa pinentry não foi encontrado para pedir o PIN");

    Conversation c;
    if (std::string why = c.start(program); !why.empty()) return failed(why);

    Answer greeting = readAnswer(c, nullptr);
    if (greeting.kind != Answer::Ok) return failed("o pinentry não respondeu como esperado");

    // Settings that this pinentry does not know are answered with ERR and
    // only make the dialog plainer, so their answers are not checked.
    auto setting = [&c](const std::string& line) {
        if (!c.send(line)) return false;
        return readAnswer(c, nullptr).kind != Answer::Broken;
    };
    bool alive = setting("SETTITLE " + escapeArgument(req.title)) &&
                 setting("SETDESC " + escapeArgument(req.description)) &&
                 setting("SETPROMPT " + escapeArgument(req.prompt));
    if (alive && !req.error.empty()) alive = setting("SETERROR " + escapeArgument(req.error));
    // A command-line run has a terminal where a text-mode pinentry can ask.
    if (alive && isatty(STDIN_FILENO)) {
        if (const char* tty = ttyname(STDIN_FILENO)) {
            alive = setting(std::string("OPTION ttyname=") + escapeArgument(tty));
            const char* term = std::getenv("TERM");
            if (alive && term != nullptr) alive = setting(std::string("OPTION ttytype=") + escapeArgument(term));
        }
    }
    if (!alive || !c.send("GETPIN")) return failed("o pinentry não respondeu como esperado");

    Reply reply;
    Answer a = readAnswer(c, &reply.pin);
    switch (a.kind) {
    case Answer::Ok:
        reply.outcome = Outcome::Entered;
        return reply;
    case Answer::Err:
        reply.pin.clear();
        if (isCancel(a.code)) {
            reply.outcome = Outcome::Cancelled;
            return reply;
        }
        return failed(strprintf("o pinentry não pôde pedir o PIN (%s)",
                                a.text.empty() ? strprintf("ERR %lu", a.code).c_str() : a.text.c_str()));
    case Answer::Broken:
        break;
    }
    return failed("o pinentry não respondeu como esperado");
}

}  // namespace tavrin::pinentry
