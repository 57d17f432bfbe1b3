// Hashes and signature checks of signatures made by others, bound to
// OpenSSL.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "platform/signature_check.h"

namespace tavrin::crypto {

namespace {

// The returned objects belong to OpenSSL and are not freed by callers.
const EVP_MD* mdOf(HashAlg alg) {
    switch (alg) {
        case HashAlg::SHA1: return EVP_sha1();
        case HashAlg::SHA224: return EVP_sha224();
        case HashAlg::SHA256: return EVP_sha256();
        case HashAlg::SHA384: return EVP_sha384();
        case HashAlg::SHA512: return EVP_sha512();
    }
    return EVP_sha256();
}

// These deleters let verifyDigestSignature return early at any step without leaking the key or the
// context.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ContextFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

}  // namespace

struct Hasher::State {
    EVP_MD_CTX* ctx = nullptr;
    // Freed here and not in ~Hasher, so that a constructor that throws after state_ is built still
    // releases the context.
    ~State() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(HashAlg alg) : alg_(alg), state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, mdOf(alg), nullptr) != 1) {
        throw std::runtime_error("algoritmo de resumo indisponível");
    }
}

// Copies the running state: a common beginning can be hashed once and then continued separately in
// each copy.
Hasher::Hasher(const Hasher& other) : alg_(other.alg_), state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr || EVP_MD_CTX_copy_ex(state_->ctx, other.state_->ctx) != 1) {
        throw std::runtime_error("falha ao copiar o resumo");
    }
}

// Defined here because unique_ptr needs the complete State to delete it.
Hasher::~Hasher() = default;

void Hasher::update(std::string_view data) {
    if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) throw std::runtime_error("falha no resumo");
}

std::string Hasher::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(state_->ctx, out, &len) != 1) throw std::runtime_error("falha no resumo");
    // The length follows the algorithm: 20 bytes for SHA-1, 64 for SHA-512.
    return std::string(reinterpret_cast<const char*>(out), len);
}

std::string digest(HashAlg alg, std::string_view data) {
    Hasher h(alg);
    h.update(data);
    return h.finish();
}

// An Error means the check could not be set up (unreadable key, wrong key type, refused
// parameters); false means it was set up but the signature does not hold for this digest.
Result<bool> verifyDigestSignature(std::string_view spki, const SignatureCheck& check, std::string_view digestBytes,
                                   std::string_view signature) {
    const auto* p = reinterpret_cast<const unsigned char*>(spki.data());
    std::unique_ptr<EVP_PKEY, KeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    if (!key) return Error("chave pública ilegível");
    const int type = EVP_PKEY_get_base_id(key.get());
    const bool rsaScheme = check.scheme != SignatureScheme::Ecdsa;
    // Both RSA schemes take a plain RSA key or one marked for PSS; ECDSA takes an EC key.
    if (rsaScheme ? type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS : type != EVP_PKEY_EC) {
        return Error("o algoritmo da assinatura não corresponde à chave do certificado");
    }
    // A digest of the wrong length cannot match, so this is a plain false and not an Error.
    if (digestBytes.size() != digestLength(check.hash)) return false;
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return Error("chave pública inutilizável");
    // The context must be initialised for verifying before the hash or the padding can be set.
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), mdOf(check.hash)) != 1) return Error("algoritmo de resumo recusado");
    if (check.scheme == SignatureScheme::RsaPkcs1) {
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return Error("preenchimento RSA recusado");
    } else if (check.scheme == SignatureScheme::RsaPss) {
        // The order matters: OpenSSL refuses the MGF1 hash and the salt length until the padding
        // is PSS, and || evaluates from left to right.
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), mdOf(check.mgfHash)) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), check.saltLength) != 1) {
            return Error("parâmetros RSA-PSS recusados");
        }
    }
    // Takes the finished digest, not the content, so nothing is hashed again here. An ECDSA
    // signature is expected in its DER form.
    const int r = EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size(), reinterpret_cast<const unsigned char*>(digestBytes.data()),
                                  digestBytes.size());
    // OpenSSL answers 0 for a mismatch and may answer a negative number for other failures; both
    // become false.
    return r == 1;
}

}  // namespace tavrin::crypto
