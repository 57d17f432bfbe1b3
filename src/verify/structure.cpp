/*
 * Tests that the bytes a signature covers and the revisions added after it fit together.
 * checkStructure works outward: the shape of the ranges, the gap between them, the revision in
 * which they end, each later revision in turn, and last the tail of the file. The first failed
 * test returns its sentence, and later tests build on the earlier ones having passed.
 * reachesEndOfFile answers a separate question about the last revision alone.
 */
#include "verify/structure.h"

#include <algorithm>

namespace tavrin::verify {

const char* const kTamperedStructureText = "a estrutura do arquivo foi adulterada depois da assinatura";

namespace {

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether gap is a hex string whose bytes are contents, and the value of a
// /Contents key.
bool gapIsContents(std::string_view data, std::int64_t a, std::int64_t b, std::string_view contents) {
    const std::string_view gap = data.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
    if (gap.size() < 2 || gap.front() != '<' || gap.back() != '>') return false;
    std::size_t byte = 0;
    int high = -1;
    for (const char c : gap.substr(1, gap.size() - 2)) {
        // NUL counts as blank elsewhere but not here: it goes on to hexValue and makes the gap
        // fail.
        if (isBlank(c) && c != '\0') continue;
        const int v = hexValue(c);
        if (v < 0) return false;
        if (high < 0) {
            high = v;
            continue;
        }
        // Two digits make a byte: <4A4B5> gives 4A, 4B and, from the odd last digit, 50. The bound
        // is tested first, so a gap longer than contents fails instead of reading past its end.
        if (byte >= contents.size() || static_cast<unsigned char>(contents[byte]) != high * 16 + v) return false;
        byte++;
        high = -1;
    }
    // An odd last digit stands for a byte whose low digit is zero.
    if (high >= 0) {
        if (byte >= contents.size() || static_cast<unsigned char>(contents[byte]) != high * 16) return false;
        byte++;
    }
    // A gap that spells just the beginning of contents fails too.
    if (byte != contents.size()) return false;
    // Steps back from the opening bracket over blanks to the key. With the bracket at 110 and a
    // space at 109, key stops at 109 and bytes 100 to 108 are compared.
    std::size_t key = static_cast<std::size_t>(a);
    while (key > 0 && isBlank(data[key - 1])) key--;
    return key >= 9 && data.substr(key - 9, 9) == "/Contents";
}

// Finds the last gap that starts at or before offset; INT64_MAX makes a gap starting exactly there
// count. With gaps [100,200) and [500,600), offsets 100 and 150 are inside and 200 is not. Needs
// gaps that are sorted and don't overlap.
bool inside(const ByteRanges& sortedGaps, std::int64_t offset) {
    auto it = std::upper_bound(sortedGaps.begin(), sortedGaps.end(), std::make_pair(offset, INT64_MAX));
    if (it == sortedGaps.begin()) return false;
    --it;
    return it->first <= offset && offset < it->second;
}

std::string tampered(const char* why) { return std::string(kTamperedStructureText) + ": " + why; }

// An end past the data fails; an end equal to its size passes, with nothing left to look at.
bool onlyBlankAfter(std::string_view data, std::int64_t end) {
    if (end > static_cast<std::int64_t>(data.size())) return false;
    for (const char c : data.substr(static_cast<std::size_t>(end))) {
        if (!isBlank(c)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> checkStructure(std::string_view data, const RevisionChain& chain, const SignedStructure& sig,
                                          const ByteRanges& gaps) {
    const ByteRanges& r = sig.ranges;
    // The pairs are start and end, not start and length: {0,1000},{3000,5000} leaves out
    // [1000,3000), and that gap may not be empty.
    if (r.size() != 2 || r[0].first != 0 || r[0].second >= r[1].first || r[1].first > r[1].second) {
        return tampered("as partes assinadas não são o começo do arquivo e o resto da revisão, separados só pela assinatura");
    }
    const std::int64_t a = r[0].second, b = r[1].first, c = r[1].second;
    if (!gapIsContents(data, a, b, sig.contents)) {
        return tampered("o trecho deixado fora da assinatura não é exatamente o valor da própria assinatura");
    }
    // An endobj between the dictionary's start and the gap would mean that the object had ended
    // before the gap. Without a known offset this test is skipped.
    if (sig.dictionaryOffset &&
        (*sig.dictionaryOffset < 0 || *sig.dictionaryOffset >= a ||
         data.substr(static_cast<std::size_t>(*sig.dictionaryOffset), static_cast<std::size_t>(a - *sig.dictionaryOffset))
                 .find("endobj") != std::string_view::npos)) {
        return tampered("o trecho deixado fora da assinatura não pertence ao dicionário dessa assinatura");
    }
    const std::vector<Revision>& revs = chain.revisions;
    if (revs.empty()) return tampered("as revisões do arquivo não puderam ser lidas");
    const std::size_t k = revisionOf(revs, c);
    // With eofAt 995 and end 1002, the signed part may stop anywhere from 1000 to 1002.
    if (c < revs[k].eofAt + 5 || c > revs[k].end) {
        return tampered("a parte assinada não termina no fim de uma revisão do arquivo");
    }
    ByteRanges sortedGaps = gaps;
    std::sort(sortedGaps.begin(), sortedGaps.end());
    for (std::size_t j = k + 1; j < revs.size(); j++) {
        const Revision& before = revs[j - 1];
        const Revision& rev = revs[j];
        for (const std::int64_t s : rev.sections) {
            if (s < before.end || inside(sortedGaps, s)) {
                return tampered("uma tabela de referências cruzadas posterior está dentro da parte assinada");
            }
        }
        // Each later revision must extend the file and link back to a section of the one just
        // before it, so no revision can be bypassed.
        if (rev.end <= before.end || !rev.prev ||
            std::find(before.sections.begin(), before.sections.end(), *rev.prev) == before.sections.end()) {
            return tampered("uma atualização posterior não se encadeia à revisão anterior");
        }
        // Unlike sections, objects may lie in earlier bytes; what is ruled out is an offset into a
        // gap, whose bytes the signature does not cover.
        for (const std::int64_t o : rev.objectOffsets) {
            if (inside(sortedGaps, o)) return tampered("uma atualização posterior aponta para dentro do valor de uma assinatura");
        }
    }
    if (!onlyBlankAfter(data, revs.back().end)) {
        return tampered("há bytes no fim do arquivo que não pertencem a nenhuma revisão");
    }
    return std::nullopt;
}

bool reachesEndOfFile(std::string_view data, const RevisionChain& chain, const ByteRanges& ranges) {
    if (chain.revisions.empty() || ranges.empty()) return false;
    const Revision& last = chain.revisions.back();
    const std::int64_t c = ranges.back().second;
    return c >= last.eofAt + 5 && c <= last.end && onlyBlankAfter(data, last.end);
}

}  // namespace tavrin::verify
