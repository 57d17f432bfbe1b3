// The crypto seam's part for checking signatures made by others: the hash
// algorithms signatures use, and verifying a signature over a digest with
// the key of a certificate. Like the rest of the seam, the core never names
// the library behind it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tavrin::crypto {

enum class HashAlg { SHA1, SHA224, SHA256, SHA384, SHA512 };

// Bytes of a digest of the algorithm.
constexpr std::size_t digestLength(HashAlg alg) {
    switch (alg) {
        case HashAlg::SHA1: return 20;
        case HashAlg::SHA224: return 28;
        case HashAlg::SHA256: return 32;
        case HashAlg::SHA384: return 48;
        case HashAlg::SHA512: return 64;
    }
    return 0;
}

// A digest fed piece by piece. Copying forks the state: both copies go on
// from the bytes fed so far, so that content shared by several signatures
// is hashed once.
class Hasher {
public:
    explicit Hasher(HashAlg alg);
    ~Hasher();
    Hasher(const Hasher& other);
    Hasher& operator=(const Hasher&) = delete;

    HashAlg alg() const { return alg_; }
    void update(std::string_view data);
    // The digest of everything fed so far; the object is spent afterwards.
    std::string finish();

private:
    struct State;
    HashAlg alg_;
    std::unique_ptr<State> state_;
};

// The digest of data in one call.
std::string digest(HashAlg alg, std::string_view data);

enum class SignatureScheme { RsaPkcs1, RsaPss, Ecdsa };

struct SignatureCheck {
    SignatureScheme scheme = SignatureScheme::RsaPkcs1;
    HashAlg hash = HashAlg::SHA256;     // the algorithm of the digest signed
    HashAlg mgfHash = HashAlg::SHA256;  // RSA-PSS only: MGF1's hash
    int saltLength = 32;                // RSA-PSS only
};

// Whether signature (PKCS #1 v1.5 or PSS bytes, or a DER Ecdsa-Sig-Value)
// is a valid signature of digest by the key of the SubjectPublicKeyInfo
// spki. A key the library cannot use, or whose kind does not fit the
// scheme, is a failure saying so; a signature that does not verify is
// false.
Result<bool> verifyDigestSignature(std::string_view spki, const SignatureCheck& check, std::string_view digest,
                                   std::string_view signature);

}  // namespace tavrin::crypto
