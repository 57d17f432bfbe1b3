// Whom and when a signature is judged by: the time of judgement (a trusted
// time-stamp or now, never the time the signer wrote), revocation from the
// lists and responses the signature carries, what the certificate is meant
// for, copies of one signature in two fields, the ICP-Brasil mark, and
// what --verificar answers. Documents signed at test time under a root
// that the user's NSS database (under a throw-away HOME) trusts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "common/text.h"
#include "host/cli.h"
#include "host/signing.h"
#include "platform/pfx.h"
#include "support/pki.h"
#include "support/tempdir.h"
#include "support/trusted_home.h"
#include "verify/verifier.h"
#include "verify/verify_fixture.h"
#include "verify_trust/revocation_fixture.h"

namespace tavrin::trusttest {
namespace {

using namespace verify;
using testpki::Cert;
using testpki::CertOptions;
using verifytest::SignOptions;

constexpr std::int64_t kDay = 86400;

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Zero for from or until keeps the testpki default for that end of the validity, so the epoch
// itself cannot be asked for.
CertOptions leaf(const char* cn, std::int64_t from = 0, std::int64_t until = 0) {
    CertOptions o;
    o.subject = {{"CN", cn}};
    if (from != 0) o.notBefore = testpki::fromUnix(from);
    if (until != 0) o.notAfter = testpki::fromUnix(until);
    return o;
}

// Replaces both usages of the copy it was given, so whatever o held for either of them is lost.
CertOptions withUsage(CertOptions o, std::string keyUsage, std::string extended) {
    o.keyUsage = std::move(keyUsage);
    o.extendedKeyUsage = std::move(extended);
    return o;
}

// A root valid long before the moments the tests judge at.
Cert rootCA(const char* cn, std::int64_t t0) {
    // The root starts 1000 days back because the oldest certificate issued under it starts 500
    // days back, and every chain must also hold at the earlier moments that tokens name.
    CertOptions o = leaf(cn, t0 - 1000 * kDay, t0 + 3650 * kDay);
    o.subject = {{"C", "BR"}, {"O", "Teste"}, {"CN", cn}};
    o.ca = true;
    return testpki::makeSelfSigned(o);
}

// The certificates shared by all tests. Members are initialised in the order they are declared, so
// t0 must stay first and root ahead of everything issued from it; the constructor body then puts
// root into the trust database under home.
struct Pki {
    const std::int64_t t0 = now();
    Cert root = rootCA("AC Raiz de Teste", t0);
    Cert signer = testpki::issue(root, leaf("ANA VALIDA"));
    // Valid from 400 to 30 days ago: expired when judged now, but in force at t0 - 60 days, the
    // moment the time-stamp tests put into their tokens.
    Cert lapsed = testpki::issue(root, leaf("BRUNO VENCIDO", t0 - 400 * kDay, t0 - 30 * kDay));
    Cert revoked = testpki::issue(root, leaf("CARLA REVOGADA", t0 - 100 * kDay, t0 + 365 * kDay));
    // Both authorities have the same validity and usage and differ in who issued them, so a test
    // that swaps one for the other changes nothing but the trust in the token.
    Cert tsa = testpki::issue(
        root, withUsage(leaf("Carimbadora Confiavel", t0 - 500 * kDay, t0 + 365 * kDay), "", "critical,timeStamping"));
    Cert selfTsa = testpki::makeSelfSigned(
        withUsage(leaf("Carimbadora Propria", t0 - 500 * kDay, t0 + 365 * kDay), "", "critical,timeStamping"));
    // Both responders are issued by root; the OCSPSigning usage is the whole difference between an
    // answer that counts and one that does not.
    Cert delegate = testpki::issue(root, withUsage(leaf("Respondedor OCSP"), "", "OCSPSigning"));
    Cert notDelegate = testpki::issue(root, leaf("Respondedor Sem Delegacao"));
    Cert stranger = rootCA("AC Raiz de Teste", t0);  // the same name, another key
    test::TempDir home;

    Pki() { test::trustRootInHome(home, root); }
};

// Built on the first call and kept until the process ends, so the temporary HOME outlives every
// test and references to the certificates stay good.
Pki& pki() {
    static Pki p;
    return p;
}

// The system's trust is read once per process: the database first.
class PkiEnvironment : public testing::Environment {
public:
    void SetUp() override { pki(); }
};
// Registered during static initialisation, but pki() runs only in SetUp, which GoogleTest calls
// before the first test. The framework takes ownership of the object and deletes it.
const testing::Environment* const kPkiEnvironment = testing::AddGlobalTestEnvironment(new PkiEnvironment);

std::string pdfDate(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    // gmtime_r counts years from 1900 and months from 0, and its UTC result is what makes the
    // final Z right. For t = 0 this gives D:19700101000000Z.
    return strprintf("D:%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
}

// Keeps the address of signer, so the certificate must outlive the options. The chain holds the
// signer's certificate alone; a test with an intermediate authority has to replace it.
SignOptions by(const Cert& signer) {
    SignOptions o;
    o.signer = &signer;
    o.chain = {&signer};
    return o;
}

// The signer says it signed at this moment, in the CMS and in /M.
SignOptions claiming(SignOptions o, std::int64_t at) {
    o.cmsSigningTime = at;
    o.signingTime = pdfDate(at);
    return o;
}

SignOptions stampedBy(SignOptions o, const Cert& tsa, std::int64_t at) {
    // The token covers the value handed in at signing time, so its imprint matches this signature.
    // The lambda holds tsa by reference and at by copy, so tsa must live until the document is
    // signed.
    o.timestamp = [&tsa, at](const std::string& value) { return timestampToken(tsa, {}, value, at); };
    return o;
}

// Verifies a document that must hold exactly one signature. It throws instead of asserting because
// GoogleTest's fatal assertions need a void function; an exception still fails the test. The
// default for at is evaluated on each call, so it is the moment of the call and not p.t0.
SignatureReport verifiedOne(const std::string& pdf, std::int64_t at = now()) {
    Result<DocumentReport> r = verifyDocument(pdf, VerifyOptions{{}, at});
    if (!r) throw std::runtime_error(r.error().text());
    if (r->signatures.size() != 1) throw std::runtime_error("one signature expected");
    return r->signatures[0];
}

// Runs the command line with its output sent to a temporary file and returns that text; the exit
// code goes out through code.
std::string cliText(const std::string& path, int& code) {
    std::FILE* out = std::tmpfile();
    code = runCLI({"--verificar", path}, out);
    // The stream was just written to, and C requires a reposition before it may be read; this also
    // goes back to the start.
    std::rewind(out);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    std::fclose(out);
    return text;
}

TEST(VerifyTimeOfJudgement, OnlyATrustedTimeStampMovesIt) {
    Pki& p = pki();
    const std::int64_t t = p.t0;
    // Revoked one day ago. The claims and tokens below say ten days ago, nine days before the
    // revocation, so the result shows which moment was used.
    const std::string list = crl(p.root, p.root, {{&p.revoked, t - kDay}}, t - 3600, t + 7 * kDay);
    struct Case {
        const char* name;
        SignOptions options;
        TimeSource source;
        bool validAtTime;
        Revocation revocation;
        Verdict verdict;
        bool stampTrusted;
    };
    // The same certificate, list and moment twice: first as the signer's bare claim, then as a
    // trusted token. The claim must leave the signature Revoked, the token must turn it into Good.
    SignOptions revokedClaim = claiming(by(p.revoked), t - 10 * kDay);
    revokedClaim.crls = {list};
    SignOptions revokedStamped = stampedBy(by(p.revoked), p.tsa, t - 10 * kDay);
    revokedStamped.crls = {list};
    // A token from the trusted authority, at a moment that would help, but over bytes other than
    // the signature's: its imprint does not match, so it proves nothing about this signature.
    SignOptions otherImprint = by(p.lapsed);
    otherImprint.timestamp = [&p, t](const std::string&) { return timestampToken(p.tsa, {}, "outros bytes", t - 60 * kDay); };
    // Source Current means judged now. The lapsed certificate ended 30 days ago, so it fails now
    // and passes only where a trusted token moves the judgement to 60 days ago. Its rows expect
    // NotChecked because they carry no list or response.
    const Case cases[] = {
        {"backdated claim, expired certificate", claiming(by(p.lapsed), t - 60 * kDay), TimeSource::Current, false,
         Revocation::NotChecked, Verdict::Indeterminate, false},
        {"self-signed authority's token", stampedBy(claiming(by(p.lapsed), t - 60 * kDay), p.selfTsa, t - 60 * kDay),
         TimeSource::Current, false, Revocation::NotChecked, Verdict::Indeterminate, false},
        {"trusted token over other bytes", otherImprint, TimeSource::Current, false, Revocation::NotChecked,
         Verdict::Indeterminate, false},
        {"trusted token rescues an expired certificate", stampedBy(by(p.lapsed), p.tsa, t - 60 * kDay),
         TimeSource::Timestamp, true, Revocation::NotChecked, Verdict::Valid, true},
        {"revoked, backdated claim", revokedClaim, TimeSource::Current, true, Revocation::Revoked, Verdict::Invalid, false},
        {"revoked after a trusted token", revokedStamped, TimeSource::Timestamp, true, Revocation::Good, Verdict::Valid,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SignatureReport s = verifiedOne(verifytest::signWithOpenSSL(verifytest::formDocument(), c.options));
        EXPECT_EQ(s.integrity, Integrity::Valid) << s.integrityDetail;
        // Trusted even in the expired rows: trust in the chain is reported apart from
        // certificateValidAtTime, and it is the latter that pulls the verdict down.
        EXPECT_EQ(s.trust, Trust::Trusted) << s.trustDetail;
        EXPECT_EQ(s.validityTime, c.source);
        EXPECT_EQ(s.certificateValidAtTime, c.validAtTime);
        EXPECT_EQ(s.revocation, c.revocation);
        EXPECT_EQ(s.verdict, c.verdict) << s.summary;
        // A refused token is still reported, so its presence says nothing about acceptance; that
        // is what proves() tells.
        EXPECT_EQ(s.timestamp.has_value(), c.options.timestamp != nullptr);
        if (s.timestamp) {
            EXPECT_EQ(s.timestamp->proves(), c.stampTrusted) << s.timestamp->detail;
            // detail holds the reason for a refusal, so it must be empty exactly when the token is
            // accepted.
            EXPECT_EQ(s.timestamp->detail.empty(), c.stampTrusted) << s.timestamp->detail;
        }
        // What the signer wrote is shown as its declaration and nothing more.
        if (c.options.cmsSigningTime != 0) {
            ASSERT_TRUE(s.claimedTime);
            EXPECT_EQ(s.claimedTime->unixSeconds, c.options.cmsSigningTime);
            EXPECT_NE(s.summary.find("data declarada pelo signatário"), std::string::npos) << s.summary;
        }
        // A reader may see no more than the summary, so the words for a valid signature must be
        // missing from it whenever the verdict is anything else.
        if (c.verdict != Verdict::Valid) {
            EXPECT_EQ(s.summary.find("Assinatura válida"), std::string::npos) << s.summary;
        }
    }
}

// Follows the self-signed authority's token through to the printed answer: the moment is shown
// together with the reason for refusing it, the certificate is judged at the current date, and the
// exit code is 1.
TEST(VerifyTimeOfJudgement, UntrustedTokenIsNeverPrintedValid) {
    Pki& p = pki();
    test::TempDir dir;
    const std::string path = dir.write(
        "carimbo.pdf", verifytest::signWithOpenSSL(verifytest::formDocument(),
                                                   stampedBy(by(p.lapsed), p.selfTsa, p.t0 - 60 * kDay)));
    int code = 0;
    const std::string text = cliText(path, code);
    EXPECT_EQ(code, 1) << text;
    EXPECT_NE(text.find("Carimbo do tempo: "), std::string::npos) << text;
    EXPECT_NE(text.find("NÃO ACEITO: a autoridade de carimbo do tempo não vem de uma raiz confiável"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("(válido"), std::string::npos) << text;
    EXPECT_NE(text.find("Certificado julgado em: data atual"), std::string::npos) << text;
}

// Here the token is not an addition to a signature but its whole contents, so the authority is
// itself the signer being judged.
TEST(VerifyTimeOfJudgement, DocumentTimeStampsNeedATrustedAuthority) {
    Pki& p = pki();
    struct Case {
        const char* name;
        const Cert* tsa;
        Trust trust;
        Verdict verdict;
    };
    for (const Case c : {Case{"trusted authority", &p.tsa, Trust::Trusted, Verdict::Valid},
                         Case{"self-signed authority", &p.selfTsa, Trust::Untrusted, Verdict::Indeterminate}}) {
        SCOPED_TRACE(c.name);
        SignOptions o = by(*c.tsa);
        o.subFilter = "ETSI.RFC3161";
        const std::int64_t at = p.t0 - 3600;
        // Replaces the usual signature contents with a token over the bytes passed in. Capturing c
        // by reference is fine because the document is signed within the same turn of the loop.
        o.contents = [&c, at](const std::string& bytes) { return timestampToken(*c.tsa, {}, bytes, at); };
        const SignatureReport s = verifiedOne(verifytest::signWithOpenSSL(verifytest::formDocument(), o));
        EXPECT_TRUE(s.documentTimestamp);
        EXPECT_EQ(s.integrity, Integrity::Valid) << s.integrityDetail;
        EXPECT_EQ(s.trust, c.trust) << s.trustDetail;
        EXPECT_EQ(s.verdict, c.verdict) << s.summary;
        // Current in both rows: even an accepted document time-stamp does not move its own time of
        // judgement to the moment it states.
        EXPECT_EQ(s.validityTime, TimeSource::Current);
    }
}

// Each row signs with the same certificate and varies only the proof of revocation, so a changed
// result can come from nothing else.
TEST(VerifyRevocation, OnlyWhatTheIssuerVouchesForCounts) {
    Pki& p = pki();
    const std::int64_t t = p.t0;
    struct Case {
        const char* name;
        std::vector<std::string> crls;
        std::vector<std::string> ocsps;
        Revocation expected;
    };
    // A proof counts when the issuer's key signed it, or a responder the issuer delegated. The
    // stranger bears the issuer's name, so matching names is not enough. A revocation dated t +
    // 3600 lies after the judgement and reads as Good, as does a list that names another
    // certificate.
    const Case cases[] = {
        {"CRL by the issuer", {crl(p.root, p.root, {{&p.revoked, t - kDay}}, t - 3600, t + kDay)}, {}, Revocation::Revoked},
        {"CRL by the issuer, revoked later than now", {crl(p.root, p.root, {{&p.revoked, t + 3600}}, t - 3600, t + kDay)},
         {}, Revocation::Good},
        {"CRL in the issuer's name, signed by another key",
         {crl(p.root, p.stranger, {{&p.revoked, t - kDay}}, t - 3600, t + kDay)}, {}, Revocation::NotChecked},
        {"CRL not listing it", {crl(p.root, p.root, {{&p.signer, t - kDay}}, t - 3600, t + kDay)}, {}, Revocation::Good},
        {"OCSP by the issuer", {}, {ocspResponse(p.revoked, p.root, p.root, t - kDay, t - 3600, t + kDay)},
         Revocation::Revoked},
        {"OCSP by a delegated responder", {}, {ocspResponse(p.revoked, p.root, p.delegate, t - kDay, t - 3600, t + kDay)},
         Revocation::Revoked},
        {"OCSP by a responder without the delegation", {},
         {ocspResponse(p.revoked, p.root, p.notDelegate, t - kDay, t - 3600, t + kDay)}, Revocation::NotChecked},
        {"OCSP good", {}, {ocspResponse(p.revoked, p.root, p.root, -1, t - 3600, t + kDay)}, Revocation::Good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The claim of ten days ago precedes the revocation in every row and must not soften any
        // of the results.
        SignOptions o = claiming(by(p.revoked), t - 10 * kDay);
        // The proofs travel in the archival value here, whereas OnlyATrustedTimeStampMovesIt hands
        // its list over through crls.
        o.revocationArchive = revocationArchive(c.crls, c.ocsps);
        const SignatureReport s = verifiedOne(verifytest::signWithOpenSSL(verifytest::formDocument(), o));
        EXPECT_EQ(s.revocation, c.expected);
        // NotChecked still gives Valid: a proof that does not count is treated as if none had been
        // carried, and lack of one does not lower the verdict.
        EXPECT_EQ(s.verdict, c.expected == Revocation::Revoked ? Verdict::Invalid : Verdict::Valid) << s.summary;
    }
}

TEST(VerifyPurpose, OnlyCertificatesMeantForSigningAreTrustedSigners) {
    Pki& p = pki();
    struct Case {
        const char* name;
        const char* keyUsage;
        const char* extended;
        bool meant;
    };
    // Either usage can rule a certificate out by itself: the second row fails on the extended
    // usage, the third on the key usage. The accepted rows show that one suitable extended usage
    // is enough and that none at all is no obstacle.
    const Case cases[] = {
        {"TLS server", "critical,keyEncipherment", "serverAuth", false},
        {"signing key, server usage only", "", "serverAuth", false},
        {"key encipherment only", "critical,keyEncipherment", "", false},
        {"document signing", "", "1.3.6.1.5.5.7.3.36", true},
        {"e-mail protection and client", "", "clientAuth,emailProtection", true},
        {"no extended usage", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Issued under the trusted root each time, so an Untrusted result can come only from the
        // purpose and not from the chain.
        const Cert cert = testpki::issue(p.root, withUsage(leaf("Servidor ou Pessoa"), c.keyUsage, c.extended));
        const SignatureReport s = verifiedOne(verifytest::signWithOpenSSL(verifytest::formDocument(), by(cert)));
        EXPECT_EQ(s.integrity, Integrity::Valid) << s.integrityDetail;
        EXPECT_EQ(s.purposeOk, c.meant);
        EXPECT_EQ(s.trust, c.meant ? Trust::Trusted : Trust::Untrusted) << s.trustDetail;
        EXPECT_EQ(s.verdict, c.meant ? Verdict::Valid : Verdict::Indeterminate) << s.summary;
        if (!c.meant) {
            EXPECT_NE(s.trustDetail.find("não se destina a assinar documentos"), std::string::npos) << s.trustDetail;
            EXPECT_NE(s.summary.find("não se destina a assinar documentos"), std::string::npos) << s.summary;
        }
    }
}

TEST(VerifyPurpose, AnAuthorityLimitedToOtherUsagesLimitsItsSigners) {
    Pki& p = pki();
    // The limit sits on the authority alone; the certificate below it is an ordinary leaf like
    // those accepted elsewhere, so the refusal has to come from walking the chain.
    CertOptions ca = withUsage(leaf("AC de Servidores"), "", "serverAuth");
    ca.ca = true;
    const Cert serverCA = testpki::issue(p.root, ca);
    const Cert below = testpki::issue(serverCA, leaf("EVA"));
    SignOptions o = by(below);
    // The intermediate must travel with the signature. Without it the chain would stop as
    // Incomplete before its usages could matter.
    o.chain = {&below, &serverCA};
    const SignatureReport s = verifiedOne(verifytest::signWithOpenSSL(verifytest::formDocument(), o));
    EXPECT_FALSE(s.purposeOk);
    EXPECT_EQ(s.trust, Trust::Untrusted);
    EXPECT_NE(s.trustDetail.find("um certificado da cadeia não permite esse uso"), std::string::npos) << s.trustDetail;
    EXPECT_EQ(s.verdict, Verdict::Indeterminate);
}

// The text of the indirect object whose body holds marker.
std::string objectBody(const std::string& pdf, const std::string& marker) {
    const std::size_t at = pdf.find(marker);
    // Goes back from the marker to the nearest object header; 5 is the length of the searched
    // text. In "9 0 obj\n<< /Type /Sig >>\nendobj" the header is found at 3, so the body starts at
    // 8 and runs 16 characters. The marker must be present, and its first occurrence decides.
    const std::size_t start = pdf.rfind(" obj\n", at) + 5;
    return pdf.substr(start, pdf.find("\nendobj", at) - start);
}

TEST(VerifyCounting, ASignatureCopiedIntoASecondFieldIsOneSignature) {
    Pki& p = pki();
    // The copy is appended after this document, so the signed bytes stay as they were. Objects 7
    // and 3 are written again to list field 12 in the form and on the page.
    const std::string signedDoc = verifytest::signWithOpenSSL(verifytest::formDocument(), by(p.signer));
    // Objects 9 and 10 are the signature and its field; the copy adds 11
    // (the same dictionary) and 12 (a field on the page showing it).
    const std::string copied = verifytest::appendUpdate(
        signedDoc, {{11, objectBody(signedDoc, "/Type /Sig")},
                    {12, "<< /FT /Sig /T (Testemunha) /V 11 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>"},
                    {7, "<< /Fields [8 0 R 10 0 R 12 0 R] /SigFlags 3 >>"},
                    {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [8 0 R 10 0 R 12 0 R] >>"}});
    Result<DocumentReport> r = verifyDocument(copied, VerifyOptions{{}, now()});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->signatures.size(), 2u);
    const SignatureReport& original = r->signatures[0];
    const SignatureReport& copy = r->signatures[1];
    EXPECT_TRUE(original.copyOf.empty());
    EXPECT_EQ(original.field, "Assinatura10");
    EXPECT_EQ(copy.field, "Testemunha");
    EXPECT_EQ(copy.copyOf, "Assinatura10");
    // Pages count from zero, so this is the first page, where the new field was added to the
    // annotations.
    EXPECT_EQ(copy.page, 0);
    // The copied bytes are those of a good signature, but a second field showing them must not
    // pass for a second signer.
    EXPECT_NE(copy.verdict, Verdict::Valid);
    EXPECT_NE(copy.summary.find("cópia"), std::string::npos) << copy.summary;

    test::TempDir dir;
    int code = 0;
    const std::string text = cliText(dir.write("copia.pdf", copied), code);
    // The headline counts signatures, not fields: two fields here, one signature, and the repeat
    // is told separately.
    EXPECT_NE(text.find("1 assinatura(s) em "), std::string::npos) << text;
    EXPECT_NE(text.find("1 campo(s) repetem os bytes de outra assinatura"), std::string::npos) << text;
}

TEST(VerifyNaming, IcpBrasilOnlyFromTheChain) {
    CertOptions o;
    o.subject = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "Autoridade Certificadora Raiz Brasileira v5"},
                 {"CN", "Autoridade Certificadora Raiz Brasileira v5"}};
    // Has the country, organisation and names of a national root, but is self-signed and never put
    // into the test HOME. A mark taken from the subject's text would show up here.
    const Cert fake = testpki::makeSelfSigned(o);
    const SignatureReport s = verifiedOne(verifytest::signWithOpenSSL(verifytest::formDocument(), by(fake)));
    ASSERT_TRUE(s.signer);
    EXPECT_FALSE(s.signer->icpBrasil);
    EXPECT_NE(s.trust, Trust::TrustedIcpBrasil);
    EXPECT_EQ(s.summary.find("(ICP-Brasil)"), std::string::npos) << s.summary;
}

TEST(VerifyNaming, IncompleteChainNamesTheMissingIssuer) {
    Pki& p = pki();
    CertOptions ca = leaf("AC Intermediaria Ausente");
    ca.ca = true;
    const Cert intermediate = testpki::issue(p.root, ca);
    const Cert below = testpki::issue(intermediate, leaf("DANIEL"));
    // by(below) sends the leaf alone, so the intermediate's name can be learned only from the
    // issuer field of the leaf.
    const SignatureReport s = verifiedOne(verifytest::signWithOpenSSL(verifytest::formDocument(), by(below)));
    EXPECT_EQ(s.trust, Trust::Incomplete);
    EXPECT_EQ(s.missingIssuer, "AC Intermediaria Ausente");
    EXPECT_NE(s.summary.find("AC Intermediaria Ausente"), std::string::npos) << s.summary;
}

// Signed by the host itself through a PFX.
std::string signedByHost(const std::string& pdf) {
    // The same password seals the PFX here and opens it on the next line.
    const std::string pfx = testpki::makePFX(pki().signer, {pki().root}, "senha");
    Result<SignerHandle> signer = platformPFXSigner(pfx, "senha");
    if (!signer) throw std::runtime_error(signer.error().text());
    Result<std::string> out = signPDF(pdf, std::nullopt, *signer->signer,
                                      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    // Released before out is examined, so the signer is let go on the failing path too.
    if (signer->release) signer->release();
    if (!out) throw std::runtime_error(out.error().text());
    return *out;
}

TEST(VerifyCommandLine, ExitsZeroOnlyWhenEverySignatureHoldsAndNothingButSignaturesFollowed) {
    const std::string once = signedByHost(verifytest::formDocument());
    struct Case {
        const char* name;
        std::string pdf;
        int exitCode;
        const char* shows;
    };
    // Revision 1 is the form, 2 the first signature and 3 the second, hence "2 de 3" for the
    // earlier one. Signing again is an allowed addition, but it does not cure a change made in
    // between: the last row still exits 1.
    const Case cases[] = {
        {"one signature", once, 0, "Cobre o arquivo inteiro: sim"},
        {"two signatures", signedByHost(once), 0, "não: cobre o arquivo como estava na revisão 2 de 3"},
        {"form filled after", verifytest::fillField(once), 1, "campos do formulário foram preenchidos"},
        {"content changed, then signed again", signedByHost(verifytest::changePageContents(once)), 1,
         "o documento foi alterado depois de assinado: o conteúdo mudou"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no row expects, so a code that was never set cannot pass for a
        // success.
        int code = -1;
        const std::string text = cliText(dir.write(std::string(c.name) + ".pdf", c.pdf), code);
        EXPECT_EQ(code, c.exitCode) << text;
        EXPECT_NE(text.find(c.shows), std::string::npos) << text;
        // A change after a signature is never headlined valid.
        if (c.exitCode != 0) EXPECT_EQ(text.find("\n1. Assinatura válida"), std::string::npos) << text;
    }
}

TEST(VerifyCommandLine, SaysHowManySignaturesWereLeftUnchecked) {
    // 501 signature fields, each with its own unreadable contents: one past
    // the number checked.
    std::vector<std::pair<int, std::string>> objects;
    std::string fields = "<< /Fields [8 0 R";
    for (int i = 0; i < 501; i++) {
        // Two object numbers for each turn, signature then field: i = 0 takes 100 and 101, i = 500
        // takes 1100 and 1101. They stay clear of the low numbers the form document uses.
        const int sig = 100 + 2 * i;
        // The contents differ by i, so that no field counts as a copy of another and is left out
        // of the total.
        objects.push_back({sig, strprintf("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                                          "/ByteRange [0 10 20 10] /Contents <%04X> >>",
                                          i)});
        objects.push_back({sig + 1, strprintf("<< /FT /Sig /T (S%d) /V %d 0 R >>", i, sig)});
        fields += strprintf(" %d 0 R", sig + 1);
    }
    // Closes the array that the loop extended and replaces the form object, keeping field 8 from
    // the original document.
    objects.push_back({7, fields + "] /SigFlags 1 >>"});
    test::TempDir dir;
    int code = 0;
    const std::string text = cliText(dir.write("muitas.pdf", verifytest::appendUpdate(verifytest::formDocument(), objects)), code);
    // With 501 fields, 500 are checked and one is left over. The output must name both numbers, so
    // the reader knows that the check was partial; the texts shown on failure are cut to 300
    // characters because the full report is long.
    EXPECT_EQ(code, 1);
    EXPECT_NE(text.find("500 assinatura(s) em "), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find("1 assinatura(s) NÃO foram verificadas"), std::string::npos) << text.substr(0, 300);
}

}  // namespace
}  // namespace tavrin::trusttest
