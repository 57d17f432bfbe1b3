// The "pdf_signatures" operation: the report of every signature of a PDF.
#pragma once

#include "host/envelope.h"
#include "host/request.h"

namespace tavrin {

Envelope handlePDFSignatures(request& req);

struct NewSignature;

// The "signatures" member of a sign answer: the saved file's signatures,
// the one just made among them, its digest taken from its own CMS rather
// than from the bytes again. As many as fit beside the sign answer.
json::Value savedFileSignatures(std::string_view saved, const NewSignature& made);

}  // namespace tavrin
