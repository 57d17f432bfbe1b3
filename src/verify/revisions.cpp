#include "verify/revisions.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "common/text.h"
#include "pdfcore/lexer.h"
#include "pdfcore/xref.h"

namespace tavrin::verify {

namespace {

// Sections followed along /Prev; a 64 MiB file with more is damaged or
// hostile.
constexpr std::size_t kMaxSections = 100000;
// How far from where a "startxref" or /Prev points a section is looked for:
// producers that miscount do so by a few bytes.
constexpr std::int64_t kNearSection = 64;
// Cross-reference streams decoded to find one revision for a reader: a
// file's sections are a small part of it.
constexpr std::size_t kDecodedForRevisions = std::size_t{64} << 20;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// Where the revision holding a section at offset ends: after the first
// "%%EOF" that follows it and at most one line end.
std::int64_t endOfSection(std::string_view data, std::int64_t offset, std::int64_t& eofAt) {
    const std::size_t at = data.find("%%EOF", static_cast<std::size_t>(offset));
    if (at == std::string_view::npos) {
        eofAt = static_cast<std::int64_t>(data.size());
        return eofAt;
    }
    eofAt = static_cast<std::int64_t>(at);
    std::size_t end = at + 5;
    if (end < data.size() && data[end] == '\r') end++;
    if (end < data.size() && data[end] == '\n' && (end == at + 5 || data[end - 1] == '\r')) end++;
    return static_cast<std::int64_t>(end);
}

// Whether a section could begin at p: the keyword "xref" (not the end of
// "startxref"), or "N G obj" of a stream whose dictionary says /XRef.
bool looksLikeSection(std::string_view data, std::size_t p) {
    if (p > 0 && !isSpace(data[p - 1])) return false;
    if (data.substr(p, 4) == "xref") return true;
    if (p >= data.size() || std::isdigit(static_cast<unsigned char>(data[p])) == 0) return false;
    const std::string_view head = data.substr(p, 256);
    const std::size_t obj = head.find("obj");
    return obj != std::string_view::npos && head.find("/XRef", obj) != std::string_view::npos;
}

struct Found {
    std::int64_t offset;
    pdf::XrefSection section;
};

// The section at offset, or else the nearest one within kNearSection; its
// entries go into table.
std::optional<Found> sectionNear(std::string_view data, std::int64_t offset, pdf::XrefTable& table,
                                 std::size_t* decodeBudget) {
    const auto size = static_cast<std::int64_t>(data.size());
    const auto at = [&](std::int64_t p) -> std::optional<Found> {
        pdf::XrefTable read;
        Result<pdf::XrefSection> s = pdf::loadXrefSection(data, p, read, decodeBudget);
        if (!s) return std::nullopt;
        table = std::move(read);
        return Found{p, *s};
    };
    if (offset > 0 && offset < size) {
        if (std::optional<Found> f = at(offset)) return f;
    }
    for (std::int64_t d = 1; d <= kNearSection; d++) {
        for (const std::int64_t p : {offset - d, offset + d}) {
            if (p <= 0 || p >= size || !looksLikeSection(data, static_cast<std::size_t>(p))) continue;
            if (std::optional<Found> f = at(p)) return f;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> lastStartxref(std::string_view data) {
    const std::size_t sx = data.rfind("startxref");
    if (sx == std::string_view::npos) return std::nullopt;
    pdf::Lexer lex(data, sx + 9);
    Result<std::int64_t> n = lex.readInt();
    if (!n) return std::nullopt;
    return *n;
}

struct Section {
    std::int64_t offset;
    std::vector<std::int64_t> offsets;  // its sections, the newest first
    std::optional<std::int64_t> prev;
    std::vector<std::int64_t> objectOffsets;
};

}  // namespace

RevisionChain readRevisions(std::string_view data, std::size_t* decodeBudget) {
    RevisionChain out;
    std::vector<Section> chain;  // newest first
    std::set<std::int64_t> visited;
    const auto size = static_cast<std::int64_t>(data.size());
    std::optional<std::int64_t> next = lastStartxref(data);
    if (!next) {
        out.problem = "o arquivo não indica onde está sua tabela de referências cruzadas";
        return out;
    }
    while (chain.size() < kMaxSections) {
        pdf::XrefTable table;
        std::optional<Found> found = sectionNear(data, *next, table, decodeBudget);
        if (!found) {
            out.problem = "uma tabela de referências cruzadas não pôde ser lida";
            break;
        }
        if (!visited.insert(found->offset).second) {
            out.problem = "as tabelas de referências cruzadas formam um ciclo";
            break;
        }
        if (chain.empty()) out.lastSection = found->offset;
        Section s{found->offset, {found->offset}, std::nullopt, {}};
        if (!found->section.isStream) {
            const pdf::IntResult stm = pdf::asInt(pdf::Get(found->section.trailer, "XRefStm"));
            if (stm.ok && stm.value > 0 && stm.value < size && visited.insert(stm.value).second &&
                pdf::loadXrefSection(data, stm.value, table, decodeBudget)) {
                s.offsets.push_back(stm.value);
            }
        }
        table.forEach([&](std::int64_t, const pdf::XrefEntry& e) {
            if (e.typ == 1) s.objectOffsets.push_back(e.a);
        });
        const pdf::IntResult prev = pdf::asInt(pdf::Get(found->section.trailer, "Prev"));
        if (prev.ok) s.prev = prev.value;
        chain.push_back(std::move(s));
        if (!prev.ok) break;
        next = prev.value;
    }
    // Oldest first. The oldest section, when it lies after the newer one
    // pointing to it, is a linearized file's main section behind its
    // first-page section: both make the original revision.
    for (std::size_t i = chain.size(); i-- > 0;) {
        Section& s = chain[i];
        const bool linearized = i + 1 == chain.size() && i > 0 && s.offset > chain[i - 1].offset;
        if (linearized) {
            Section& newer = chain[i - 1];
            newer.offsets.insert(newer.offsets.end(), s.offsets.begin(), s.offsets.end());
            newer.objectOffsets.insert(newer.objectOffsets.end(), s.objectOffsets.begin(), s.objectOffsets.end());
            // The first-page section's revision ends with the main one.
            newer.offset = std::max(newer.offset, s.offset);
            continue;
        }
        Revision r;
        r.start = out.revisions.empty() ? 0 : out.revisions.back().end;
        r.end = endOfSection(data, s.offset, r.eofAt);
        r.sections = std::move(s.offsets);
        r.prev = s.prev;
        r.objectOffsets = std::move(s.objectOffsets);
        out.revisions.push_back(std::move(r));
    }
    return out;
}

Result<std::size_t> revisionEnd(std::string_view data, std::int64_t revision) {
    std::size_t budget = std::max(kDecodedForRevisions, data.size());
    const RevisionChain chain = readRevisions(data, &budget);
    if (!chain.problem.empty()) return Error("Não foi possível ler as revisões deste PDF: " + chain.problem + ".");
    const auto count = static_cast<std::int64_t>(chain.revisions.size());
    if (revision < 1 || revision > count) {
        return Error(strprintf("Este PDF não tem a revisão %lld; ele tem %lld revis%s.", static_cast<long long>(revision),
                               static_cast<long long>(count), count == 1 ? "ão" : "ões"));
    }
    return static_cast<std::size_t>(chain.revisions[static_cast<std::size_t>(revision - 1)].end);
}

std::size_t revisionOf(const std::vector<Revision>& revisions, std::int64_t signedEnd) {
    for (std::size_t i = 0; i < revisions.size(); i++) {
        if (revisions[i].end >= signedEnd) return i;
    }
    return revisions.empty() ? 0 : revisions.size() - 1;
}

}  // namespace tavrin::verify
