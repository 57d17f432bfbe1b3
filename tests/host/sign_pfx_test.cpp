// The PFX signer: which files open, with which passwords, which certificate
// signs, and what the user reads when a file cannot be used.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "host/sign_docs.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/validators.h"

namespace tavrin {
namespace {

using signtest::Layout;

// The colon and space at the end matter: FilesThatCannotBeUsed takes an expected text with that
// ending as a prefix and wants some detail after it.
constexpr const char* kNotOpened = "Não foi possível abrir o arquivo PFX/P12: ";

// With out null on entry, i2d_PKCS12 allocates the buffer itself, so it goes back through
// OPENSSL_free once copied. A failed encoding gives an empty string.
std::string derOf(PKCS12* p12) {
    unsigned char* out = nullptr;
    const int len = i2d_PKCS12(p12, &out);
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(len > 0 ? len : 0));
    OPENSSL_free(out);
    return der;
}

// A PFX whose first bag is a CA certificate without a key and whose second
// is the user's certificate, tied by its local key id to the key bag.
std::string caFirstPFX(const testpki::Cert& ca, const testpki::Cert& user, const std::string& password) {
    // The local key id is the SHA-1 digest of the user's certificate. What pairs certificate and
    // key is that both bags carry the same id.
    unsigned char id[EVP_MAX_MD_SIZE];
    unsigned int idLen = 0;
    X509_digest(user.x509.get(), EVP_sha1(), id, &idLen);

    // The first add creates the stack from null, and bags keep the order of the calls, so the CA
    // has to go in first. It gets no local key id.
    STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
    PKCS12_add_cert(&certBags, ca.x509.get());
    PKCS12_SAFEBAG* userBag = PKCS12_add_cert(&certBags, user.x509.get());
    PKCS12_add_localkeyid(userBag, id, static_cast<int>(idLen));
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    PKCS12_SAFEBAG* keyBag = PKCS12_add_key(&keyBags, user.key.get(), 0, PKCS12_DEFAULT_ITER,
                                            NID_pbe_WithSHA1And3_Key_TripleDES_CBC, password.c_str());
    PKCS12_add_localkeyid(keyBag, id, static_cast<int>(idLen));

    STACK_OF(PKCS7)* safes = nullptr;
    // The -1 stores a safe as plain data. The key needs no second encryption, since PKCS12_add_key
    // already encrypted it inside its bag.
    PKCS12_add_safe(&safes, certBags, -1, 0, nullptr);
    PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr);
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    // The MAC covers the packed safes, so it comes after them. A length of -1 has the password
    // measured as a C string; the null salt has one generated.
    PKCS12_set_mac(p12, password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, nullptr);
    const std::string der = derOf(p12);
    PKCS12_free(p12);
    // Packing encoded the bags into the safes and the safes into p12, so the three stacks are
    // still owned here and are freed with their elements.
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    return der;
}

// A PFX made by the openssl command with these extra arguments; the key,
// certificate and CA files are written to dir.
std::string opensslPFX(const test::TempDir& dir, const testpki::Cert& leaf, const testpki::Cert& ca,
                       std::vector<std::string> extra, const std::string& password) {
    test::writeFile(dir.file("leaf.key"), leaf.key.privatePEM());
    test::writeFile(dir.file("leaf.pem"), leaf.pem());
    test::writeFile(dir.file("ca.pem"), ca.pem());
    std::vector<std::string> argv = {"openssl", "pkcs12", "-export", "-in", dir.file("leaf.pem"), "-certfile",
                                     dir.file("ca.pem"), "-passout", "pass:" + password, "-out", dir.file("out.pfx")};
    // The extra arguments decide about the key: -inkey names leaf.key, -nokeys leaves it out. A
    // caller may pass that path before the file exists, because the tool runs after the writes.
    argv.insert(argv.end(), extra.begin(), extra.end());
    const testpki::ToolResult r = testpki::runTool(argv);
    // A helper that returns a string cannot use the ASSERT macros, which need a void function; the
    // throw ends the calling test instead.
    if (r.exitCode != 0) throw std::runtime_error("openssl pkcs12: " + r.output);
    return test::readFile(dir.file("out.pfx"));
}

// Signs the one-page document and has the three validators judge it.
void signsAndValidates(const SignerHandle& signer, const std::string& cn) {
    auto out = signPDF(signtest::document(Layout::Classic), signtest::stampPlacement(), *signer.signer,
                       signtest::nowSeconds());
    // A fatal failure leaves only this helper; the calling test goes on and still releases its
    // signer.
    ASSERT_TRUE(out.ok()) << out.error().text();
    test::TempDir dir;
    test::writeFile(dir.file("signed.pdf"), *out);
    const validate::Verdict v = validate::check(dir.file("signed.pdf"), cn);
    EXPECT_EQ(v.problems(), "");
}

std::string commonNameOf(const SignerHandle& s) { return s.signer->Certificate()->subject.commonName; }

TEST(PFXSigner, PasswordsThatOpenTheFile) {
    const auto& pki = validate::signers();
    struct Case {
        const char* made;  // nullptr: no password at all
        std::string given;
    };
    // The last case has letters inside and outside Latin-1. The PKCS#12 key derivation works on
    // the password as UTF-16, so the UTF-8 text must be converted alike on both sides.
    for (const Case& c : {Case{"senha", "senha"}, Case{"", ""}, Case{nullptr, ""}, Case{"sénha ç 密码", "sénha ç 密码"}}) {
        SCOPED_TRACE(c.given);
        STACK_OF(X509)* none = nullptr;
        PKCS12* p12 = PKCS12_create(c.made, "Teste", pki.rsa.key.get(), pki.rsa.x509.get(), none, 0, 0, 0, 0, 0);
        ASSERT_NE(p12, nullptr);
        const std::string pfx = derOf(p12);
        PKCS12_free(p12);
        Result<SignerHandle> s = platformPFXSigner(pfx, c.given);
        ASSERT_TRUE(s.ok()) << s.error().text();
        EXPECT_EQ(commonNameOf(*s), validate::kRSASignerCN);
        s->release();
    }
}

TEST(PFXSigner, FilesThatCannotBeUsed) {
    const auto& pki = validate::signers();
    test::TempDir dir;
    const std::string certOnly = opensslPFX(dir, pki.rsa, pki.ca, {"-nokeys"}, "senha");
    struct Case {
        std::string name;
        std::string pfx;
        std::string password;
        std::string error;  // exact, or the prefix when it ends with ": "
    };
    // A string with U+0000 needs an explicit length, as a plain literal would end at the zero: 5
    // letters, the zero and 8 more characters make 14. The "lixo" case expects the password error
    // although its bytes are no PFX, which fixes the order of the two checks.
    const std::vector<Case> cases = {
        {"wrong password", pki.rsaPFX, "senha errada", "Senha do PFX incorreta."},
        {"password in other letter case", pki.rsaPFX, "SENHA DE TESTE", "Senha do PFX incorreta."},
        {"wrong password, legacy file", testpki::makePFX(pki.ec, {pki.ca}, "certa", true), "errada",
         "Senha do PFX incorreta."},
        {"password with U+0000", pki.rsaPFX, std::string("senha\0de teste", 14),
         "A senha do PFX contém caracteres inválidos."},
        {"U+0000 is refused before the file is read", "lixo", std::string("\0", 1),
         "A senha do PFX contém caracteres inválidos."},
        {"not a PFX", "isto não é um PFX", "senha", kNotOpened},
        {"cut in half", pki.rsaPFX.substr(0, pki.rsaPFX.size() / 2), validate::kPFXPassword, kNotOpened},
        {"a certificate instead", pki.rsa.der, "senha", kNotOpened},
        {"certificates without keys", certOnly, "senha", "O arquivo PFX/P12 não contém um certificado com chave privada."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<SignerHandle> s = platformPFXSigner(c.pfx, c.password);
        ASSERT_FALSE(s.ok());
        const std::string text = s.error().text();
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(text.starts_with(c.error)) << text;
            EXPECT_GT(text.size(), c.error.size()) << text;
        } else {
            EXPECT_EQ(text, c.error);
        }
        // The password never reaches the user's text.
        if (c.password.size() > 3) {
            // The size test leaves out the lone U+0000. The search is a plain, case-sensitive one,
            // so a new case needs a password that does not occur in its own expected message.
            EXPECT_EQ(text.find(c.password), std::string::npos);
        }
    }
}

TEST(PFXSigner, LegacyFilesFromTheOpensslCommandSign) {
    const auto& pki = validate::signers();
    test::TempDir dir;
    const std::string legacy = opensslPFX(dir, pki.rsa, pki.ca, {"-legacy", "-inkey", dir.file("leaf.key")}, "antiga");
    // The file really is the old kind: RC2-40 for the certificates, 3DES
    // for the key (pbeWithSHA1And40BitRC2-CBC, pbeWithSHA1And3-KeyTripleDES-CBC).
    const std::string pbePrefix = "\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x01";
    // Algorithm identifiers stand outside the encrypted data, so a search of the raw bytes finds
    // them. Without this check, a command that wrote newer encryption would let the test pass
    // without touching the old kind.
    EXPECT_NE(legacy.find(pbePrefix + "\x06"), std::string::npos);
    EXPECT_NE(legacy.find(pbePrefix + "\x03"), std::string::npos);

    Result<SignerHandle> s = platformPFXSigner(legacy, "antiga");
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(commonNameOf(*s), validate::kRSASignerCN);
    signsAndValidates(*s, validate::kRSASignerCN);
    s->release();
}

TEST(PFXSigner, TheCertificateWithTheKeySignsWhateverItsPlace) {
    const auto& pki = validate::signers();
    // A reader that took the first certificate would report the CA here; the expected name belongs
    // to the certificate whose local key id matches the key.
    Result<SignerHandle> s = platformPFXSigner(caFirstPFX(pki.ca, pki.ec, "ordem"), "ordem");
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(commonNameOf(*s), validate::kECSignerCN);
    signsAndValidates(*s, validate::kECSignerCN);
    s->release();
}

TEST(PFXSigner, IntermediatesOfTheFileTravelWithTheSignature) {
    const auto& pki = validate::signers();
    testpki::CertOptions mid;
    mid.subject = {{"C", "BR"}, {"O", "Teste"}, {"CN", "AC Intermediaria de Teste"}};
    mid.ca = true;
    const testpki::Cert intermediate = testpki::issue(pki.ca, mid);
    testpki::CertOptions leaf;
    leaf.subject = {{"C", "BR"}, {"O", "Teste"}, {"CN", "Signatario Intermediado"}};
    leaf.keyType = testpki::KeyType::EC;
    // The issuer is the intermediate, not the root, so a validator that trusts only the root needs
    // the intermediate to build the path.
    const testpki::Cert user = testpki::issue(intermediate, leaf);

    Result<SignerHandle> s = platformPFXSigner(testpki::makePFX(user, {intermediate, pki.ca}, "cadeia"), "cadeia");
    ASSERT_TRUE(s.ok()) << s.error().text();
    // The root is left out: the chain shipped is the intermediate alone.
    ASSERT_EQ(s->signer->Chain().size(), 1u);
    EXPECT_EQ(s->signer->Chain()[0].subject.commonName, "AC Intermediaria de Teste");
    signsAndValidates(*s, "Signatario Intermediado");
    s->release();
}

}  // namespace
}  // namespace tavrin
