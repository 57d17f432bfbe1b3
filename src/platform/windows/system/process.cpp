// The process on Windows: identifier, standard streams (switched to binary
// by the entry point), local time.
#include "platform/process.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/text.h"

namespace tavrin {

namespace {

// The C runtime moves at most this much in one call.
constexpr std::size_t kMaxChunk = 1u << 30;

std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

std::int64_t platformProcessId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

Result<std::size_t> platformReadStream(int stream, char* buffer, std::size_t n) {
    while (true) {
        const int r = _read(stream, buffer, static_cast<unsigned>(n < kMaxChunk ? n : kMaxChunk));
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno == EINTR) continue;
        // A pipe whose writer went away is the end of the input.
        if (errno == EPIPE) return std::size_t{0};
        return Error(strprintf("falha ao ler a entrada padrão: %s", std::strerror(errno)));
    }
}

Status platformWriteStream(int stream, const char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t chunk = n - done < kMaxChunk ? n - done : kMaxChunk;
        const int w = _write(stream, data + done, static_cast<unsigned>(chunk));
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        return Error(strprintf("falha ao escrever na saída padrão: %s", std::strerror(w < 0 ? errno : EIO)));
    }
    return std::nullopt;
}

int platformProtocolOutput() {
    std::fflush(stdout);
    const int channel = _dup(1);
    if (channel < 0) return 1;
    _setmode(channel, _O_BINARY);
    const int null = _open("NUL", _O_WRONLY | _O_BINARY);
    if (null < 0 || _dup2(null, 1) != 0) {
        if (null >= 0) _close(null);
        _close(channel);
        return 1;
    }
    _close(null);
    // Libraries that write through the Windows handle rather than the C
    // runtime find the null device there too.
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    return channel;
}

LocalTime platformLocalTime(std::int64_t unixSeconds) {
    const __time64_t t = unixSeconds;
    std::tm tm{};
    LocalTime out;
    if (_localtime64_s(&tm, &t) != 0 && _gmtime64_s(&tm, &t) != 0) return out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    // Windows' calendar has no offset field: the local reading taken as if
    // it were UTC, minus the moment itself.
    const std::int64_t asUtc =
        daysFromCivil(out.year, out.month, out.day) * 86400 + out.hour * 3600 + out.minute * 60 + out.second;
    out.offsetSeconds = static_cast<std::int32_t>(asUtc - unixSeconds);
    return out;
}

}  // namespace tavrin
