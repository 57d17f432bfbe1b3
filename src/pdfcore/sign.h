// Preparing a PDF for signing: an incremental update appended to the
// document's own bytes, with a signature field, its widget (and stamp), and
// a signature dictionary whose /Contents is a placeholder for the CMS
// signature made later over the two ranges around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "pdfcore/appearance.h"
#include "pdfcore/pdfdate.h"
#include "pdfcore/update.h"

namespace tavrin::pdf {

// Bytes reserved for the DER signature when the caller does not say.
inline constexpr std::int64_t kDefaultSignatureReserve = 16384;

struct PrepareOptions {
    // Where the visible stamp goes; absent: an invisible signature on the
    // first page.
    std::optional<pdf::Placement> Placement;
    std::string Title;               // stamp title line
    std::string Holder;              // holder's name on the stamp
    std::vector<std::string> Lines;  // further stamp lines
    std::string SignerName;          // /Name of the signature; empty: none
    // /M of the signature; absent: the current local time.
    std::optional<ZonedTime> SigningTime;
    // Bytes reserved for the DER signature; 0 or negative: 16384.
    std::int64_t Reserve = 0;
    std::string AppName;     // /Prop_Build /App /Name; empty: no /Prop_Build
    std::string AppVersion;  // /Prop_Build /App /REx; empty: none
};

// The document with its signature update appended and the /ByteRange filled
// in; the input bytes stand unchanged at the start of Prepared.Data.
Result<Prepared> Prepare(std::string_view pdf, const PrepareOptions& opts);
// The same, the update appended to the given document itself: no copy of it
// is made when its buffer has room for the update.
Result<Prepared> Prepare(std::string&& pdf, const PrepareOptions& opts);

}  // namespace tavrin::pdf
