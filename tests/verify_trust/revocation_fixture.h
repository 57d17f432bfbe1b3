// Proofs of time and revocation made at test time with OpenSSL's own
// builders: RFC 3161 time-stamp tokens at a chosen time, CRLs and OCSP
// responses, and the adbe-revocationInfoArchival value that carries them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/pki.h"

namespace tavrin::trusttest {

// A token by tsa (whose extended key usage must be timeStamping alone and
// critical, as OpenSSL's authority demands) over SHA-256 of stamped, made
// at genTime, carrying tsa and the extra certificates.
std::string timestampToken(const testpki::Cert& tsa, const std::vector<const testpki::Cert*>& extra,
                           std::string_view stamped, std::int64_t genTime);

struct Revoked {
    const testpki::Cert* cert;
    std::int64_t at;
};

// A CRL signed by signer in the name of issuer (the same certificate for an
// honest list).
std::string crl(const testpki::Cert& issuer, const testpki::Cert& signer, const std::vector<Revoked>& revoked,
                std::int64_t thisUpdate, std::int64_t nextUpdate);

// A successful OCSP response about cert (issued by issuer), signed by
// responder and carrying its certificate; revokedAt < 0 says good.
std::string ocspResponse(const testpki::Cert& cert, const testpki::Cert& issuer, const testpki::Cert& responder,
                         std::int64_t revokedAt, std::int64_t thisUpdate, std::int64_t nextUpdate);

// RevocationInfoArchival { crl [0] { crls }, ocsp [1] { responses } }.
std::string revocationArchive(const std::vector<std::string>& crls, const std::vector<std::string>& ocsps);

}  // namespace tavrin::trusttest
