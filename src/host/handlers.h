// Routing of the protocol's operations and the checks made before each one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "host/envelope.h"
#include "host/request.h"

namespace tavrin {

inline constexpr const char* kHostVersion = TAVRIN_HOST_VERSION;
inline constexpr const char* kHostName = TAVRIN_HOST_NAME;

// Answers one request. Never fails: every failure is a fail() envelope.
// It may take the request's PDF (see takePDF).
Envelope route(request& req);

// The PDF bytes of a request's base64 text, within the host's size limit,
// in a new buffer with room for a signature update after them.
Result<std::string> decodePDF(std::string_view base64);

// The PDF bytes of a request's "pdf_base64", as decodePDF gives them, but
// decoded over the buffer its text lies in (the message, or the copy the
// request made of it) and taken out of the request when it has one: no
// second buffer is made, and the rest of the message behind the document,
// wiped, is room for a signature update. The request's PDFBase64 is gone
// afterwards.
Result<std::string> takeSentPDF(request& req);

// Capacity kept after a PDF for the signature update (the placeholder, the
// field, the rewritten page and form, the cross-reference section). It is
// address space only: pages never written cost nothing.
inline constexpr std::size_t kSignatureRoom = std::size_t{1} << 20;

// The PDF a request names (see readPDF in host/documents.h) in a buffer of
// the caller's, with room for a signature update: takeSentPDF's, or a copy
// of a kept document.
Result<std::string> takePDF(request& req);

}  // namespace tavrin
