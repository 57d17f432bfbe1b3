// The pieces that close an incremental update: its objects, its
// cross-reference section (classic table or stream), and the prepared file
// whose /Contents placeholder later receives the signature.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "pdfcore/objects.h"

namespace tavrin::pdf {

// One object of the update.
struct outObj {
    std::int64_t num = 0;
    std::int64_t gen = 0;
    // What stands between "num gen obj\n" and the closing "\nendobj\n": a
    // dictionary, or a dictionary followed by its stream.
    std::string body;
    // Offset of the header line in the new file, set when the update is
    // assembled.
    std::int64_t offset = 0;
};

// A prepared file: the document with its update and a /Contents placeholder
// of hexadecimal zeros.
//
// cEnd - cStart == 2 * Reserve + 2, and the two signed ranges [0, cStart)
// and [cEnd, end) cover every byte except the placeholder and its brackets.
struct Prepared {
    std::string Data;                          // the whole new file
    std::array<std::int64_t, 4> ByteRange{};   // 0, cStart, cEnd, size - cEnd
    std::string FieldName;                     // the new signature field's name
    std::int64_t PageIndex = 0;                // page that carries the widget
    Box Rect;                                  // widget rectangle; zeros when invisible
    std::int64_t Reserve = 0;                  // bytes reserved for the DER signature
    std::int64_t cStart = 0;                   // offset of the "<" of /Contents
    std::int64_t cEnd = 0;                     // offset just past its ">"

    // The two ranges to be signed, as views into Data: before the
    // placeholder and after it.
    std::array<std::string_view, 2> SignedParts() const;

    // Writes sig as lower-case hexadecimal into the placeholder, in place;
    // unused digits stay "0". Returns a view of the finished file (Data), or
    // the failure when sig is longer than Reserve (Data is then unchanged).
    Result<std::string_view> Embed(std::string_view sig);
};

// Width of the /ByteRange field between "[" and "]": room for the four
// numbers, written once the file's length is known, without moving a byte.
inline constexpr std::size_t kByteRangeFieldWidth = 44;

// Writes "0 b1 b2 b3" over the first characters of the space-filled field
// at fieldAt; the remaining spaces stay. Fails with "PDF grande demais para
// assinar" when the text does not fit the field (data is then unchanged).
Status fillByteRange(std::string& data, std::size_t fieldAt, const std::array<std::int64_t, 4>& byteRange);

// Appends a classic cross-reference table listing only the update's
// objects, its trailer (/Size then the given entries) and the end marker.
void appendXrefTable(std::string& file, const std::vector<outObj>& objects, std::int64_t size,
                     const Dict& trailer);

// Appends a cross-reference stream (object number size, uncompressed) that
// lists the update's objects and itself, then "startxref" and the end marker.
void appendXrefStream(std::string& file, const std::vector<outObj>& objects, std::int64_t size,
                      const Dict& trailer);

// The bytes appendXrefStream appends to a file of length at. Offsets above
// 4 GiB - 1 take 8 bytes per row instead of 4.
std::string xrefStreamSection(std::int64_t at, const std::vector<outObj>& objects, std::int64_t size,
                              const Dict& trailer);

}  // namespace tavrin::pdf
