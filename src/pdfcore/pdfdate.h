// A point in time together with the offset of the time zone it is shown in,
// and its PDF date text.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin::pdf {

struct ZonedTime {
    std::int64_t unixSeconds = 0;  // seconds since 1970-01-01T00:00:00Z
    std::int32_t offsetSeconds = 0;  // local time minus UTC (east is positive)

    // The current time in the local time zone of the machine.
    static ZonedTime now();
};

// Calendar fields of a ZonedTime as shown in its own zone.
struct CivilTime {
    std::int64_t year;
    int month, day, hour, minute, second;
};
CivilTime civilTime(const ZonedTime& t);

// "D:YYYYMMDDHHmmSS" followed by "Z" at UTC or "+HH'mm'" / "-HH'mm'".
std::string pdfDate(const ZonedTime& t);

}  // namespace tavrin::pdf
