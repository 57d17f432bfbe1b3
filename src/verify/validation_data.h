// Validation data a document carries for its signatures (the /DSS
// dictionary's certificates and revocation lists) and the revocation
// status that embedded lists decide. Nothing is ever fetched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdfcore/reader.h"
#include "verify/report.h"

namespace tavrin::verify {

struct ValidationData {
    std::vector<std::string> certificates;  // DER
    std::vector<std::string> crls;          // DER
};

// The /DSS of the document's catalogue; empty when it has none.
ValidationData readValidationData(pdf::Reader& r);

// Good or revoked when one of the lists was issued by the certificate's
// issuer (its signature verifying with the issuer's key) and is in force
// at the time; not checked otherwise.
Revocation revocationFromCrls(std::string_view certificate, std::string_view issuer,
                              const std::vector<std::string_view>& crls, std::int64_t atTime);

}  // namespace tavrin::verify
