// The process on Linux: identifier, standard streams, local time.
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/text.h"

namespace tavrin {

std::int64_t platformProcessId() { return static_cast<std::int64_t>(::getpid()); }

Result<std::size_t> platformReadStream(int stream, char* buffer, std::size_t n) {
    while (true) {
        // A read may return fewer than n bytes; that is a success, so a caller that needs an exact
        // count loops.
        const ssize_t r = ::read(stream, buffer, n);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno == EINTR) continue;
        // A peer that has gone away counts as the end of the stream, so the caller gets 0 bytes
        // instead of an error.
        if (errno == EPIPE || errno == ECONNRESET) return std::size_t{0};
        return Error(strprintf("falha ao ler a entrada padrão: %s", std::strerror(errno)));
    }
}

Status platformWriteStream(int stream, const char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // With n = 10 and 4 bytes accepted, done becomes 4 and the next call offers the 6 bytes
        // from data + 4.
        const ssize_t w = ::write(stream, data + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so EIO takes the place of a stale value.
        return Error(strprintf("falha ao escrever na saída padrão: %s", std::strerror(w < 0 ? errno : EIO)));
    }
    return std::nullopt;
}

int platformProtocolOutput() {
    // Text still buffered must leave through the old descriptor 1; flushed later, it would end in
    // the null device.
    std::fflush(stdout);
    // Not inherited by the programs the host starts.
    const int channel = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (channel < 0) return 1;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 1) < 0) {
        if (null >= 0) ::close(null);
        ::close(channel);
        return 1;
    }
    ::close(null);
    return channel;
}

LocalTime platformLocalTime(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    LocalTime out;
    // When both conversions fail, the caller gets LocalTime's defaults, 1970-01-01 00:00:00 with
    // offset 0.
    if (localtime_r(&t, &tm) == nullptr && gmtime_r(&t, &tm) == nullptr) return out;
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.offsetSeconds = static_cast<std::int32_t>(tm.tm_gmtoff);
    return out;
}

}  // namespace tavrin
