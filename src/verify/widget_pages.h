// Where each signature is shown: the page holding the widget of the field
// whose value is the signature dictionary.
#pragma once

#include <cstdint>
#include <map>

#include "pdfcore/objects.h"
#include "pdfcore/reader.h"

namespace tavrin::verify {

// Page index (from 0) by signature dictionary (the reader's shared object);
// the first page wins when several widgets show one signature.
std::map<const pdf::Dict*, std::int64_t> signatureWidgetPages(pdf::Reader& r);

}  // namespace tavrin::verify
