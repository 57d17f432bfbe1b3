// Reading a CMS SignedData (RFC 5652) as signers of PDFs write it: the
// certificates it carries and each signer's identifier, algorithms,
// attributes and signature value. Every view points into the bytes given,
// which must outlive the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tavrin::verify {

struct AlgorithmId {
    std::string oid;          // dotted
    std::string_view params;  // the parameters' element; empty when absent
};

struct Attribute {
    std::string oid;
    std::vector<std::string_view> values;  // each value's element
};

struct SignerInfo {
    // IssuerAndSerialNumber, or a subject key identifier.
    std::string_view issuer;        // the issuer Name element
    std::string_view serial;        // the serial INTEGER's content
    std::string_view keyIdentifier; // the subjectKeyIdentifier's bytes
    AlgorithmId digestAlgorithm;
    // The signed attributes' [0] element as it stands; its digest is taken
    // with the SET OF tag in place of [0].
    std::string_view signedAttrsElement;
    std::vector<Attribute> signedAttrs;
    AlgorithmId signatureAlgorithm;
    std::string signature;
    std::vector<Attribute> unsignedAttrs;

    // The first value of the signed attribute with this identifier.
    std::optional<std::string_view> signedAttr(std::string_view oid) const;
    std::optional<std::string_view> unsignedAttr(std::string_view oid) const;
};

struct SignedData {
    std::string contentType;            // of the encapsulated content
    std::optional<std::string> content; // absent for a detached signature
    std::vector<std::string_view> certificates;  // DER certificates
    std::vector<std::string_view> crls;          // DER CRLs
    std::vector<SignerInfo> signers;
};

// A ContentInfo holding a SignedData; bytes after it (the zero padding of a
// PDF's /Contents) are ignored. The failure says what could not be read.
Result<SignedData> parseSignedData(std::string_view contentInfo);

// Object identifiers read by the verifier.
namespace oid {
inline constexpr std::string_view kSignedData = "1.2.840.113549.1.7.2";
inline constexpr std::string_view kData = "1.2.840.113549.1.7.1";
inline constexpr std::string_view kTstInfo = "1.2.840.113549.1.9.16.1.4";
inline constexpr std::string_view kContentType = "1.2.840.113549.1.9.3";
inline constexpr std::string_view kMessageDigest = "1.2.840.113549.1.9.4";
inline constexpr std::string_view kSigningTime = "1.2.840.113549.1.9.5";
inline constexpr std::string_view kSigningCertificate = "1.2.840.113549.1.9.16.2.12";
inline constexpr std::string_view kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
inline constexpr std::string_view kSigPolicyId = "1.2.840.113549.1.9.16.2.15";
inline constexpr std::string_view kTimeStampToken = "1.2.840.113549.1.9.16.2.14";
inline constexpr std::string_view kAdobeRevocation = "1.2.840.113583.1.1.8";
}  // namespace oid

}  // namespace tavrin::verify
