// Signed documents made at test time for the verifier's tests: a one-page
// form, incremental updates written by hand, and signatures made by
// OpenSSL (RSA, RSA-PSS, ECDSA, certifications, policies) into a field the
// update adds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/pki.h"

namespace tavrin::verifytest {

// Catalog 1 (form 7), pages 2, page 3 (its /Annots [8 0 R]), contents 4,
// font 5, text field and widget 8 (/T (Nome) /V (Ana)).
std::string formDocument();

// Appends an incremental update replacing or adding the objects (number,
// body), with a classic cross-reference table and /Prev; the trailer gets
// trailerEntries and names root as its /Root.
std::string appendUpdate(std::string pdf, const std::vector<std::pair<int, std::string>>& objects,
                         const std::string& trailerEntries = "", int root = 1);

// The page's contents replaced by a new stream (object 4 rewritten).
std::string changePageContents(std::string pdf);
// A text annotation added to the page (page rewritten, new annotation).
std::string addAnnotation(std::string pdf);
// The text field's value changed.
std::string fillField(std::string pdf);

struct SignOptions {
    const testpki::Cert* signer = nullptr;
    std::vector<const testpki::Cert*> chain;  // shipped in the CMS
    std::string subFilter = "adbe.pkcs7.detached";
    std::string filter = "Adobe.PPKLite";
    bool pss = false;
    // A DocMDP certification with this /P (0: none).
    int certificationLevel = 0;
    // A sigPolicyId attribute's DER value (empty: none).
    std::string policyAttribute;
    std::string signingTime = "D:20260305140700-03'00'";
    // The CMS signing-time attribute, seconds since 1970 (0: the moment of
    // signing, as OpenSSL writes it).
    std::int64_t cmsSigningTime = 0;
    // Revocation lists (DER) shipped in the CMS.
    std::vector<std::string> crls;
    // An adbe-revocationInfoArchival signed attribute's DER value (empty: none).
    std::string revocationArchive;
    // Makes a time-stamp token (DER) over the signature value, added as an
    // unsigned attribute (empty: none).
    std::function<std::string(const std::string& signatureValue)> timestamp;
    // Makes the whole /Contents value over the signed bytes in place of
    // OpenSSL's CMS (a document time-stamp's token).
    std::function<std::string(const std::string& signedBytes)> contents;
    // Text of the document that the byte ranges leave out (a third range
    // then starts after it), empty for the usual two ranges.
    std::string leaveOut;
};

// Adds a signature field on the page and signs the whole file as it then
// is, with OpenSSL's CMS over the byte ranges.
std::string signWithOpenSSL(const std::string& pdf, const SignOptions& options);

// The SignaturePolicyIdentifier of ICP-Brasil AD-RB v1.0 with this hash.
std::string adRbPolicyAttribute(const std::string& hashHex);

}  // namespace tavrin::verifytest
