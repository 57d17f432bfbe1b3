// The forms a signature can take: the legacy adbe.pkcs7.detached form every
// reader knows, PAdES baseline B-B (B-T with a time-stamp), and the
// ICP-Brasil AD-RB and AD-RT policies. The
// profile decides the CMS signed attributes, the signature dictionary's
// /Filter and /SubFilter, and which certificates may sign.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "cms/certificate.h"
#include "cms/signature_policy.h"
#include "common/error.h"

namespace tavrin::cms {

enum class SignatureProfile {
    // SubFilter adbe.pkcs7.detached with a signing-time attribute.
    Default,
    // ETSI.CAdES.detached; no signing-time attribute (the time is /M).
    PadesB,
    // ICP-Brasil AD-RB: PadesB's attributes plus the policy's identifier,
    // under the policy's /Filter and /SubFilter.
    IcpAdRb,
    // ICP-Brasil AD-RT: AD-RB's form under the AD-RT policy, which requires
    // the signature's time-stamp.
    IcpAdRt,
};

// The profile named in a request or on the command line: "pades-b",
// "icp-ad-rb" or "icp-ad-rt". Nothing for any other text.
std::optional<SignatureProfile> ParseSignatureProfile(std::string_view name);

// The failure for a name ParseSignatureProfile does not know, naming the
// accepted ones.
Error UnknownProfileError(std::string_view name);

// The policy a profile signs under now (its latest version); null when it
// has none.
const SignaturePolicy* PolicyOf(SignatureProfile profile);

// The version of the profile's policy a signature made at `when` is written
// under: the latest from the start of its signing period, the one before
// it earlier.
const SignaturePolicy* PolicyAt(SignatureProfile profile, std::chrono::system_clock::time_point when);

// Whether the profile's signatures must carry a time-stamp, and the failure
// for a request that names none.
bool RequiresTimestamp(SignatureProfile profile);
Error MissingTimestampError(SignatureProfile profile);

// /Filter and /SubFilter of the signature dictionary, as name texts
// without the slash.
struct DictionaryEntries {
    std::string_view filter;
    std::string_view subFilter;
};
DictionaryEntries EntriesOf(SignatureProfile profile);

// Why this certificate cannot sign in this profile at this time, in words
// for the user that point to the default profile; nothing when it can.
// Only a policy profile refuses: a key kind or size it does not admit, or a
// signing time outside the policy's period.
std::optional<Error> ProfileRefusal(SignatureProfile profile, const ParsedCert& cert,
                                    std::chrono::system_clock::time_point signingTime);

}  // namespace tavrin::cms
