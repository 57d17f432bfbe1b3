// The parsed certificate: the fields of an X.509 certificate that signing,
// listing and describing read. Either certificate parser of the host fills
// it; the CMS builder reads it through the Signer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"

namespace tavrin {

// A signed integer of any size, kept as its minimal big-endian two's-complement
// bytes. A default-constructed value is absent (no bytes at all).
class BigInt {
public:
    BigInt() = default;

    // From big-endian two's-complement bytes of any length; empty gives 0.
    static BigInt fromTwosComplement(std::string_view bytes);
    static BigInt fromInt64(std::int64_t v);

    bool absent() const { return bytes_.empty(); }
    bool negative() const { return !bytes_.empty() && (static_cast<unsigned char>(bytes_[0]) & 0x80) != 0; }
    // Minimal two's-complement bytes (at least one when present).
    const std::string& bytes() const { return bytes_; }
    // The value when it fits in 64 bits.
    std::optional<std::int64_t> toInt64() const;

    bool operator==(const BigInt&) const = default;

private:
    std::string bytes_;
};

// A distinguished name: the attributes the system reads by name, every
// attribute in encoding order, and the name's text form.
struct Name {
    std::string commonName;
    std::vector<std::string> organization;
    std::vector<std::string> organizationalUnit;
    std::vector<crypto::NameAttribute> attributes;
    std::string text;  // RFC 4514 text form
};

struct ParsedCert {
    std::string raw;     // the whole certificate element
    std::string rawTBS;  // the to-be-signed element
    BigInt serial;
    std::string rawIssuer;  // issuer Name element as it stands in the certificate
    Name issuer;
    std::chrono::sys_seconds notBefore{};
    std::chrono::sys_seconds notAfter{};
    std::string rawSubject;
    Name subject;
    std::string rawSPKI;
    crypto::PublicKeyInfo key;  // kind None when the key is absent
};

}  // namespace tavrin
