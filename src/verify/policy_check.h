// The signature policy a signature names (sigPolicyId): which policy, whether
// the hash it gives is the policy's, and what the policy forbids or misses
// in this signature.
#pragma once

#include <optional>
#include <string_view>

#include "cms/certificate.h"
#include "verify/report.h"
#include "verify/signature_fields.h"
#include "verify/signed_data.h"

namespace tavrin::verify {

// Nothing when the signer names no policy. signingTime: the moment the
// signature claims, for the policy's signing period.
std::optional<PolicyReport> checkPolicy(const SignerInfo& signer, const SignatureEntry& entry,
                                        const ParsedCert* signerCert, std::optional<std::int64_t> signingTime);

}  // namespace tavrin::verify
