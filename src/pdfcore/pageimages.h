// How much picture a page draws: the page renderer tells pages whose drawing
// time goes into decoding images (scans, photographs) from pages of text and
// line art by it.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace tavrin::pdf {

// Width × height summed over the image XObjects named by the resources of
// page pageIndex (from 0), inherited ones included, and by the form XObjects
// those resources name, a few levels deep. Inline images, and images only
// patterns or annotations draw, are not counted.
Result<std::uint64_t> PageImageSamples(std::string_view data, std::int64_t pageIndex);

}  // namespace tavrin::pdf
