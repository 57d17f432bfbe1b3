// Moments of signatures: PDF dates read, and the texts the answer and the
// summaries show.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "verify/report.h"

namespace tavrin::verify {

// "D:YYYYMMDDHHmmSSOHH'mm'" with any trailing part left out (the month and
// day default to 1, the rest to 0, the zone to UTC); "D:" is optional.
std::optional<Moment> parsePdfDate(std::string_view text);

// "2026-03-05T14:07:00-03:00" ("+00:00" at UTC).
std::string isoTime(const Moment& m);

// "05/03/2026 14:07", as shown in the moment's own zone.
std::string shownTime(const Moment& m);

}  // namespace tavrin::verify
