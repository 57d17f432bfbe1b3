// The process as the portable core sees it: its identifier, its standard
// streams and the local time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error.h"

namespace tavrin {

// The process identifier shown in log lines.
std::int64_t platformProcessId();

// Reads at most n bytes from a standard stream (0 input, or a descriptor a
// test gave). 0 bytes means the stream ended: a closed pipe counts as an
// end. Interrupted reads are retried.
Result<std::size_t> platformReadStream(int stream, char* buffer, std::size_t n);

// Writes all n bytes to a standard stream (1 output, or a descriptor a test
// gave).
Status platformWriteStream(int stream, const char* data, std::size_t n);

// Moves the protocol off the process's standard output: returns a new
// descriptor for the channel that standard output was, and points standard
// output at the null device, so that whatever a library prints cannot break
// the framing. When that cannot be done, returns 1 and changes nothing.
int platformProtocolOutput();

// A moment as the local clock and calendar show it.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int32_t offsetSeconds = 0;  // local time minus UTC
};

// The local reading of a moment given in seconds since 1970-01-01 UTC.
// Moments the system cannot convert are shown in UTC.
LocalTime platformLocalTime(std::int64_t unixSeconds);

}  // namespace tavrin
