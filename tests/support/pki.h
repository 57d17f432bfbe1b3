// Test PKI made at test time with OpenSSL: keys, CA and leaf certificates
// with chosen names, validity and key kinds, PFX files, and running outside
// tools (openssl cms -verify) on the results.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::testpki {

enum class KeyType { RSA, EC };

// A private key (RSA or EC P-256).
class Key {
public:
    Key() = default;  // no key yet
    static Key generate(KeyType type, int rsaBits = 2048);

    KeyType type() const { return type_; }
    EVP_PKEY* get() const { return pkey_.get(); }
    // Unencrypted PKCS #8 PEM.
    std::string privatePEM() const;
    // The SubjectPublicKeyInfo element.
    std::string publicDER() const;

private:
    Key(std::shared_ptr<EVP_PKEY> pkey, KeyType type) : pkey_(std::move(pkey)), type_(type) {}
    std::shared_ptr<EVP_PKEY> pkey_;
    KeyType type_ = KeyType::RSA;
};

// Name entries in encoding order: a short field name OpenSSL knows ("CN",
// "O", "OU", "C", "serialNumber", ...) or a dotted identifier, and a UTF-8
// value. A field written with a leading "+" ("+OU") joins the previous
// entry's RDN (a multi-valued RDN).
using NameEntries = std::vector<std::pair<std::string, std::string>>;

struct Extension {
    std::string oid;       // dotted identifier
    std::string valueDER;  // the extnValue content, any bytes
    bool critical = false;
};

struct CertOptions {
    NameEntries subject = {{"CN", "Titular de Teste"}};
    KeyType keyType = KeyType::RSA;
    int rsaBits = 2048;
    // When set, this key is certified instead of a new one.
    std::shared_ptr<Key> key;
    // Defaults: one hour ago and 365 days ahead.
    std::chrono::system_clock::time_point notBefore{};
    std::chrono::system_clock::time_point notAfter{};
    // The serial INTEGER's content (two's complement, may be negative);
    // empty gives a random positive serial.
    std::string serial;
    bool ca = false;
    // In OpenSSL's configuration form ("critical,keyEncipherment",
    // "serverAuth"); empty: the default key usage of a CA or a signer, and
    // no extended key usage.
    std::string keyUsage;
    std::string extendedKeyUsage;
    std::vector<Extension> extensions;
};

// A certificate with its private key.
struct Cert {
    std::string der;
    Key key;
    std::shared_ptr<X509> x509;

    std::string pem() const;
};

// A self-signed certificate (a root CA when options.ca).
Cert makeSelfSigned(const CertOptions& options);
// A root CA with the given common name, RSA 2048.
Cert makeRootCA(const std::string& commonName = "AC Raiz de Teste");
// A certificate issued and signed by issuer.
Cert issue(const Cert& issuer, const CertOptions& options);

// A PKCS #12 file holding leaf's key and certificate and the extra
// certificates. legacy uses 3DES and SHA-1 MACs, as older tools write.
std::string makePFX(const Cert& leaf, const std::vector<Cert>& extra, const std::string& password,
                    bool legacy = false);

struct ToolResult {
    int exitCode = -1;   // -1 when the tool could not run or was killed
    std::string output;  // standard output and error together
};

// Runs a program found on PATH with these arguments (no shell).
ToolResult runTool(const std::vector<std::string>& argv);

// openssl cms -verify of a detached DER signature over content, trusting
// the given certificates.
ToolResult opensslVerifyDetached(std::string_view cmsDER, std::string_view content,
                                 const std::vector<Cert>& trusted);

// Time helpers for validity windows.
inline std::chrono::system_clock::time_point fromUnix(std::int64_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace tavrin::testpki
