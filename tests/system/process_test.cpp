// The platform's local time, identifier and streams.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "support/tempdir.h"

namespace tavrin {
namespace {

// A POSIX-style zone both C runtimes read from TZ: three hours west of UTC,
// no daylight saving.
void setZoneThreeHoursWest() {
#ifdef _WIN32
    _putenv_s("TZ", "BRT3");
    _tzset();
#else
    setenv("TZ", "BRT3", 1);
    tzset();
#endif
}

TEST(LocalTime, CalendarReadingAndOffset) {
    setZoneThreeHoursWest();
    // 2026-03-05 17:07:09 UTC
    const LocalTime t = platformLocalTime(1772730429);
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 5);
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 7);
    EXPECT_EQ(t.second, 9);
    EXPECT_EQ(t.offsetSeconds, -3 * 3600);

    // Midnight UTC on New Year is still the old year here.
    const LocalTime newYear = platformLocalTime(1767225600);  // 2026-01-01 00:00:00 UTC
    EXPECT_EQ(newYear.year, 2025);
    EXPECT_EQ(newYear.month, 12);
    EXPECT_EQ(newYear.day, 31);
    EXPECT_EQ(newYear.hour, 21);
}

TEST(Process, IdentifierIsPositive) { EXPECT_GT(platformProcessId(), 0); }

TEST(Process, ProtocolOutputKeepsWhatLibrariesPrintOutOfTheChannel) {
    // Standard output pointed at a file for the test, as a browser's pipe
    // would be.
    test::TempDir dir;
    const std::string channelFile = dir.file("channel");
    std::fflush(stdout);
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    const int file = open(channelFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_GE(dup2(file, 1), 0);
    close(file);

    const int channel = platformProtocolOutput();
    std::printf("a library's chatter\n");
    std::fflush(stdout);
    (void)write(1, "more chatter", 12);
    const Status wrote = platformWriteStream(channel, "frame", 5);

    // Standard output back for the test's own report.
    if (channel != 1) close(channel);
    dup2(saved, 1);
    close(saved);
#ifdef _WIN32
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
#endif
    EXPECT_NE(channel, 1);
    EXPECT_FALSE(wrote);
    std::ifstream in(channelFile, std::ios::binary);
    std::ostringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "frame");
}

}  // namespace
}  // namespace tavrin
