// Preparing a PDF for signing: an incremental update appended to the
// document's own bytes, with a signature field, its widget (and stamp), and
// a signature dictionary whose /Contents is a placeholder for the CMS
// signature made later over the two ranges around it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "pdfcore/appearance.h"
#include "pdfcore/pages.h"
#include "pdfcore/pdfdate.h"
#include "pdfcore/reader.h"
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
    // /Filter and /SubFilter of the signature dictionary.
    std::string Filter = "Adobe.PPKLite";
    std::string SubFilter = "adbe.pkcs7.detached";
    // A document time-stamp: /Type /DocTimeStamp, and no /M or /Name (the
    // token holds the time, and no person signs).
    bool DocumentTimestamp = false;
};

// A document opened for signing and found signable: readable, not
// encrypted, not certified against changes, and holding the page the
// signature goes on. Opening it first lets each of these failures come
// before a password or PIN is asked for.
struct Signable {
    std::string Data;                // the document; Doc views it
    std::unique_ptr<Reader> Doc;
    std::int64_t PageIndex = 0;      // the page the signature goes on, from 0
    pdf::Page Page;                  // that page
};

// The text of the failure for a document certified against changes.
extern const std::string kCertifiedDocumentText;

// Opens pdf and checks that a signature on the page with this index (from 0)
// can be added to it. Only the way down the page tree to that page is read
// when the tree's counts can be trusted.
Result<std::unique_ptr<Signable>> OpenForSigning(std::string pdf, std::int64_t pageIndex);

// The document with its signature update appended (to its own buffer: no
// copy of it is made when the buffer has room for the update) and the
// /ByteRange filled in; the input bytes stand unchanged at the start of
// Prepared.Data. The placement's page, if any, is the one it was opened for.
Result<Prepared> Prepare(std::unique_ptr<Signable> doc, const PrepareOptions& opts);
// OpenForSigning, then Prepare: on a copy of pdf, or on the given document
// itself.
Result<Prepared> Prepare(std::string_view pdf, const PrepareOptions& opts);
Result<Prepared> Prepare(std::string&& pdf, const PrepareOptions& opts);

}  // namespace tavrin::pdf
