#include "pdfcore/pdfdate.h"

#include <cstdlib>
#include <ctime>

#include "common/text.h"

namespace tavrin::pdf {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil), so that no time-zone database is needed.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

}  // namespace

ZonedTime ZonedTime::now() {
    const std::time_t t = std::time(nullptr);
    // The offset is the local calendar reading taken as if it were UTC, minus
    // the real instant; this works without the non-standard tm_gmtoff.
    // std::localtime's static buffer is fine: one thread of control signs.
    const std::tm* lt = std::localtime(&t);
    ZonedTime z;
    z.unixSeconds = static_cast<std::int64_t>(t);
    if (lt != nullptr) {
        const std::int64_t asUtc =
            daysFromCivil(std::int64_t{lt->tm_year} + 1900, lt->tm_mon + 1, lt->tm_mday) * 86400 +
            lt->tm_hour * 3600 + lt->tm_min * 60 + lt->tm_sec;
        z.offsetSeconds = static_cast<std::int32_t>(asUtc - z.unixSeconds);
    }
    return z;
}

CivilTime civilTime(const ZonedTime& t) {
    const std::int64_t local = t.unixSeconds + t.offsetSeconds;
    const std::int64_t days = floorDiv(local, 86400);
    const std::int64_t secs = local - days * 86400;
    // civil_from_days, the inverse of daysFromCivil.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return CivilTime{y, m, d, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                     static_cast<int>(secs % 60)};
}

std::string pdfDate(const ZonedTime& t) {
    const CivilTime c = civilTime(t);
    std::string out = strprintf("D:%04lld%02d%02d%02d%02d%02d", static_cast<long long>(c.year),
                                c.month, c.day, c.hour, c.minute, c.second);
    if (t.offsetSeconds == 0) return out + "Z";
    const long off = std::labs(static_cast<long>(t.offsetSeconds));
    out += strprintf("%c%02ld'%02ld'", t.offsetSeconds > 0 ? '+' : '-', off / 3600, off % 3600 / 60);
    return out;
}

}  // namespace tavrin::pdf
