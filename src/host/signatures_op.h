// The "pdf_signatures" operation: the report of every signature of a PDF.
#pragma once

#include "host/envelope.h"
#include "host/request.h"

namespace tavrin {

Envelope handlePDFSignatures(request& req);

struct NewSignature;

// Adds the "signatures" member to a sign answer: the saved file's
// signatures, the one just made among them, its digest taken from its own
// CMS rather than from the bytes again, as many as fit beside the sign
// answer; and "incomplete": true when the check ran out of its budget.
void addSavedFileSignatures(Envelope& answer, std::string_view saved, const NewSignature& made);

}  // namespace tavrin
