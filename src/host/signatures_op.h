// The "pdf_signatures" operation: the report of every signature of a PDF.
#pragma once

#include "host/envelope.h"
#include "host/request.h"

namespace tavrin {

Envelope handlePDFSignatures(request& req);

}  // namespace tavrin
