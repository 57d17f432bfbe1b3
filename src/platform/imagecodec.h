// The image codec seam: the host asks for "a JPEG of this picture" or "the
// pixels of this PNG" and never names the library that does it.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/image.h"

namespace tavrin::imagecodec {

// A baseline JPEG of the picture's colours (alpha is not read): quantisation
// tables scaled from the standard ones by quality (1 to 100) in the IJG way,
// colour subsampled 4:2:0.
Result<std::string> encodeJPEG(const Image& image, int quality);

// Any PNG (every bit depth, palette, grey, with or without alpha) as 8-bit
// RGBA with straight alpha.
Result<Image> decodePNG(std::string_view png);

}  // namespace tavrin::imagecodec
