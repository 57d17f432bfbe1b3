#include "host/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/limits.h"
#include "common/text.h"
#include "platform/platform.h"

namespace tavrin {

namespace {

std::mutex logLock;
int logFd = -1;  // opened once by initLog, kept until the process ends

std::string localTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

std::string logPath() {
    return (std::filesystem::path(platformDataDir()) / "host.log").string();
}

void initLog() {
    namespace fs = std::filesystem;
    const fs::path path = logPath();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return;
    fs::permissions(path.parent_path(), fs::perms(0755), fs::perm_options::replace, ec);

    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limits::kLogRotateAbove) {
        const std::string old = path.string() + ".1";
        ::unlink(old.c_str());
        ::rename(path.c_str(), old.c_str());
    }

    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::lock_guard<std::mutex> guard(logLock);
    logFd = fd;
}

void logf(const char* fmt, ...) {
    std::lock_guard<std::mutex> guard(logLock);
    if (logFd < 0) return;

    va_list args;
    va_start(args, fmt);
    const std::string message = vstrprintf(fmt, args);
    va_end(args);

    const std::string line =
        localTimestamp() + " [" + std::to_string(::getpid()) + "] " + message + "\n";
    // One write per line; a failed or partial write is not retried.
    [[maybe_unused]] const ssize_t written = ::write(logFd, line.data(), line.size());
}

}  // namespace tavrin
