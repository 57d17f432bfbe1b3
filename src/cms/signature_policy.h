// The ICP-Brasil signature policies this program signs under and
// recognises in signatures it checks. One row per policy version: a later
// version is a new row, not new code.
#pragma once

#include <string_view>

namespace tavrin::cms {

struct SignaturePolicy {
    std::string_view oid;        // signPolicyIdentifier, dotted
    std::string_view name;       // as people know it
    std::string_view hashOid;    // the algorithm of hashHex (SHA-256)
    std::string_view hashHex;    // signPolicyHash, lower-case hexadecimal
    std::string_view uri;        // the policy's SPuri, written as its qualifier
    std::string_view validFrom;  // the policy's signing period, UTC,
    std::string_view validUntil; // as YYYY-MM-DD
    int minRsaBits;              // the shortest RSA key it admits
    // The signature algorithm written for an RSA key, one the policy admits
    // (sha256WithRSAEncryption); no other key kind is admitted.
    std::string_view signatureAlgorithm;
    // The signature dictionary's /Filter and /SubFilter it mandates.
    std::string_view filter;
    std::string_view subFilter;
};

// ICP-Brasil AD-RB for PDF (PAdES), version 1.0.
inline constexpr SignaturePolicy kIcpAdRbV1 = {
    "2.16.76.1.7.1.11.1",
    "ICP-Brasil AD-RB v1.0",
    "2.16.840.1.101.3.4.2.1",
    "501d69b4b71fc6e57323c2c74131a9c8c62409be378ba788dc288555611b9e58",
    "http://politicas.icpbrasil.gov.br/PA_PAdES_AD_RB_v1_0.der",
    "2015-08-25",
    "2029-03-02",
    2048,
    "1.2.840.113549.1.1.11",
    "PBAD_PAdES",
    "PBAD.PAdES",
};

inline constexpr SignaturePolicy kKnownPolicies[] = {kIcpAdRbV1};

}  // namespace tavrin::cms
