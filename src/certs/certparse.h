// Certificate parsing: the strict X.509 parser of the crypto seam first,
// then a lenient parser of our own for certificates it refuses, both filling
// the same ParsedCert record. Also names, thumbprints and the ICP-Brasil
// test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cms/certificate.h"
#include "common/error.h"
#include "platform/crypto.h"

namespace tavrin {

// One DER element read from the front of some bytes.
struct DerElement {
    std::uint8_t tag = 0;      // the first byte, whole (class, constructed bit, number)
    std::string_view element;  // header and content
    std::string_view content;
    std::string_view rest;     // what follows the element
};

// Reads one definite-length element with a single-byte tag. Non-minimal
// lengths are accepted; the indefinite form and length fields over 4 bytes
// are not.
Result<DerElement> derNext(std::string_view data);

// Strict parse, then the lenient one; when both fail, the strict parser's
// failure.
Result<ParsedCert> parseCert(std::string_view der);

// Reads only the fields the host needs, checking tags alone. Extensions,
// unique identifiers and the signature are not read.
Result<ParsedCert> parseCertLenient(std::string_view der);

// A Name with its named attributes and RFC 4514 text form, from the
// attributes in encoding order.
Name nameFromAttributes(std::vector<crypto::NameAttribute> attributes);

// SHA-1 of the DER bytes as 40 upper-case hexadecimal digits.
std::string thumbprint(std::string_view der);

// Upper-cases the text and keeps only the digits 0-9 and letters A-F, so a
// thumbprint copied with spaces, colons or invisible marks still matches.
std::string normalizeThumbprint(std::string_view text);

// True when "icp-brasil" occurs, in any letter case, in an organisation or
// organisational unit of the subject or the issuer.
bool isICPBrasil(const ParsedCert& cert);

}  // namespace tavrin
