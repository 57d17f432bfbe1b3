/*
 * Splits a signed DER structure into signed bytes, algorithm and signature, and checks that
 * signature with a public key. readSignedObject does the splitting, signatureVerifies hashes and
 * verifies, and issuedBy joins both with a comparison of names. Failures come back as nothing or
 * false, without a reason.
 */
#include "verify/signed_object.h"

#include "certs/certparse.h"
#include "verify/algorithms.h"
#include "verify/ber.h"

namespace tavrin::verify {

std::optional<SignedObject> readSignedObject(std::string_view der) {
    std::string_view rest = der;
    std::optional<Ber> outer = berNextIf(rest, 0x30);
    if (!outer) return std::nullopt;
    std::string_view f = outer->content;
    std::optional<Ber> tbs = berNextIf(f, 0x30);
    std::optional<Ber> alg = berNextIf(f, 0x30);
    std::optional<Ber> sig = berNextIf(f, 0x03);
    // The first byte of a BIT STRING counts the unused bits at its end. A signature is made of
    // whole bytes, so that count must be 0, and it is dropped below: 00 30 45 yields 30 45.
    if (!tbs || !alg || !sig || sig->content.empty() || sig->content[0] != 0) return std::nullopt;
    std::string_view a = alg->content;
    std::optional<Ber> algId = berNextIf(a, 0x06);
    if (!algId) return std::nullopt;
    SignedObject out;
    out.tbs = tbs->element;
    out.algorithm.oid = oidText(algId->content);
    if (std::optional<Ber> params = berNext(a)) out.algorithm.params = params->element;
    out.signature = std::string(sig->content.substr(1));
    out.rest = f;
    return out;
}

bool signatureVerifies(const SignedObject& object, std::string_view spki) {
    std::optional<crypto::HashAlg> hash = namedHash(object.algorithm);
    if (!hash) return false;
    Result<crypto::SignatureCheck> check = signatureCheck(object.algorithm, *hash);
    if (!check) return false;
    Result<bool> ok = crypto::verifyDigestSignature(spki, *check, crypto::digest(check->hash, object.tbs), object.signature);
    return ok && *ok;
}

bool issuedBy(std::string_view certificate, std::string_view issuer) {
    Result<ParsedCert> cert = parseCert(certificate);
    Result<ParsedCert> by = parseCert(issuer);
    // Names are compared as raw encoded bytes, so two encodings of the same text do not match.
    if (!cert || !by || cert->rawIssuer != by->rawSubject) return false;
    std::optional<SignedObject> signedCert = readSignedObject(certificate);
    return signedCert && signatureVerifies(*signedCert, by->rawSPKI);
}

}  // namespace tavrin::verify
