// The crypto seam: hashes, secure random bytes and X.509 decoding. The
// portable core asks for these here and never names the library behind
// them; each platform binds the seam to its own crypto services.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tavrin::crypto {

// --- Hashes -----------------------------------------------------------------

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;

Sha1Digest sha1(std::string_view data);
Sha256Digest sha256(std::string_view data);

// SHA-256 fed piece by piece, for content that lies in several ranges.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view data);
    // The digest of everything fed so far; the object is spent afterwards.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// --- Random -----------------------------------------------------------------

// Fills out with n bytes from the system's cryptographically secure source.
// A source that cannot deliver is an unexpected failure (exception).
void secureRandom(std::uint8_t* out, std::size_t n);

// --- X.509 ------------------------------------------------------------------

enum class KeyKind { None, RSA, ECDSA, Other };

struct PublicKeyInfo {
    KeyKind kind = KeyKind::None;
    // Bit length of the RSA modulus; 0 for other kinds.
    int rsaBits = 0;
};

// One attribute of a distinguished name, in the order of the encoding.
struct NameAttribute {
    std::string oid;       // dotted form, e.g. "2.5.4.3"
    std::string value;     // UTF-8 text of a string value
    bool isText = false;   // false when the value is not an ASN.1 string type
    std::string valueDER;  // the value's own DER element (tag, length, content)
};

// The fields of a certificate that a conforming X.509 parser accepted.
struct X509Fields {
    std::string der;      // the whole certificate element
    std::string tbs;      // the to-be-signed element
    std::string serial;   // content of the serial INTEGER (two's complement)
    std::string issuer;   // issuer Name element, as it stands in the certificate
    std::string subject;  // subject Name element, as it stands in the certificate
    std::string spki;     // SubjectPublicKeyInfo element
    std::int64_t notBefore = 0;  // seconds since 1970-01-01 UTC
    std::int64_t notAfter = 0;
    PublicKeyInfo key;
};

// Strict parse of one DER certificate (nothing may follow it). The failure
// text describes what the parser refused.
Result<X509Fields> parseX509(std::string_view der);

// Parses a SubjectPublicKeyInfo element. A key of an algorithm the library
// does not know fails.
Result<PublicKeyInfo> parsePublicKey(std::string_view spki);

// Decodes a Name element (an RDNSequence) into its attributes.
Result<std::vector<NameAttribute>> parseName(std::string_view der);

// Decodes one UTCTime or GeneralizedTime element into seconds since
// 1970-01-01 UTC.
Result<std::int64_t> parseTime(std::string_view der);

}  // namespace tavrin::crypto
