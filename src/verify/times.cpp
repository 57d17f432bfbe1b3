/*
 * Turns PDF date strings into a Moment, which pairs UTC seconds with the zone offset the text
 * stated, and writes a Moment back as text. Parsing subtracts the offset to reach UTC. Both
 * formatters go through civil(), which passes the same offset on, so the clock reading comes out
 * in the moment's own zone.
 */
#include "verify/times.h"

#include <chrono>

#include "common/text.h"
#include "pdfcore/pdfdate.h"

namespace tavrin::verify {

namespace {

// Reads exactly n ASCII digits at position at; out is written only on success, which is how the
// defaults in parsePdfDate survive a missing field.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

pdf::CivilTime civil(const Moment& m) { return pdf::civilTime(pdf::ZonedTime{m.unixSeconds, m.offsetSeconds}); }

}  // namespace

std::optional<Moment> parsePdfDate(std::string_view s) {
    if (s.substr(0, 2) == "D:") s.remove_prefix(2);
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (!digits(s, 0, 4, year)) return std::nullopt;
    std::size_t at = 4;
    int* fields[] = {&month, &day, &hour, &minute, &second};
    // The first field without two digits ends the date: "D:202603" stops at the day and keeps day
    // 1 at 00:00:00.
    for (int* f : fields) {
        if (!digits(s, at, 2, *f)) break;
        at += 2;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::int32_t offset = 0;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const int sign = s[at] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        if (digits(s, at + 1, 2, oh)) {
            std::size_t m = at + 3;
            if (m < s.size() && s[m] == '\'') m++;
            digits(s, m, 2, om);
            offset = sign * (oh * 3600 + om * 60);
        }
    }
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    // A time of 14:07 at -03'00' has offset -10800, and subtracting it gives 17:07 UTC. A second
    // of 60 is let through and runs into the next minute.
    const std::int64_t local = sys_days(ymd).time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
    return Moment{local - offset, offset};
}

std::string isoTime(const Moment& m) {
    const pdf::CivilTime c = civil(m);
    const std::int32_t off = m.offsetSeconds;
    const std::int32_t mag = off < 0 ? -off : off;
    return strprintf("%04lld-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", static_cast<long long>(c.year), c.month, c.day,
                     c.hour, c.minute, c.second, off < 0 ? '-' : '+', mag / 3600, mag % 3600 / 60);
}

std::string shownTime(const Moment& m) {
    const pdf::CivilTime c = civil(m);
    return strprintf("%02d/%02d/%04lld %02d:%02d", c.day, c.month, static_cast<long long>(c.year), c.hour, c.minute);
}

}  // namespace tavrin::verify
