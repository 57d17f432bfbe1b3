// signPDF in process: signing a signed file again, judged by qpdf, pdfsig
// and openssl; the validity and key checks in order; the stamp's lines.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "certs/certparse.h"
#include "host/sign_docs.h"
#include "pdfcore/objects.h"
#include "pdfcore/sign.h"
#include "pdfcore/wintext.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/validators.h"
#include "verify/icp_chain.h"

namespace tavrin {
namespace {

using signtest::Layout;
using std::chrono::seconds;

// The time zone of the process for one test.
class ZoneFor {
public:
    // The old value is copied into a string because setenv may invalidate the pointer from getenv.
    // tzset makes the C library take up the new zone. Environment and zone belong to the whole
    // process, so no other thread may depend on them meanwhile.
    explicit ZoneFor(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneFor() {
        // A variable that was not set before is removed again, since an empty TZ does not mean the
        // same as none.
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// The stamp draws each line as a hexadecimal WinAnsi string.
std::string drawn(const std::string& utf8Line) {
    // Going through the same conversion as the stamp lets a test look for a line in the raw bytes
    // of the signed file. This works as long as the stamp's content is stored uncompressed.
    std::string hex;
    pdf::writeHexString(hex, pdf::toWinAnsi(utf8Line));
    return hex;
}

// Each round signs the output of the round before, so the last file holds three signatures made
// over three growing versions of the document.
TEST(SignWorkflow, SigningASignedFileKeepsEarlierSignaturesValid) {
    const auto& pki = validate::signers();
    SignerHandle rsa = signtest::pfxSigner(pki.rsaPFX, validate::kPFXPassword);
    SignerHandle ec = signtest::pfxSigner(pki.ecPFX, validate::kPFXPassword);
    std::string doc = signtest::document(Layout::XrefStream);
    // RSA visible, ECDSA invisible, RSA visible on the same spot again.
    for (cms::Signer* s : {rsa.signer.get(), ec.signer.get(), rsa.signer.get()}) {
        const bool visible = s != ec.signer.get();
        auto out = signPDF(doc, visible ? std::optional(signtest::stampPlacement()) : std::nullopt, *s,
                           signtest::nowSeconds());
        ASSERT_TRUE(out.ok()) << out.error().text();
        // Signing may only append. An earlier signature covers fixed byte ranges, so a single
        // changed byte before the old end would break it.
        ASSERT_TRUE(out->starts_with(doc));
        doc = std::move(*out);
    }
    test::TempDir dir;
    const std::string path = dir.file("three.pdf");
    test::writeFile(path, doc);

    const validate::Verdict v = validate::check(path, validate::kECSignerCN);
    EXPECT_EQ(v.qpdf.exitCode, 0) << v.qpdf.output;
    ASSERT_EQ(v.pdfsig.signatures.size(), 3u) << v.pdfsig.run.output;
    std::set<std::string> seen;
    for (const auto& s : v.pdfsig.signatures) {
        EXPECT_TRUE(s.valid()) << v.pdfsig.run.output;
        // pdfsig (Poppler 22.12 with NSS) cannot judge a certificate it has
        // already judged in the same run, whoever made the signature; its
        // chain is checked by openssl below.
        if (seen.insert(s.commonName).second) {
            EXPECT_TRUE(s.trusted()) << v.pdfsig.run.output;
        } else {
            EXPECT_TRUE(s.trusted() || s.certificate == "Unknown issue with Certificate or corrupted data.")
                << v.pdfsig.run.output;
        }
    }
    EXPECT_EQ(v.pdfsig.by(validate::kRSASignerCN).size(), 2u);
    // Only the newest signature covers the whole file.
    const auto sigs = validate::extractSignatures(doc);
    ASSERT_EQ(sigs.size(), 3u);
    for (std::size_t i = 0; i < sigs.size(); i++) {
        // The range of an earlier signature ends where the next round began to append, so it no
        // longer reaches the end of the file. It must still verify over its own bytes.
        EXPECT_EQ(sigs[i].coversWholeFile, i == 2) << i;
        const validate::ToolRun r = validate::opensslVerify(sigs[i]);
        EXPECT_EQ(r.exitCode, 0) << i << ": " << r.output;
    }
    // The field names differ, so no signature replaces another.
    EXPECT_NE(v.pdfsig.signatures[0].fieldName, v.pdfsig.signatures[1].fieldName);
    EXPECT_NE(v.pdfsig.signatures[1].fieldName, v.pdfsig.signatures[2].fieldName);
    EXPECT_NE(v.pdfsig.signatures[0].fieldName, v.pdfsig.signatures[2].fieldName);
}

// A signer that only has a certificate: the checks before signing must
// answer without reaching the key.
class CertOnlySigner : public cms::Signer {
public:
    explicit CertOnlySigner(ParsedCert cert) : cert_(std::move(cert)) {}
    // The pointer leads into this object, so it is valid only while the signer lives.
    const ParsedCert* Certificate() const override { return &cert_; }
    const std::vector<ParsedCert>& Chain() const override { return chain_; }
    // A call is both recorded and refused, so a check that comes too late shows in the error text
    // as well as in the flag.
    Result<std::string> SignSHA256(const crypto::Sha256Digest&) override {
        signed_ = true;
        return Error("assinatura de teste recusada");
    }
    bool signedAnything() const { return signed_; }

private:
    ParsedCert cert_;
    std::vector<ParsedCert> chain_;
    bool signed_ = false;
};

// An Ed25519 certificate valid over [from, to], a key kind the signature
// cannot use.
ParsedCert ed25519Cert(std::time_t from, std::time_t to) {
    // The certificate is built by hand and signs itself. All fields must be set before X509_sign,
    // because the signature covers their encoded form.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    X509* x = X509_new();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    ASN1_TIME_set(X509_getm_notBefore(x), from);
    ASN1_TIME_set(X509_getm_notAfter(x), to);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Chave Edwards"), -1, -1, 0);
    // The issuer is a copy of the subject, so the subject's name has to be complete by now.
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_set_pubkey(x, key);
    // Ed25519 does its own hashing, and OpenSSL wants a null digest for it.
    X509_sign(x, key, nullptr);
    // Starting from null makes i2d_X509 allocate the buffer, which the caller then owns. The bytes
    // are copied into a string before it is freed.
    unsigned char* der = nullptr;
    const int len = i2d_X509(x, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(len > 0 ? len : 0));
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    Result<ParsedCert> parsed = parseCert(bytes);
    // A fixture that cannot be built throws, which fails the calling test at once with the
    // parser's reason.
    if (!parsed) throw std::runtime_error("Ed25519 certificate: " + parsed.error().text());
    return std::move(*parsed);
}

TEST(SignWorkflow, ValidityAndKeyKindAreCheckedInOrder) {
    // 2026-03-05 02:30:00 UTC is still the 4th in a zone three hours behind.
    const ZoneFor zone("<-03>3");
    // 02:30 UTC is 23:30 on the 4th in this zone, and one day later is 23:30 on the 5th. The
    // messages must therefore name the 4th and the 5th, where UTC dates would give the 5th and the
    // 6th.
    const std::time_t edge = 1772677800;
    const auto at = [](std::time_t t) { return SigningTime(seconds(t)); };
    const auto& pki = validate::signers();

    testpki::CertOptions o;
    o.subject = {{"CN", "Janela de Validade"}};
    o.notBefore = testpki::fromUnix(edge);
    o.notAfter = testpki::fromUnix(edge + 86400);
    const testpki::Cert windowed = testpki::issue(pki.ca, o);
    SignerHandle signer = signtest::pfxSigner(testpki::makePFX(windowed, {pki.ca}, "x"), "x");
    const std::string doc = signtest::document(Layout::Classic);

    struct Case {
        std::time_t when;
        const char* error;  // nullptr: signs
    };
    // Both ends of the validity period count as valid: signing works at the first and the last
    // second and fails one second outside either.
    for (const Case c : {Case{edge - 1, "O certificado só passa a valer em 04/03/2026."}, Case{edge, nullptr},
                         Case{edge + 86400, nullptr}, Case{edge + 86401, "O certificado venceu em 05/03/2026."}}) {
        SCOPED_TRACE(c.when);
        auto out = signPDF(doc, signtest::stampPlacement(), *signer.signer, at(c.when));
        if (c.error) {
            ASSERT_FALSE(out.ok());
            EXPECT_EQ(out.error().text(), c.error);
        } else {
            EXPECT_TRUE(out.ok()) << out.error().text();
        }
    }
    signer.release();

    // An unsupported key kind is reported only when the dates are right.
    CertOnlySigner edwards(ed25519Cert(edge, edge + 86400));
    auto out = signPDF(doc, std::nullopt, edwards, at(edge + 10));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), "O tipo de chave deste certificado não é suportado (apenas RSA e ECDSA).");
    // Both the date and the key are wrong here, and the date must win.
    out = signPDF(doc, std::nullopt, edwards, at(edge + 86401));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), "O certificado venceu em 05/03/2026.");
    out = signPDF(doc, std::nullopt, edwards, at(edge - 5));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), "O certificado só passa a valer em 04/03/2026.");
    // All three refusals came before the key was asked to sign.
    EXPECT_FALSE(edwards.signedAnything());
}

TEST(SignWorkflow, DateLineFollowsTheLocalZone) {
    const SigningTime t{seconds(1772730429)};  // 2026-03-05 17:07:09 UTC
    struct Case {
        const char* tz;
        const char* line;
        const char* date;
    };
    // In a POSIX zone string the number is what is added to local time to reach UTC, so its sign
    // is the reverse of the printed offset: "<+0530>-5:30" is ahead of UTC, and 17:07:09 becomes
    // 22:37:09. At +14:00 the same moment is 07:07:09 on the next day, so the date changes as
    // well.
    for (const Case c : {Case{"<-03>3", "Data: 05/03/2026 14:07:09 -03:00", "05/03/2026"},
                         Case{"UTC0", "Data: 05/03/2026 17:07:09 +00:00", "05/03/2026"},
                         Case{"<+0530>-5:30", "Data: 05/03/2026 22:37:09 +05:30", "05/03/2026"},
                         Case{"<+14>-14", "Data: 06/03/2026 07:07:09 +14:00", "06/03/2026"},
                         Case{"<-0930>9:30", "Data: 05/03/2026 07:37:09 -09:30", "05/03/2026"}}) {
        // Declared inside the loop, so the former zone is back before the next case sets its own.
        const ZoneFor zone(c.tz);
        EXPECT_EQ(stampDateLine(t), c.line) << c.tz;
        EXPECT_EQ(localDate(t), c.date) << c.tz;
    }
}

// The stamp names the issuer, and says ICP-Brasil only when the signer's
// chain reaches an ICP-Brasil root: a name claiming it under any other CA
// gets the plain line.
TEST(SignWorkflow, StampNamesTheIssuerAndTheICPBrasilMarkOnlyForAnICPBrasilChain) {
    const auto& pki = validate::signers();
    // An issuer without a common name is shown by its whole name.
    testpki::CertOptions caOptions;
    // With no CN to show, the stamp falls back to the whole name, written from the last part to
    // the first: OU, O, C.
    caOptions.subject = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "Autoridade Sem Nome"}};
    caOptions.ca = true;
    const testpki::Cert namelessCA = testpki::makeSelfSigned(caOptions);
    testpki::CertOptions leafOptions;
    // The common name carries a colon and a number after the holder's name. The expected line
    // holds only the part before the colon.
    leafOptions.subject = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"CN", "MARIA DA SILVA:12345678900"}};
    const testpki::Cert icp = testpki::issue(namelessCA, leafOptions);

    struct Case {
        const char* what;
        const testpki::Cert* cert;
        const testpki::Cert* issuer;
        std::vector<std::string> icpRoots;  // stand-ins for the ICP-Brasil roots
        std::vector<std::string> lines;
    };
    const std::vector<std::string> issuerLine = {"MARIA DA SILVA",
                                                 "Emitido por: OU=Autoridade Sem Nome,O=ICP-Brasil,C=BR"};
    // The first two cases use the same certificate and issuer and differ only in the list of
    // roots, so the change of the last line can come from the chain alone.
    const Case cases[] = {
        {"name claims ICP-Brasil, CA not an ICP-Brasil root", &icp, &namelessCA, {},
         {issuerLine[0], issuerLine[1], "Assinatura digital · Tavrin Sign"}},
        {"chain reaches an ICP-Brasil root", &icp, &namelessCA, {namelessCA.der},
         {issuerLine[0], issuerLine[1], "Certificado ICP-Brasil · Tavrin Sign"}},
        {"no claim", &pki.ec, &pki.ca, {},
         {validate::kECSignerCN, "Emitido por: AC Raiz de Teste", "Assinatura digital · Tavrin Sign"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The roots are set for the whole process, so they must be in place before signing.
        verify::setIcpRootsForTesting(c.icpRoots);
        SignerHandle signer = signtest::pfxSigner(testpki::makePFX(*c.cert, {*c.issuer}, "p"), "p");
        // The time is taken once, so the date line searched for below is the one that was stamped
        // even if the clock moves on meanwhile.
        const SigningTime when = signtest::nowSeconds();
        auto out = signPDF(signtest::document(Layout::Classic), signtest::stampPlacement(), *signer.signer, when);
        // Cleared before the assertion, because a failing ASSERT leaves the test at once and would
        // hand these roots to the tests that follow.
        verify::setIcpRootsForTesting({});
        ASSERT_TRUE(out.ok()) << out.error().text();
        for (const std::string& line : c.lines) EXPECT_NE(out->find(drawn(line)), std::string::npos) << line;
        EXPECT_NE(out->find(drawn("ASSINADO DIGITALMENTE")), std::string::npos);
        EXPECT_NE(out->find(drawn(stampDateLine(when))), std::string::npos) << stampDateLine(when);
        signer.release();
    }
}

TEST(SignWorkflow, PreparationFailuresPassThroughUnchanged) {
    const auto& pki = validate::signers();
    SignerHandle signer = signtest::pfxSigner(pki.rsaPFX, validate::kPFXPassword);
    const std::string doc = signtest::document(Layout::Classic);
    auto out = signPDF("isto não é um PDF", std::nullopt, *signer.signer, signtest::nowSeconds());
    ASSERT_FALSE(out.ok());
    // Calling the preparation step directly gives the expected message, so its wording can change
    // without breaking this test. What matters is that signPDF adds nothing to it.
    const auto direct = pdf::Prepare(std::string_view("isto não é um PDF"), pdf::PrepareOptions{});
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(out.error().text(), direct.error().text());

    // A good document with a placement that has to be refused. Only the presence of a message is
    // checked, not its words.
    out = signPDF(doc, pdf::Placement{3, 0.1, 0.1, 0.3, 0.1}, *signer.signer, signtest::nowSeconds());
    ASSERT_FALSE(out.ok());
    EXPECT_FALSE(out.error().text().empty());
    signer.release();
}

}  // namespace
}  // namespace tavrin
