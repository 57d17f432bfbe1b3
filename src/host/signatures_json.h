// The JSON answer of a document's signatures: one record per signature,
// and the list cut, with a mark saying so, where the whole would not fit
// in an answer.
#pragma once

#include <cstddef>

#include "host/json.h"
#include "verify/report.h"

namespace tavrin {

// The record of one signature.
json::Object signatureJson(const verify::SignatureReport& s);

// The members "signatures", "truncated" and "signatures_total" of an answer:
// the records, oldest first, as many as fit in budget bytes of JSON text.
std::vector<std::pair<std::string, json::Value>> signaturesMembers(const verify::DocumentReport& report,
                                                                   std::size_t budget);

}  // namespace tavrin
