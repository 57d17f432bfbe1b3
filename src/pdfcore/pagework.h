// How much drawing a page asks for: the page renderer tells pages whose time
// goes into decoding images (scans, photographs) from pages of heavy line art
// and from light pages of text by it.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace tavrin::pdf {

struct PageWork {
    // Width × height summed over the image XObjects named by the page's
    // resources (inherited ones included) and by the form XObjects those
    // name, a few levels deep. Inline images, and images only patterns or
    // annotations draw, are not counted.
    std::uint64_t ImageSamples = 0;
    // Stored (still encoded) bytes of the page's content streams and of the
    // form XObjects counted above.
    std::uint64_t ContentBytes = 0;
};

// The work of page pageIndex (from 0).
Result<PageWork> MeasurePageWork(std::string_view data, std::int64_t pageIndex);

class Reader;
struct Page;

// The work of a page of a document already read.
Result<PageWork> MeasurePageWork(Reader& doc, const Page& page);

}  // namespace tavrin::pdf
