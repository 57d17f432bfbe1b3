// The platform's local time, identifier and streams.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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

}  // namespace
}  // namespace tavrin
