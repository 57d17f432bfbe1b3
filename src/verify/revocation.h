// Revocation of a certificate as the lists and responses a document
// carries decide it: CRLs (RFC 5280) and OCSP responses (RFC 6960) from the
// /DSS and from the signature's own revocation archive. Only what the
// certificate's issuer vouches for counts: a list it signed, or a response
// signed by the issuer or by a responder it delegated (id-kp-OCSPSigning).
// Nothing is fetched.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "verify/report.h"

namespace tavrin::verify {

struct RevocationSources {
    std::vector<std::string_view> crls;   // DER CertificateList
    std::vector<std::string_view> ocsps;  // DER OCSPResponse
};

// Adds the CRLs and OCSP responses of an adbe-revocationInfoArchival
// attribute value (1.2.840.113583.1.1.8) to sources; they view value.
void readRevocationArchive(std::string_view value, RevocationSources& sources);

// Revoked when a source lists the certificate as revoked at or before
// atTime; good when a source in force at atTime (or issued after it) does
// not; not checked otherwise.
Revocation revocationStatus(std::string_view certificate, std::string_view issuer, const RevocationSources& sources,
                            std::int64_t atTime);

}  // namespace tavrin::verify
