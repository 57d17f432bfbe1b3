// The PFX signer of the Linux backend: OpenSSL's PKCS#12 reader in memory,
// with the legacy provider loaded for the RC2/3DES files many issuers still
// produce.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "common/text.h"
#include "certs/certparse.h"
#include "platform/linux/issuers.h"
#include "platform/pfx.h"

namespace tavrin {

namespace {

struct PKCS12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct PKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct PKeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

// Old PFX files encrypt with RC2 or 3DES, which OpenSSL 3 keeps in its legacy
// provider; the default provider must then be loaded explicitly too.
// The providers stay loaded for the life of the process.
void loadProviders() {
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* const standard = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)standard;
}

std::string opensslError() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return "formato não reconhecido";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

std::string toDER(X509* cert) {
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    if (len <= 0) return {};
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

class PFXSigner : public cms::Signer {
public:
    PFXSigner(std::unique_ptr<EVP_PKEY, PKeyFree> key, ParsedCert cert, std::vector<ParsedCert> chain)
        : key_(std::move(key)), cert_(std::move(cert)), chain_(std::move(chain)) {}

    const ParsedCert* Certificate() const override { return &cert_; }
    const std::vector<ParsedCert>& Chain() const override { return chain_; }

    Result<std::string> SignSHA256(const crypto::Sha256Digest& digest) override {
        if (!key_) return Error("a chave privada já foi liberada");
        std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0) return signFailure();
        if (EVP_PKEY_get_base_id(key_.get()) == EVP_PKEY_RSA) {
            // PKCS #1 v1.5 over the SHA-256 DigestInfo.
            if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
                EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0) {
                return signFailure();
            }
        }
        // ECDSA keys give the DER Ecdsa-Sig-Value directly.
        std::size_t len = 0;
        if (EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) <= 0) return signFailure();
        std::string sig(len, '\0');
        if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, digest.data(),
                          digest.size()) <= 0) {
            return signFailure();
        }
        sig.resize(len);
        return sig;
    }

    void release() { key_.reset(); }

private:
    static Error signFailure() { return Error("A assinatura foi recusada: " + opensslError()); }

    std::unique_ptr<EVP_PKEY, PKeyFree> key_;
    ParsedCert cert_;
    std::vector<ParsedCert> chain_;
};

// The parse with the password as given; an empty password also tries the
// absent one, as files made without a password use either.
bool macMatches(PKCS12* p12, const std::string& password) {
    if (!PKCS12_mac_present(p12)) return true;
    if (PKCS12_verify_mac(p12, password.c_str(), static_cast<int>(password.size()))) return true;
    return password.empty() && PKCS12_verify_mac(p12, nullptr, 0);
}

// The leaf's chain from pool, leaf first, as parsed certificates.
std::vector<ParsedCert> parsedChain(const std::string& leafDER, const std::vector<std::string>& pool) {
    std::vector<ParsedCert> chain;
    for (const std::string& der : issuers::buildChainDER(leafDER, pool)) {
        if (Result<ParsedCert> c = parseCert(der)) chain.push_back(std::move(*c));
    }
    return chain;
}

}  // namespace

Result<SignerHandle> platformPFXSigner(std::string_view pfx, const std::string& password) {
    if (password.find('\0') != std::string::npos) return Error("A senha do PFX contém caracteres inválidos.");
    loadProviders();
    ERR_clear_error();

    const auto* in = reinterpret_cast<const unsigned char*>(pfx.data());
    std::unique_ptr<PKCS12, PKCS12Free> p12(d2i_PKCS12(nullptr, &in, static_cast<long>(pfx.size())));
    if (!p12) return Error("Não foi possível abrir o arquivo PFX/P12: " + opensslError());
    if (!macMatches(p12.get(), password)) {
        ERR_clear_error();
        return Error("Senha do PFX incorreta.");
    }

    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawOthers = nullptr;
    int parsed = PKCS12_parse(p12.get(), password.c_str(), &rawKey, &rawCert, &rawOthers);
    if (!parsed && password.empty()) {
        ERR_clear_error();
        parsed = PKCS12_parse(p12.get(), nullptr, &rawKey, &rawCert, &rawOthers);
    }
    std::unique_ptr<EVP_PKEY, PKeyFree> key(rawKey);
    std::unique_ptr<X509, X509Free> cert(rawCert);
    std::unique_ptr<STACK_OF(X509), X509StackFree> others(rawOthers);
    if (!parsed) {
        // The MAC matched, so a failure here is the file's contents.
        return Error("Não foi possível abrir o arquivo PFX/P12: " + opensslError());
    }
    ERR_clear_error();
    if (!key || !cert) return Error("O arquivo PFX/P12 não contém um certificado com chave privada.");

    const std::string leafDER = toDER(cert.get());
    Result<ParsedCert> leaf = parseCert(leafDER);
    if (!leaf) return Error("Não foi possível interpretar o certificado do PFX: " + leaf.error().text());

    // The chain from the file's own certificates; the system's CAs are read
    // (a tenth of a second) only when those stop short of a root.
    std::vector<std::string> pool;
    for (int i = 0; others && i < sk_X509_num(others.get()); i++) pool.push_back(toDER(sk_X509_value(others.get(), i)));
    std::vector<ParsedCert> chain = parsedChain(leafDER, pool);
    if (chain.empty() || chain.back().rawSubject != chain.back().rawIssuer) {
        for (std::string& der : issuers::readPemBundle(issuers::kSystemBundle)) pool.push_back(std::move(der));
        chain = parsedChain(leafDER, pool);
    }
    chain = trimChain(chain, *leaf);

    auto signer = std::make_shared<PFXSigner>(std::move(key), std::move(*leaf), std::move(chain));
    return SignerHandle{signer, [signer] { signer->release(); }, {}};
}

}  // namespace tavrin
