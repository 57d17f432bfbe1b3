// Validation data a document carries for its signatures (the /DSS
// dictionary's certificates, revocation lists and OCSP responses). Nothing
// is ever fetched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdfcore/reader.h"

namespace tavrin::verify {

struct ValidationData {
    std::vector<std::string> certificates;  // DER
    std::vector<std::string> crls;          // DER
    std::vector<std::string> ocsps;         // DER OCSPResponse
};

// The /DSS of the document's catalogue; empty when it has none.
ValidationData readValidationData(pdf::Reader& r);

}  // namespace tavrin::verify
