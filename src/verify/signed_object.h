// The shape shared by certificates, revocation lists and OCSP responses:
// SEQUENCE { to-be-signed, signature algorithm, BIT STRING signature, ... },
// and checking such a signature with an issuer's key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "verify/signed_data.h"

namespace tavrin::verify {

struct SignedObject {
    std::string_view tbs;  // the to-be-signed element as it stands
    AlgorithmId algorithm;
    std::string signature;
    std::string_view rest;  // elements after the signature (an OCSP response's certificates)
};

// Nothing when the bytes do not have that shape.
std::optional<SignedObject> readSignedObject(std::string_view der);

// Whether the signature verifies with the key of the SubjectPublicKeyInfo.
bool signatureVerifies(const SignedObject& object, std::string_view spki);

// Whether certificate names issuer's subject as its issuer and carries a
// signature that issuer's key verifies.
bool issuedBy(std::string_view certificate, std::string_view issuer);

}  // namespace tavrin::verify
