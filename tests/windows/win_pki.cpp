/*
 * Builds the certificate set that the Windows tests share and checks signatures against it. The
 * set is created on the first call to winPKI and then only read, so views into its DER bytes stay
 * valid while tests run.
 */
#include "windows/win_pki.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace tavrin::wintest {

const WinPKI& winPKI() {
    static const WinPKI pki = [] {
        WinPKI p;
        p.root = testpki::makeRootCA("AC Raiz Windows de Teste");
        testpki::CertOptions inter;
        inter.subject = {{"CN", "AC Intermediária de Teste"}, {"O", "ICP-Brasil"}};
        inter.ca = true;
        // The order matters: an issuer must exist before it can sign the certificates below it.
        p.intermediate = testpki::issue(p.root, inter);
        testpki::CertOptions leaf;
        leaf.subject = {{"CN", "Maria da Silva:12345678901"}};
        p.leaf = testpki::issue(p.intermediate, leaf);
        testpki::CertOptions ec;
        ec.subject = {{"CN", "Joana Curva"}};
        ec.keyType = testpki::KeyType::EC;
        p.ecLeaf = testpki::issue(p.intermediate, ec);
        testpki::CertOptions other;
        other.subject = {{"CN", "Outro Titular"}};
        p.other = testpki::makeSelfSigned(other);
        return p;
    }();
    return pki;
}

crypto::Sha256Digest testDigest() { return crypto::sha256("conteúdo assinado"); }

bool verifies(const testpki::Cert& cert, const crypto::Sha256Digest& digest, std::string_view sig) {
    // A borrowed pointer: the certificate keeps ownership, so it is not freed here.
    EVP_PKEY* pub = X509_get0_pubkey(cert.x509.get());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) > 0;
    if (ok && EVP_PKEY_get_base_id(pub) == EVP_PKEY_RSA) {
        // Naming SHA-256 makes OpenSSL expect the DigestInfo prefix inside the PKCS #1 padding.
        // ECDSA has no padding to set.
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
             EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) > 0;
    }
    // Only 1 means valid; 0 is a mismatch and negative values are errors.
    ok = ok && EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(), digest.data(),
                               digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

}  // namespace tavrin::wintest
