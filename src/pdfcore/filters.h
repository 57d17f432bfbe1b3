// Stream decoding for the streams the reader must understand (cross-reference
// and object streams): Flate, possibly more than once, each pass optionally
// followed by a PNG predictor. Every other filter is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/limits.h"
#include "pdfcore/objects.h"

namespace tavrin::pdf {

// The decoded bytes of s: its raw bytes themselves when it has no filter
// (nothing is copied), otherwise the bytes decoded into storage, which the
// result then views. Decoded output beyond maxOut bytes is treated like a
// fault of the compressed data: what came before it is kept.
Result<std::string_view> decodeStream(const Stream& s, std::string& storage,
                                      std::size_t maxOut = limits::kMaxDecodedStream);

// One Flate (zlib) pass. Bytes produced before a fault are kept; a fault
// before any output is an error.
Result<std::string> inflateData(std::string_view in, std::size_t maxOut);

// Undoes the predictor named by parms (PNG row filters); data unchanged when
// there is none.
Result<std::string> applyPredictor(std::string data, const DictPtr& parms);

}  // namespace tavrin::pdf
