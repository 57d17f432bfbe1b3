// The pages of a document as the page tree gives them, and the per-page facts
// that the browser extension lays out its page picker with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "pdfcore/objects.h"

namespace tavrin::pdf {

// Width and height in points.
struct Size {
    double Width = 0;
    double Height = 0;
};

// One page, in display order, with the boxes and rotation that apply to it
// after inheritance from its ancestors.
struct Page {
    pdf::Ref Ref;          // as named in the parent's /Kids
    DictPtr Dict;          // the page dictionary as read (shared)
    Box MediaBox;          // normalised; [0 0 612 792] when no ancestor has one
    Box CropBox;           // crop box within the media box, or the media box
    int Rotate = 0;        // 0, 90, 180 or 270
    Object Resources;      // the page's /Resources or an ancestor's, unresolved; null when none

    // The crop box's width and height, swapped for a quarter turn.
    Size DisplaySize() const;
};

// Reader::PageAt's answer: the page, or, when the tree has no page of that
// index, nothing and the number of pages it has.
struct PageLookup {
    std::optional<Page> page;
    std::size_t pageCount = 0;  // counted only when the page is missing
};

// What "pdf_info" reports for one page. JSON keys: "index", "width",
// "height", "rotation".
struct PageInfo {
    std::int64_t Index = 0;  // position, from 0
    double Width = 0;        // displayed width in points, rounded to hundredths
    double Height = 0;       // displayed height in points, rounded to hundredths
    std::int64_t Rotation = 0;  // the page's Rotate
};

// Opens the PDF and lists its pages' displayed sizes and rotations. Refuses
// encrypted documents with protectedDocumentError().
Result<std::vector<PageInfo>> Info(std::string_view data);

class Reader;

// A document read once for everything asked of its pages: the reader, the
// pages, and what Info gives of them. Info's failures.
struct OpenedPages {
    std::unique_ptr<Reader> Doc;  // views the data it was opened from
    std::vector<Page> Pages;
    std::vector<PageInfo> Info;
};
Result<OpenedPages> OpenPages(std::string_view data);

}  // namespace tavrin::pdf
