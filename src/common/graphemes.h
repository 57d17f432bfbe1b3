// Grapheme clusters: what a reader takes for one character (a letter with
// its accents, an emoji with its skin tone or the others it is joined to, a
// flag), the extended grapheme clusters of Unicode Standard Annex #29. A
// text cut anywhere else shows a broken character.
#pragma once

#include <cstddef>

#include "common/unicode_props.h"

namespace tavrin {

// Reads a text one character at a time and tells where its clusters begin.
class GraphemeScanner {
public:
    // Whether c, the next character of the text, begins a cluster (the
    // first character always does).
    bool startsCluster(char32_t c);

    // Whether the text so far ends in an Extended_Pictographic character
    // and its Extend characters (a skin tone, a variation selector): an
    // emoji that a zero-width joiner may join to the next.
    bool endsInPictographic() const { return pictographic_; }

private:
    bool first_ = true;
    GraphemeBreak prev_ = GraphemeBreak::Other;
    bool pictographic_ = false;  // the text ends in Extended_Pictographic Extend*
    bool emojiZwj_ = false;      // … or in Extended_Pictographic Extend* ZWJ
    std::size_t regional_ = 0;   // regional indicators ending the text
    // The text ends in a conjunct consonant and combining characters (or
    // ZWJs), with a virama among them (Linked) or not.
    enum class Conjunct { None, Consonant, Linked } conjunct_ = Conjunct::None;
};

}  // namespace tavrin
