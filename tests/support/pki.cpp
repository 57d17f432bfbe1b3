/*
 * Makes certificates, keys and PFX files in memory through OpenSSL and runs command-line tools on
 * the results. The public makers of certificates all end in one builder, which fills in the X509,
 * signs it last and returns its DER beside the live object and key. OpenSSL failures while making
 * these objects are thrown as runtime_error, whereas a tool's outcome comes back in a ToolResult.
 * Keys and certificates are held by shared pointers, so copies of a Cert refer to the same OpenSSL
 * objects.
 */
#include "support/pki.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/tempdir.h"

namespace tavrin::testpki {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test PKI: " + what); }

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // The memory still belongs to the BIO, so the text is copied out before the caller's BIO is
    // freed.
    const long len = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(len));
}

void addName(X509_NAME* name, const NameEntries& entries) {
    for (const auto& [rawField, value] : entries) {
        std::string field = rawField;
        // OpenSSL's set argument: 0 starts a new RDN, -1 joins the entry to the previous one. So
        // {"CN", ...}, {"+OU", ...} gives one RDN with two values.
        int set = 0;
        if (!field.empty() && field[0] == '+') {
            field.erase(0, 1);
            set = -1;
        }
        if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), -1, set) != 1) {
            fail("name entry " + rawField);
        }
    }
}

void addExtension(X509* x, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate stands as both issuer and subject in the context, and no configuration
    // database is attached, so values must be complete in themselves and not refer to sections.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr || X509_add_ext(x, ext, -1) != 1) fail("extension");
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

void addRawExtension(X509* x, const Extension& e) {
    // The 1 accepts dotted identifiers only, not OpenSSL's short or long names.
    ASN1_OBJECT* obj = OBJ_txt2obj(e.oid.c_str(), 1);
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    if (obj == nullptr || data == nullptr ||
        ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(e.valueDER.data()),
                              static_cast<int>(e.valueDER.size())) != 1) {
        fail("raw extension");
    }
    // The extension copies both the object and the data, which is why all three are freed below.
    // The bytes are not parsed, so a test can give malformed content.
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, e.critical ? 1 : 0, data);
    if (ext == nullptr || X509_add_ext(x, ext, -1) != 1) fail("raw extension");
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(obj);
}

void setSerial(X509* x, const std::string& content) {
    std::string bytes = content;
    if (bytes.empty()) {
        bytes.resize(16);
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 16);
        // For example 0x80 becomes 0x01 and 0xFE becomes 0x7F.
        bytes[0] = static_cast<char>((bytes[0] & 0x7F) | 0x01);  // positive, no leading zero
    }
    // d2i reads the INTEGER in two's complement, negatives included.
    if (bytes.size() > 127) fail("serial too long");
    // A hand-made INTEGER: tag 2, one length byte, then the content. One byte can hold a length
    // only up to 127, hence the limit above. Content FF gives 02 01 FF, the serial -1.
    const std::string der = std::string{'\x02', static_cast<char>(bytes.size())} + bytes;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size()));
    if (serial == nullptr || X509_set_serialNumber(x, serial) != 1) fail("serial");
    ASN1_INTEGER_free(serial);
}

std::string derOf(X509* x) {
    unsigned char* out = nullptr;
    // With a null out pointer OpenSSL allocates the buffer itself, to be released with
    // OPENSSL_free after copying.
    const int len = i2d_X509(x, &out);
    if (len <= 0) fail("i2d_X509");
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    return der;
}

// Builds and signs a certificate; issuer null means self-signed.
Cert build(const CertOptions& o, const Cert* issuer) {
    // Passing the same key in two CertOptions gives two certificates over one key pair.
    std::shared_ptr<Key> key = o.key ? o.key : std::make_shared<Key>(Key::generate(o.keyType, o.rsaBits));
    std::shared_ptr<X509> x(X509_new(), X509_free);
    if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1) fail("X509_new");
    setSerial(x.get(), o.serial);

    const auto now = std::chrono::system_clock::now();
    // The clock's epoch means "not set", so a validity bound of exactly fromUnix(0) cannot be
    // asked for and turns into the default.
    const auto nb = o.notBefore == std::chrono::system_clock::time_point{} ? now - std::chrono::hours(1) : o.notBefore;
    const auto na = o.notAfter == std::chrono::system_clock::time_point{} ? now + std::chrono::hours(24 * 365) : o.notAfter;
    const auto toTime = [](std::chrono::system_clock::time_point t) {
        // floor rounds toward the past, also for times before 1970, where a plain cast would round
        // toward zero.
        return static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
    };
    if (ASN1_TIME_set(X509_getm_notBefore(x.get()), toTime(nb)) == nullptr ||
        ASN1_TIME_set(X509_getm_notAfter(x.get()), toTime(na)) == nullptr) {
        fail("validity");
    }

    // This pointer is into the certificate, so addName edits it in place. The subject has to be
    // complete before the issuer is set, because a self-signed certificate copies it as its issuer
    // name.
    X509_NAME* subject = X509_get_subject_name(x.get());
    addName(subject, o.subject);
    if (X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer->x509.get()) : subject) != 1) {
        fail("issuer");
    }
    if (X509_set_pubkey(x.get(), key->get()) != 1) fail("pubkey");

    if (o.ca) {
        addExtension(x.get(), NID_basic_constraints, "critical,CA:TRUE");
        // A given keyUsage replaces the whole default, its "critical" included; it must repeat
        // that word to stay critical.
        addExtension(x.get(), NID_key_usage, o.keyUsage.empty() ? "critical,keyCertSign,cRLSign" : o.keyUsage.c_str());
    } else {
        addExtension(x.get(), NID_basic_constraints, "CA:FALSE");
        addExtension(x.get(), NID_key_usage,
                     o.keyUsage.empty() ? "critical,digitalSignature,nonRepudiation" : o.keyUsage.c_str());
    }
    if (!o.extendedKeyUsage.empty()) addExtension(x.get(), NID_ext_key_usage, o.extendedKeyUsage.c_str());
    // These are appended without a search for the same identifier: one that repeats
    // basicConstraints or keyUsage adds a second extension and does not replace the first.
    for (const Extension& e : o.extensions) addRawExtension(x.get(), e);

    // Signing comes after every field is set, as the signature covers them all. X509_sign returns
    // the signature's size, so success is a positive number, not 1.
    EVP_PKEY* signingKey = issuer ? issuer->key.get() : key->get();
    if (X509_sign(x.get(), signingKey, EVP_sha256()) <= 0) fail("X509_sign");
    return Cert{derOf(x.get()), *key, x};
}

}  // namespace

Key Key::generate(KeyType type, int rsaBits) {
    // rsaBits counts for RSA only; an EC key is P-256 whatever it says.
    EVP_PKEY* pkey = type == KeyType::RSA ? EVP_RSA_gen(static_cast<unsigned>(rsaBits))
                                          : EVP_EC_gen("P-256");
    if (pkey == nullptr) fail("key generation");
    return Key(std::shared_ptr<EVP_PKEY>(pkey, EVP_PKEY_free), type);
}

std::string Key::privatePEM() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("private PEM");
    }
    return bioText(bio.get());
}

std::string Key::publicDER() const {
    unsigned char* out = nullptr;
    const int len = i2d_PUBKEY(pkey_.get(), &out);
    if (len <= 0) fail("i2d_PUBKEY");
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    return der;
}

std::string Cert::pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), x509.get()) != 1) fail("certificate PEM");
    return bioText(bio.get());
}

Cert makeSelfSigned(const CertOptions& options) { return build(options, nullptr); }

Cert makeRootCA(const std::string& commonName) {
    CertOptions o;
    o.subject = {{"C", "BR"}, {"O", "Teste"}, {"CN", commonName}};
    o.ca = true;
    // About ten years, so that certificates issued with the default 365 days end well within the
    // root's validity.
    o.notAfter = std::chrono::system_clock::now() + std::chrono::hours(24 * 3650);
    return makeSelfSigned(o);
}

Cert issue(const Cert& issuer, const CertOptions& options) { return build(options, &issuer); }

std::string makePFX(const Cert& leaf, const std::vector<Cert>& extra, const std::string& password, bool legacy) {
    STACK_OF(X509)* ca = sk_X509_new_null();
    // The stack only borrows the certificates. sk_X509_free below releases the stack alone;
    // freeing its elements too would take them from the Certs that own them.
    for (const Cert& c : extra) sk_X509_push(ca, c.x509.get());
    // 0 leaves the choice of encryption for key and certificates to OpenSSL's defaults, as do the
    // zeros for iteration counts in the call.
    const int nid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
    PKCS12* p12 = PKCS12_create(password.c_str(), "Teste", leaf.key.get(), leaf.x509.get(), ca, nid, nid, 0, 0, 0);
    sk_X509_free(ca);
    if (p12 == nullptr) fail("PKCS12_create");
    unsigned char* out = nullptr;
    const int len = i2d_PKCS12(p12, &out);
    PKCS12_free(p12);
    if (len <= 0) fail("i2d_PKCS12");
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    return der;
}

ToolResult runTool(const std::vector<std::string>& argv) {
    ToolResult result;
    int fds[2];
    // exitCode stays -1 when there is nothing to run or when pipe or fork fails.
    if (argv.empty() || pipe(fds) != 0) return result;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp failed, so a program that is not found reports 127. _exit skips
        // the exit handlers and the buffered output that the child inherited from the test.
        _exit(127);
    }
    // The parent must drop its write end, or the loop below would never see end of file.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    // Output is read to its end before waiting: a child with a full pipe would block and never
    // exit. An interrupted read is tried again.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) result.output.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal leaves exitCode at -1.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

ToolResult opensslVerifyDetached(std::string_view cmsDER, std::string_view content,
                                 const std::vector<Cert>& trusted) {
    test::TempDir dir;
    std::string pem;
    // OpenSSL reads several PEM certificates from one CA file, so joining them trusts each.
    for (const Cert& c : trusted) pem += c.pem();
    const std::string sig = dir.write("sig.der", cmsDER);
    const std::string data = dir.write("content.bin", content);
    const std::string ca = dir.write("ca.pem", pem);
    // -binary keeps the content's line endings as they are, and -purpose any lifts the S/MIME
    // purpose check on the signer's certificate. Exit code 0 means the signature verified.
    return runTool({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig, "-content", data,
                    "-CAfile", ca, "-purpose", "any", "-out", "/dev/null"});
}

}  // namespace tavrin::testpki
