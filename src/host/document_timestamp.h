// Document time-stamps: an incremental update adding a /DocTimeStamp field
// whose /Contents is an authority's bare time-stamp token over the byte
// ranges. No key and no PIN; earlier signatures stay valid, as for any
// later signature.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "host/envelope.h"
#include "host/request.h"
#include "host/timestamping.h"
#include "pdfcore/sign.h"

namespace tavrin {

struct StampedDocument {
    std::string pdf;
    TimestampMade made;
};

// Opens pdf for a document time-stamp; a document certified against
// changes fails with a sentence about the time-stamp.
Result<std::unique_ptr<pdf::Signable>> openForTimestamp(std::string pdf);

// The document with its time-stamp update appended.
Result<StampedDocument> timestampDocument(std::unique_ptr<pdf::Signable> doc, const TimestampAuthority& tsa);

// The "pdf_timestamp" operation: stamps the PDF and saves the copy in the
// output folder.
Envelope handlePDFTimestamp(request& req);

}  // namespace tavrin
