#include "common/unicode_props.h"

#include <algorithm>
#include <iterator>

namespace tavrin {

namespace {

struct Run {
    char32_t first;
    // GraphemeBreak | 0x10 Extended_Pictographic | 0x20 Cf | 0x40 conjunct
    // consonant | 0x80 virama | 0x100 Extend of a combining class other than 0
    std::uint16_t props;
};

#include "common/unicode_table.inc"

}  // namespace

CharProps charProps(char32_t cp) {
    // The run holding cp is the last one starting at or before it.
    const Run* after = std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,
                                        [](char32_t c, const Run& r) { return c < r.first; });
    const std::uint16_t p = after == std::begin(kRuns) ? 0 : std::prev(after)->props;
    return {static_cast<GraphemeBreak>(p & 0x0F), (p & 0x10) != 0, (p & 0x20) != 0,
            (p & 0x40) != 0, (p & 0x80) != 0, (p & 0x100) != 0};
}

const int* unicodeTableVersion() { return kTableUnicodeVersion; }

}  // namespace tavrin
