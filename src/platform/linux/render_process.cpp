#include "platform/linux/render_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/limits.h"
#include "common/text.h"
#include "platform/linux/render_poppler.h"

namespace tavrin {

namespace {

RenderChildHook childHook = nullptr;

}  // namespace

void setRenderChildHookForTesting(RenderChildHook hook) { childHook = hook; }

namespace render {

namespace {

// ---- Inside the renderer process ------------------------------------------

// The address space of this process now (what it inherited from the host
// included), from /proc/self/statm; 0 when unknown.
std::uint64_t currentAddressSpace() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long long pages = 0;
    const int got = std::fscanf(f, "%llu", &pages);
    std::fclose(f);
    if (got != 1) return 0;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Closes every descriptor above the standard three but the two given (-1
// for none).
void closeAllBut(int a, int b) {
    const int kept[2] = {std::min(a, b), std::max(a, b)};
    unsigned from = 3;
    for (const int fd : kept) {
        if (fd < static_cast<int>(from)) continue;
        if (fd > static_cast<int>(from)) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(from, ~0U, 0);
}

// Cuts the renderer off from the host's channels and resources before it
// reads a byte of the PDF.
void confineRendererProcess(pid_t host, int channel, int jobs) {
    // Die with the host rather than linger after it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != host) ::_exit(1);

    // Standard input and output carry the browser's messages: the renderer
    // must never read or write them. Poppler's own complaints ("Out of
    // memory" and the like) would reach the command-line user's terminal,
    // which only ever sees the host's texts.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::close(devNull);
    }
    // The host's other descriptors (its log, other renderers' channels) are
    // none of the renderer's business; a kept renderer also must not hold
    // another's job socket open after the host closed it.
    closeAllBut(channel, jobs);

    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const std::uint64_t inherited = currentAddressSpace();
    if (inherited > 0) {
        const rlim_t cap = static_cast<rlim_t>(inherited + limits::kRendererMemory);
        const rlimit memory{cap, cap};
        ::setrlimit(RLIMIT_AS, &memory);
    }
    ::signal(SIGPIPE, SIG_DFL);
}

// Waits for the host's next job; false when the host closed the socket,
// sent something else, or let the process wait too long.
bool nextJob(int jobs, Job& job) {
    pollfd p{jobs, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, limits::kKeptRendererIdleSeconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    ssize_t n;
    do {
        n = ::recv(jobs, &job, sizeof job, MSG_WAITALL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof job) && job.magic == kJobMagic;
}

// The renderer process: confined, then drawing with the module, job after
// job for a kept one; never returns.
[[noreturn]] void rendererProcess(DrawBandFn draw, int channel, int jobs, pid_t host, std::string_view pdf, Job job) {
    confineRendererProcess(host, channel, jobs);
    do {
        if (childHook != nullptr) childHook(channel);
        if (!draw(channel, pdf.data(), pdf.size(), &job)) {
            ::_exit(1);
        }
    } while (jobs >= 0 && nextJob(jobs, job));
    ::_exit(0);
}

void closeBoth(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

// ---- The host's side -------------------------------------------------------

RendererProcess::~RendererProcess() {
    if (channel_ >= 0) ::close(channel_);
    if (jobs_ >= 0) ::close(jobs_);
    kill();
}

void RendererProcess::closeChannel() {
    if (channel_ >= 0) ::close(channel_);
    channel_ = -1;
}

void RendererProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
}

void RendererProcess::reap(int flags) {
    if (pid_ <= 0) return;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &st, flags);
    } while (r < 0 && errno == EINTR);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        status_ = r == pid_ ? st : 0;
        pid_ = -1;
    }
}

bool RendererProcess::send(const Job& job) {
    if (jobs_ < 0) return false;
    // Near its idle limit the process may be ending: a job sent then could
    // be lost with it.
    constexpr auto kIdleMargin = std::chrono::seconds(5);
    const auto idle = std::chrono::steady_clock::now() - idleSince_;
    if (idle > std::chrono::seconds(limits::kKeptRendererIdleSeconds) - kIdleMargin) return false;
    reap(WNOHANG);
    if (exited()) return false;
    ssize_t n;
    do {
        n = ::send(jobs_, &job, sizeof job, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof job);
}

Result<std::unique_ptr<RendererProcess>> startRendererProcess(DrawBandFn draw, std::string_view pdf, const Job& job,
                                                              bool keep) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        return Error(strprintf("renderizador do sistema indisponível: não foi possível criar o canal (%s)",
                               std::strerror(errno)));
    }
    int jobs[2] = {-1, -1};
    if (keep && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, jobs) != 0) {
        const int err = errno;
        closeBoth(channel);
        return Error(strprintf("renderizador do sistema indisponível: não foi possível criar o canal (%s)",
                               std::strerror(err)));
    }
    const pid_t host = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        closeBoth(channel);
        if (keep) closeBoth(jobs);
        return Error(strprintf("renderizador do sistema indisponível: não foi possível iniciar o processo (%s)",
                               std::strerror(err)));
    }
    if (pid == 0) {
        ::close(channel[0]);
        if (keep) ::close(jobs[0]);
        rendererProcess(draw, channel[1], jobs[1], host, pdf, job);
    }
    ::close(channel[1]);
    if (keep) ::close(jobs[1]);
    auto process = std::make_unique<RendererProcess>(pid, channel[0], jobs[0]);
    // Fewer round trips for the picture; the system's default size still works.
    ::fcntl(process->channel(), F_SETPIPE_SZ, 1 << 20);
    return process;
}

}  // namespace render

}  // namespace tavrin
