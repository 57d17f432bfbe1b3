#include "common/graphemes.h"

namespace tavrin {

namespace {

using GB = GraphemeBreak;

bool isControl(GB b) { return b == GB::Control || b == GB::CR || b == GB::LF; }

// The rules of the annex (GB3 to GB999) for the place between a and b,
// with ICU's and CLDR's rule for Indic conjuncts. emojiZwj: the text up to
// a is an Extended_Pictographic character, any Extend characters and a ZWJ
// (a being that ZWJ). regionalBefore: how many regional indicators end the
// text up to a. conjunctLinked: the text up to a is a conjunct consonant
// and combining characters, a virama among them.
bool breaksBetween(GB a, const CharProps& b, bool emojiZwj, std::size_t regionalBefore, bool conjunctLinked) {
    const GB n = b.graphemeBreak;
    if (a == GB::CR && n == GB::LF) return false;
    if (isControl(a) || isControl(n)) return true;
    if (a == GB::L && (n == GB::L || n == GB::V || n == GB::LV || n == GB::LVT)) return false;
    if ((a == GB::LV || a == GB::V) && (n == GB::V || n == GB::T)) return false;
    if ((a == GB::LVT || a == GB::T) && n == GB::T) return false;
    if (n == GB::Extend || n == GB::ZWJ || n == GB::SpacingMark) return false;
    if (a == GB::Prepend) return false;
    if (emojiZwj && b.extendedPictographic) return false;
    // Regional indicators pair up into flags.
    if (a == GB::RegionalIndicator && n == GB::RegionalIndicator && regionalBefore % 2 == 1) return false;
    if (conjunctLinked && b.conjunctConsonant) return false;
    return true;
}

}  // namespace

bool GraphemeScanner::startsCluster(char32_t c) {
    const CharProps p = charProps(c);
    const bool starts = first_ || breaksBetween(prev_, p, emojiZwj_, regional_, conjunct_ == Conjunct::Linked);
    const GB b = p.graphemeBreak;
    if (p.conjunctConsonant) {
        conjunct_ = Conjunct::Consonant;
    } else if (conjunct_ != Conjunct::None && (p.combiningExtend || b == GB::ZWJ)) {
        if (p.virama) conjunct_ = Conjunct::Linked;
    } else {
        conjunct_ = Conjunct::None;
    }
    emojiZwj_ = b == GB::ZWJ && pictographic_;
    pictographic_ = p.extendedPictographic || (b == GB::Extend && pictographic_);
    regional_ = b == GB::RegionalIndicator ? regional_ + 1 : 0;
    prev_ = b;
    first_ = false;
    return starts;
}

}  // namespace tavrin
