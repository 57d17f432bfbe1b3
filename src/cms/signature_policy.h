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
    // The policy's signing period, UTC, as YYYY-MM-DD; empty for a version
    // known by identifier and hash only.
    std::string_view validFrom;
    std::string_view validUntil;
    int minRsaBits;              // the shortest RSA key it admits
    // The signature algorithm written for an RSA key, one the policy admits
    // (sha256WithRSAEncryption).
    std::string_view signatureAlgorithm;
    // The signature dictionary's /Filter and /SubFilter it mandates.
    std::string_view filter;
    std::string_view subFilter;
    // ECDSA keys (curves of 256 bits or more, SHA-256 or SHA-512) are
    // admitted besides RSA.
    bool admitsEcdsa;
    // The signer must add a signature time-stamp (AD-RT).
    bool requiresTimestamp;
};

inline constexpr std::string_view kSHA256Oid = "2.16.840.1.101.3.4.2.1";
inline constexpr std::string_view kSHA256WithRSAOid = "1.2.840.113549.1.1.11";

// ICP-Brasil AD-RB for PDF (PAdES), version 1.0.
inline constexpr SignaturePolicy kIcpAdRbV1 = {
    "2.16.76.1.7.1.11.1", "ICP-Brasil AD-RB v1.0", kSHA256Oid,
    "501d69b4b71fc6e57323c2c74131a9c8c62409be378ba788dc288555611b9e58",
    "http://politicas.icpbrasil.gov.br/PA_PAdES_AD_RB_v1_0.der", "2015-08-25", "2029-03-02", 2048,
    kSHA256WithRSAOid, "PBAD_PAdES", "PBAD.PAdES", false, false,
};

// AD-RB version 1.1, known by identifier and hash.
inline constexpr SignaturePolicy kIcpAdRbV1_1 = {
    "2.16.76.1.7.1.11.1.1", "ICP-Brasil AD-RB v1.1", kSHA256Oid,
    "44fc5816eb2d705d8c8f022a7f93b3fb49edfae1a7b9149ef6fab833e9bb63f8",
    "http://politicas.icpbrasil.gov.br/PA_PAdES_AD_RB_v1_1.der", "", "", 2048,
    kSHA256WithRSAOid, "PBAD_PAdES", "PBAD.PAdES", false, false,
};

// AD-RB version 1.3: the one signed under while its period runs.
inline constexpr SignaturePolicy kIcpAdRbV1_3 = {
    "2.16.76.1.7.1.11.1.3", "ICP-Brasil AD-RB v1.3", kSHA256Oid,
    "23e4be4b9b362172e4ebb0e72b86a133ece5aad843d8651c6e38a0ba3f08fc60",
    "http://politicas.icpbrasil.gov.br/PA_PAdES_AD_RB_v1_3.der", "2025-07-23", "2037-10-22", 2048,
    kSHA256WithRSAOid, "PBAD_PAdES", "PBAD.PAdES", true, false,
};

// ICP-Brasil AD-RT for PDF: AD-RB plus the signature's time-stamp.
inline constexpr SignaturePolicy kIcpAdRtV1 = {
    "2.16.76.1.7.1.12.1", "ICP-Brasil AD-RT v1.0", kSHA256Oid,
    "cefbba0147077bd216eb04d2b25c56c3d4ac60dbbe08cdd697d2dcd0029b56e8",
    "http://politicas.icpbrasil.gov.br/PA_PAdES_AD_RT_v1_0.der", "2015-08-25", "2029-03-02", 2048,
    kSHA256WithRSAOid, "PBAD_PAdES", "PBAD.PAdES", false, true,
};

inline constexpr SignaturePolicy kIcpAdRtV1_1 = {
    "2.16.76.1.7.1.12.1.1", "ICP-Brasil AD-RT v1.1", kSHA256Oid,
    "fa1d44e76ad91e2f6cd471b6987e9c0f1c70d4b70da0956e7becf4dc792c0c1f",
    "http://politicas.icpbrasil.gov.br/PA_PAdES_AD_RT_v1_1.der", "", "", 2048,
    kSHA256WithRSAOid, "PBAD_PAdES", "PBAD.PAdES", false, true,
};

inline constexpr SignaturePolicy kIcpAdRtV1_3 = {
    "2.16.76.1.7.1.12.1.3", "ICP-Brasil AD-RT v1.3", kSHA256Oid,
    "21d6e8d9f85e5626dc71307337a7cabd6ffef8d085038746775cf0ce6ba4d3b5",
    "http://politicas.icpbrasil.gov.br/PA_PAdES_AD_RT_v1_3.der", "2025-07-23", "2037-10-22", 2048,
    kSHA256WithRSAOid, "PBAD_PAdES", "PBAD.PAdES", true, true,
};

inline constexpr SignaturePolicy kKnownPolicies[] = {kIcpAdRbV1,   kIcpAdRbV1_1, kIcpAdRbV1_3,
                                                     kIcpAdRtV1,   kIcpAdRtV1_1, kIcpAdRtV1_3};

}  // namespace tavrin::cms
