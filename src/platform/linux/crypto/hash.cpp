// Hashes and secure random bytes of the crypto seam, bound to OpenSSL.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <stdexcept>

#include "platform/crypto.h"

namespace tavrin::crypto {

Sha1Digest sha1(std::string_view data) {
    Sha1Digest out{};
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
    return out;
}

Sha256Digest sha256(std::string_view data) {
    Sha256Digest out{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
    return out;
}

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when the constructor throws, and State frees nothing itself,
        // so the context is released here. Freeing null is allowed.
        EVP_MD_CTX_free(state_->ctx);
        throw std::runtime_error("SHA-256 indisponível");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(std::string_view data) {
    if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) {
        throw std::runtime_error("falha no SHA-256");
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    // The length must fill the whole array, or the digest would end in zeros left from its
    // initialisation.
    if (EVP_DigestFinal_ex(state_->ctx, out.data(), &len) != 1 || len != out.size()) {
        throw std::runtime_error("falha no SHA-256");
    }
    return out;
}

void secureRandom(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        // RAND_bytes takes an int, so large requests go in pieces: 3000000000 bytes become
        // 2147483647 and then 852516353.
        int chunk = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        if (RAND_bytes(out, chunk) != 1) {
            // Earlier pieces may already be written at this point, so a caller that catches this
            // must not use the buffer.
            throw std::runtime_error("fonte de números aleatórios indisponível");
        }
        out += chunk;
        n -= static_cast<std::size_t>(chunk);
    }
}

}  // namespace tavrin::crypto
