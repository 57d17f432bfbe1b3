/*
 * Reads one cross-reference section and offers its entries to a shared XrefTable. loadXrefSection
 * places a parser at the offset and picks a reader: text rows when the keyword xref stands there,
 * otherwise an indirect stream object with binary rows. Both readers hand their rows to setEntry,
 * which keeps the first entry of a number, so sections must be loaded newest first. The row limit
 * counts across the sections loaded into one table, and a failure midway leaves the rows already
 * merged in place.
 */
#include "pdfcore/xref.h"

#include <algorithm>

#include "common/limits.h"
#include "pdfcore/filters.h"
#include "pdfcore/parser.h"

namespace tavrin::pdf {

void XrefTable::setEntry(std::int64_t num, const XrefEntry& e) {
    // Counted before the duplicate check, so repeated numbers also use up the row limit the two
    // readers enforce.
    rows_++;
    if (num > maxObj_) maxObj_ = num;
    if (find(num) != nullptr) return;
    // Grow the dense part only while it stays at least half full, so that a
    // single huge object number cannot claim memory.
    if (num >= 0) {
        const auto n = static_cast<std::uint64_t>(num);
        // With nothing stored, 1023 still goes into the vector and 1024 into the map; with 500
        // stored, the bound has moved to 2024. stored_ counts the entries of the map too.
        if (n < dense_.size() || n < 2 * stored_ + 1024) {
            if (n >= dense_.size()) {
                // Both vectors grow together, because find and forEach index one by the size of
                // the other. The gap up to n stays marked as absent.
                dense_.resize(n + 1);
                present_.resize(n + 1);
            }
            dense_[n] = e;
            present_[n] = true;
            stored_++;
            return;
        }
    }
    sparse_.emplace(num, e);
    stored_++;
}

// The pointer reaches into the table's own storage: a later setEntry may resize the vector and
// leave it dangling.
const XrefEntry* XrefTable::find(std::int64_t num) const {
    if (num >= 0 && static_cast<std::uint64_t>(num) < dense_.size()) {
        if (present_[static_cast<std::size_t>(num)]) return &dense_[static_cast<std::size_t>(num)];
    }
    // An absent dense slot is not the final answer. A number put into the map while the vector was
    // short stays there when the vector later grows past it.
    if (sparse_.empty()) return nullptr;
    auto it = sparse_.find(num);
    return it == sparse_.end() ? nullptr : &it->second;
}

namespace {

const char* const kTooManyEntries = "tabela xref inválida";

Result<XrefSection> loadXrefTable(Parser& p, XrefTable& table) {
    Lexer& lex = p.lex();
    lex.advance(4);  // "xref"
    for (;;) {
        lex.skipWS();
        // Tested before each subsection header, so a table without subsections is accepted and the
        // trailer ends the loop.
        if (lex.hasPrefix("trailer")) {
            lex.advance(7);
            Result<Object> trailer = p.parseObject();
            if (!trailer) return trailer.error();
            DictPtr d = trailer->dict();
            if (!d) return Error("trailer inválido");
            return XrefSection{std::move(d), false};
        }
        Result<std::int64_t> first = lex.readInt();
        if (!first) return first.error();
        Result<std::int64_t> count = lex.readInt();
        if (!count) return count.error();
        if (*count > limits::kMaxXrefSubsection) return Error("tabela xref inválida");
        for (std::int64_t i = 0; i < *count; i++) {
            // rows() includes earlier sections, so a long chain of small tables meets the same
            // limit as one large table.
            if (table.rows() >= limits::kMaxXrefEntries) return Error(kTooManyEntries);
            Result<std::int64_t> offset = lex.readInt();
            if (!offset) return offset.error();
            Result<std::int64_t> gen = lex.readInt();
            if (!gen) return gen.error();
            lex.skipWS();
            const std::string_view kind = lex.readToken();
            // first + i cannot overflow in a meaningful file; wrap-around
            // numbers simply name nothing that is ever asked for.
            const std::int64_t num = static_cast<std::int64_t>(static_cast<std::uint64_t>(*first) +
                                                               static_cast<std::uint64_t>(i));
            if (kind == "n") {
                table.setEntry(num, XrefEntry{1, *offset, *gen});
            } else if (kind == "f") {
                // A free row is stored, not skipped: it takes the number, so an older section read
                // later cannot bring the deleted object back.
                table.setEntry(num, XrefEntry{0, 0, 0});
            } else {
                return Error("entrada de xref inválida");
            }
        }
    }
}

// An unsigned big-endian field of w bytes (w at most 8).
std::uint64_t field(const unsigned char* p, std::int64_t w) {
    // The bytes 01 0F give 0x010F, or 271. A width of 0 gives 0, which the row loop relies on for
    // absent columns.
    std::uint64_t v = 0;
    for (std::int64_t i = 0; i < w; i++) v = v << 8 | p[i];
    return v;
}

Result<XrefSection> loadXrefStream(Parser& p, XrefTable& table, std::size_t* decodeBudget) {
    Result<Indirect> ind = p.parseIndirect();
    if (!ind) return ind.error();
    StreamPtr s = ind->obj.stream();
    if (!s) return Error("xref stream esperado");
    const DictPtr& d = s->Dict;
    if (!Get(d, "Type").isName("XRef")) return Error("objeto não é um xref stream");
    const std::size_t maxOut = decodeBudget ? std::min(*decodeBudget, limits::kMaxDecodedStream)
                                            : limits::kMaxDecodedStream;
    // The view in data may point into decoded, so decoded has to live until the last row is read.
    std::string decoded;
    Result<std::string_view> data = decodeStream(*s, decoded, maxOut);
    if (!data) return data.error();
    // The min keeps the unsigned budget from wrapping below zero.
    if (decodeBudget) *decodeBudget -= std::min(*decodeBudget, decoded.size());

    const Object wObj = Get(d, "W");
    const Array* wArr = wObj.array();
    if (wArr == nullptr || wArr->size() != 3) return Error("xref stream sem /W");
    std::int64_t w[3];
    for (int i = 0; i < 3; i++) {
        const IntResult v = asInt((*wArr)[static_cast<std::size_t>(i)]);
        w[i] = v.ok ? v.value : 0;
        if (w[i] < 0 || w[i] > 8) return Error("xref stream com /W inválido");
    }
    const std::int64_t rowLen = w[0] + w[1] + w[2];
    // An empty row would not move pos, and the loop below would make up entries without using any
    // data.
    if (rowLen == 0) return Error("xref stream com /W inválido");

    const IntResult sizeV = asInt(Get(d, "Size"));
    const std::int64_t size = sizeV.ok ? sizeV.value : 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const Object index = Get(d, "Index");
    const Array* idx = index.array();
    if (idx != nullptr && !idx->empty()) {
        // Pairs of first number and count: [0 3 10 2] covers 0, 1, 2, 10 and 11. A last number
        // without a partner is ignored.
        for (std::size_t i = 0; i + 1 < idx->size(); i += 2) {
            const IntResult a = asInt((*idx)[i]);
            const IntResult b = asInt((*idx)[i + 1]);
            ranges.emplace_back(a.ok ? a.value : 0, b.ok ? b.value : 0);
        }
    } else {
        ranges.emplace_back(0, size);
    }

    const auto* bytes = reinterpret_cast<const unsigned char*>(data->data());
    const std::size_t total = data->size();
    const auto row = static_cast<std::size_t>(rowLen);
    std::size_t pos = 0;
    for (const auto& [first, count] : ranges) {
        for (std::int64_t j = 0; j < count; j++) {
            // Data that ends early is not a failure: the rows read so far stand. pos does not pass
            // total, so the subtraction cannot wrap.
            if (total - pos < row) return XrefSection{d, true};
            if (table.rows() >= limits::kMaxXrefEntries) return Error(kTooManyEntries);
            const unsigned char* e = bytes + pos;
            pos += row;
            // Without a type column each row is type 1. With widths 1, 2, 1 the row 01 01 0F 00
            // means type 1, offset 271, generation 0.
            const std::uint64_t type = w[0] == 0 ? 1 : field(e, w[0]);
            const std::uint64_t f2 = field(e + w[0], w[1]);
            const std::uint64_t f3 = field(e + w[0] + w[1], w[2]);
            const std::int64_t num = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) +
                                                               static_cast<std::uint64_t>(j));
            // An unknown type leaves the number open, so an older section may still supply it.
            if (type > 2) continue;
            table.setEntry(num, type == 0 ? XrefEntry{0, 0, 0}
                                          : XrefEntry{static_cast<std::uint8_t>(type),
                                                      static_cast<std::int64_t>(f2),
                                                      static_cast<std::int64_t>(f3)});
        }
    }
    return XrefSection{d, true};
}

}  // namespace

Result<XrefSection> loadXrefSection(std::string_view data, std::int64_t offset, XrefTable& table,
                                    std::size_t* decodeBudget, const EndstreamIndex* endstreams) {
    Parser p(data, static_cast<std::size_t>(offset), {}, endstreams);
    p.lex().skipWS();
    if (p.lex().hasKeyword("xref")) return loadXrefTable(p, table);
    return loadXrefStream(p, table, decodeBudget);
}

}  // namespace tavrin::pdf
