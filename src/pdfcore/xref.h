// The cross-reference: reading one section (a classic table or a
// cross-reference stream) and merging its entries, newest first.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "pdfcore/objects.h"
#include "pdfcore/parser.h"

namespace tavrin::pdf {

// Where an object lives. typ 0: free; 1: at byte offset a, generation b;
// 2: inside object stream number a, at index b.
struct XrefEntry {
    std::uint8_t typ = 0;
    std::int64_t a = 0;
    std::int64_t b = 0;
};

// The merged cross-reference of a document. Sections are read newest first,
// so the first entry recorded for a number wins.
class XrefTable {
public:
    // Raises maxObj to num and records e unless num already has an entry.
    void setEntry(std::int64_t num, const XrefEntry& e);
    // The entry of num, or null.
    const XrefEntry* find(std::int64_t num) const;
    // The highest object number named by any entry, free ones included.
    std::int64_t maxObj() const { return maxObj_; }
    // Entries offered to setEntry so far, duplicates included.
    std::size_t rows() const { return rows_; }
    // Calls visit(num, entry) once for every number with an entry.
    template <class Visit>
    void forEach(Visit visit) const {
        for (std::size_t n = 0; n < dense_.size(); n++) {
            if (present_[n]) visit(static_cast<std::int64_t>(n), dense_[n]);
        }
        for (const auto& [num, e] : sparse_) visit(num, e);
    }

private:
    // Object numbers are mostly dense from 0: those go into a vector, the
    // rest (sparse or huge numbers of damaged files) into a map.
    std::vector<XrefEntry> dense_;
    std::vector<bool> present_;
    std::unordered_map<std::int64_t, XrefEntry> sparse_;
    std::size_t stored_ = 0;
    std::size_t rows_ = 0;
    std::int64_t maxObj_ = 0;
};

struct XrefSection {
    DictPtr trailer;
    bool isStream = false;
};

// Reads the section at offset of data and merges its entries into table.
// Returns the section's trailer (for a stream, the stream's dictionary).
// Decoding a cross-reference stream spends from decodeBudget when given;
// endstreams, when given, indexes data.
Result<XrefSection> loadXrefSection(std::string_view data, std::int64_t offset, XrefTable& table,
                                    std::size_t* decodeBudget = nullptr,
                                    const EndstreamIndex* endstreams = nullptr);

}  // namespace tavrin::pdf
