// The operations of kept documents: "document_open" and "document_close".
#pragma once

#include "host/envelope.h"
#include "host/request.h"

namespace tavrin {

// Checks the PDF of "pdf_base64" as "pdf_info" does and keeps it: answers
// its id, size and SHA-256.
Envelope handleDocumentOpen(request& req);

// Forgets a document; one already forgotten is no failure.
Envelope handleDocumentClose(request& req);

// Adds "document_missing": true to the failure of a request that named a
// document the host does not hold.
void markMissingDocument(Envelope& env);

}  // namespace tavrin
