// What a certificate is meant for, from its key usage and extended key
// usage: signing documents, stamping times, or answering OCSP requests for
// its issuer. A certificate's name says nothing about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::verify {

enum class CertPurpose { DocumentSigning, TimeStamping, OcspSigning };

// The extended key usages that allow the purpose; the chain engines of the
// platforms are asked for one of them.
const std::vector<std::string_view>& purposeUsages(CertPurpose purpose);

// Nothing when the certificate may serve the purpose; otherwise why not, in
// a sentence for a person. Signing documents: a key usage (when present)
// with digitalSignature or nonRepudiation, and an extended key usage (when
// present) with one of purposeUsages. Stamping times and answering OCSP
// need their extended key usage.
std::optional<std::string> purposeProblem(std::string_view certDER, CertPurpose purpose);

}  // namespace tavrin::verify
