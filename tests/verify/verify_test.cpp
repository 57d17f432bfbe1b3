// Checking signatures end to end: documents signed at test time by the
// host and by OpenSSL, tampered with and updated afterwards, under a test
// root that the user's NSS database trusts and one that nobody trusts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "certs/certparse.h"
#include "common/text.h"
#include "host/base64.h"
#include "host/cli.h"
#include "host/envelope.h"
#include "host/handlers.h"
#include "host/request.h"
#include "host/signatures_json.h"
#include "host/signing.h"
#include "common/limits.h"
#include "platform/pfx.h"
#include "support/pki.h"
#include "support/tempdir.h"
#include "verify/verifier.h"
#include "verify/verify_fixture.h"

namespace tavrin::verifytest {
namespace {

using namespace verify;
using testpki::Cert;
using testpki::CertOptions;
using testpki::KeyType;

// The test PKI, made once: the user's NSS database (under a throw-away
// HOME, set before anything reads it) trusts `root` and not `stranger`.
CertOptions named(testpki::NameEntries subject) {
    CertOptions o;
    o.subject = std::move(subject);
    return o;
}

CertOptions withKey(CertOptions o, KeyType type) {
    o.keyType = type;
    return o;
}

CertOptions authority(CertOptions o) {
    o.ca = true;
    return o;
}

CertOptions lapsed(CertOptions o) {
    o.notBefore = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
    o.notAfter = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
    return o;
}

struct Pki {
    Cert root = testpki::makeRootCA("AC Raiz de Teste");
    Cert stranger = testpki::makeRootCA("AC Raiz Desconhecida");
    Cert intermediate = testpki::issue(root, authority(named({{"CN", "AC Intermediaria"}})));
    Cert maria = testpki::issue(
        root, named({{"CN", "MARIA DA SILVA:12345678901"}, {"O", "ICP-Brasil"}, {"OU", "Pessoa Fisica A1"}}));
    Cert ec = testpki::issue(root, withKey(named({{"CN", "JOAO EC"}}), KeyType::EC));
    Cert strangers = testpki::issue(stranger, named({{"CN", "Fulano Desconhecido"}}));
    Cert belowIntermediate = testpki::issue(intermediate, named({{"CN", "Ciclano"}}));
    Cert expired = testpki::issue(root, lapsed(named({{"CN", "Vencido"}})));
    test::TempDir home;

    Pki() {
        const std::string db = home.path() + "/.pki/nssdb";
        testpki::runTool({"mkdir", "-p", db});
        const std::string pem = home.write("root.pem", root.pem());
        if (testpki::runTool({"certutil", "-N", "-d", "sql:" + db, "--empty-password"}).exitCode != 0 ||
            testpki::runTool({"certutil", "-A", "-d", "sql:" + db, "-n", "raiz", "-t", "C,,", "-i", pem}).exitCode != 0) {
            throw std::runtime_error("certutil failed");
        }
        setenv("HOME", home.path().c_str(), 1);
    }
};

Pki& pki() {
    static Pki p;
    return p;
}

// The trust of the system is read once per process: the NSS database must
// be in place before any test of this program checks a signature.
class PkiEnvironment : public testing::Environment {
public:
    void SetUp() override { pki(); }
};
const testing::Environment* const kPkiEnvironment = testing::AddGlobalTestEnvironment(new PkiEnvironment);

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

DocumentReport verified(const std::string& pdf) {
    Result<DocumentReport> r = verifyDocument(pdf, VerifyOptions{{}, now()});
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
}

SignOptions by(const Cert& signer, std::vector<const Cert*> chain = {}) {
    SignOptions o;
    o.signer = &signer;
    o.chain = std::move(chain);
    return o;
}

// Signed by the host itself, through a PFX, as the extension signs.
std::string signedByHost(const std::string& pdf) {
    const std::string pfx = testpki::makePFX(pki().maria, {pki().root}, "senha");
    Result<SignerHandle> signer = platformPFXSigner(pfx, "senha");
    if (!signer) throw std::runtime_error(signer.error().text());
    Result<std::string> out = signPDF(pdf, std::nullopt, *signer->signer,
                                      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    if (signer->release) signer->release();
    if (!out) throw std::runtime_error(out.error().text());
    return *out;
}

// The position in the file of the signature value's last bytes inside the
// first /Contents (the CMS ends with the signer's signature).
std::size_t signatureValueHexAt(const std::string& pdf) {
    const std::size_t contents = pdf.find("/Contents <") + 11;
    // "3082LLLL": the DER length says where the CMS ends.
    const std::size_t len = std::stoul(pdf.substr(contents + 4, 4), nullptr, 16) + 4;
    return contents + 2 * len - 8;
}

TEST(VerifyOwnSignature, ValidWholeFileTrustedWithSignerDetails) {
    const DocumentReport r = verified(signedByHost(formDocument()));
    ASSERT_EQ(r.signatures.size(), 1u);
    const SignatureReport& s = r.signatures[0];
    EXPECT_EQ(s.integrity, Integrity::Valid) << s.integrityDetail;
    EXPECT_TRUE(s.coversWholeFile);
    EXPECT_EQ(s.changesAfter, ChangeLevel::None);
    EXPECT_EQ(s.trust, Trust::Trusted) << s.trustDetail;
    EXPECT_EQ(s.verdict, Verdict::Valid);
    EXPECT_EQ(s.revision, 2u);
    EXPECT_EQ(s.revisions, 2u);
    EXPECT_EQ(s.subFilter, "adbe.pkcs7.detached");
    ASSERT_TRUE(s.signer);
    EXPECT_EQ(s.signer->name, "MARIA DA SILVA");
    EXPECT_EQ(s.signer->cpf, "12345678901");
    // "ICP-Brasil" in the names proves nothing: the test root is not one.
    EXPECT_FALSE(s.signer->icpBrasil);
    EXPECT_EQ(s.signer->sha256.size(), 64u);
    EXPECT_EQ(s.page, 0);
    EXPECT_TRUE(s.copyOf.empty());
    ASSERT_TRUE(s.claimedTime);
    EXPECT_LE(std::llabs(s.claimedTime->unixSeconds - now()), 120);
    EXPECT_EQ(s.validityTime, TimeSource::Current);
    EXPECT_EQ(s.summary.rfind("Assinatura válida de MARIA DA SILVA, com data declarada pelo signatário de ", 0), 0u)
        << s.summary;
    EXPECT_NE(s.summary.find("o documento não foi alterado depois."), std::string::npos) << s.summary;
}

TEST(VerifyIntegrity, TamperedBytesAndDamagedSignatureValue) {
    const std::string good = signedByHost(formDocument());
    std::string changed = good;
    changed[changed.find("Contrato de teste")] = 'K';
    const DocumentReport a = verified(changed);
    ASSERT_EQ(a.signatures.size(), 1u);
    EXPECT_EQ(a.signatures[0].integrity, Integrity::DigestMismatch);
    EXPECT_EQ(a.signatures[0].verdict, Verdict::Invalid);
    EXPECT_NE(a.signatures[0].summary.find("inválida"), std::string::npos);

    std::string damaged = good;
    const std::size_t at = signatureValueHexAt(damaged);
    // Another value, whatever the letter case of the digit there ('a' and 'A'
    // are the same digit).
    damaged[at] = damaged[at] == '0' ? '1' : '0';
    const DocumentReport b = verified(damaged);
    ASSERT_EQ(b.signatures.size(), 1u);
    EXPECT_EQ(b.signatures[0].integrity, Integrity::SignatureInvalid);
    EXPECT_EQ(b.signatures[0].verdict, Verdict::Invalid);
}

TEST(VerifyChangesAfter, EachKindOfLaterRevision) {
    const std::string signedDoc = signedByHost(formDocument());
    struct Case {
        const char* name;
        std::string pdf;
        ChangeLevel expected;
        Verdict verdict;
    };
    const Case cases[] = {
        {"contents", changePageContents(signedDoc), ChangeLevel::Other, Verdict::ValidChangedAfter},
        {"annotation", addAnnotation(signedDoc), ChangeLevel::Annotations, Verdict::ValidChangedAfter},
        {"form", fillField(signedDoc), ChangeLevel::Form, Verdict::ValidChangedAfter},
        {"signature", signWithOpenSSL(signedDoc, by(pki().ec, {&pki().ec})), ChangeLevel::Signatures, Verdict::Valid},
        {"host signs again", signedByHost(signedDoc), ChangeLevel::Signatures, Verdict::Valid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentReport r = verified(c.pdf);
        ASSERT_GE(r.signatures.size(), 1u);
        const SignatureReport& first = r.signatures[0];
        EXPECT_EQ(first.integrity, Integrity::Valid);
        EXPECT_FALSE(first.coversWholeFile);
        EXPECT_EQ(first.changesAfter, c.expected);
        EXPECT_EQ(first.verdict, c.verdict);
        EXPECT_EQ(first.revision, 2u);
        EXPECT_EQ(first.revisions, 3u);
        if (r.signatures.size() == 2) {
            EXPECT_EQ(r.signatures[1].verdict, Verdict::Valid) << r.signatures[1].summary;
            EXPECT_TRUE(r.signatures[1].coversWholeFile);
            EXPECT_EQ(r.signatures[1].revision, 3u);
        }
    }
}

TEST(VerifyCertification, DocMdpLevelDecidesWhetherLaterChangesAreAllowed) {
    struct Case {
        int level;
        bool allowed;
        Verdict verdict;
    };
    for (const Case c : {Case{1, false, Verdict::Invalid}, Case{2, true, Verdict::ValidChangedAfter}}) {
        SCOPED_TRACE(c.level);
        SignOptions o = by(pki().maria, {&pki().maria});
        o.certificationLevel = c.level;
        const DocumentReport r = verified(fillField(signWithOpenSSL(formDocument(), o)));
        ASSERT_EQ(r.signatures.size(), 1u);
        ASSERT_TRUE(r.signatures[0].certification);
        EXPECT_EQ(r.signatures[0].certification->level, c.level);
        EXPECT_EQ(r.signatures[0].certification->changesAllowed, c.allowed);
        EXPECT_EQ(r.signatures[0].verdict, c.verdict);
    }
    SignOptions untouched = by(pki().maria, {&pki().maria});
    untouched.certificationLevel = 1;
    const DocumentReport r = verified(signWithOpenSSL(formDocument(), untouched));
    EXPECT_TRUE(r.signatures[0].certification->changesAllowed);
    EXPECT_EQ(r.signatures[0].verdict, Verdict::Valid);
}

TEST(VerifyAlgorithmsAndTrust, KeysChainsAndValidity) {
    struct Case {
        const char* name;
        SignOptions options;
        Trust trust;
        bool validAtTime;
        Verdict verdict;
    };
    SignOptions pss = by(pki().maria, {&pki().maria});
    pss.pss = true;
    SignOptions cades = by(pki().ec, {&pki().ec});
    cades.subFilter = "ETSI.CAdES.detached";
    const Case cases[] = {
        {"ecdsa", by(pki().ec, {&pki().ec}), Trust::Trusted, true, Verdict::Valid},
        {"rsa-pss", pss, Trust::Trusted, true, Verdict::Valid},
        {"cades", cades, Trust::Trusted, true, Verdict::Valid},
        {"untrusted root", by(pki().strangers, {&pki().strangers, &pki().stranger}), Trust::Untrusted, true,
         Verdict::Indeterminate},
        {"missing intermediate", by(pki().belowIntermediate, {&pki().belowIntermediate}), Trust::Incomplete, true,
         Verdict::Indeterminate},
        {"intermediate shipped", by(pki().belowIntermediate, {&pki().belowIntermediate, &pki().intermediate}),
         Trust::Trusted, true, Verdict::Valid},
        {"expired", by(pki().expired, {&pki().expired}), Trust::Trusted, false, Verdict::Indeterminate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentReport r = verified(signWithOpenSSL(formDocument(), c.options));
        ASSERT_EQ(r.signatures.size(), 1u);
        const SignatureReport& s = r.signatures[0];
        EXPECT_EQ(s.integrity, Integrity::Valid) << s.integrityDetail;
        EXPECT_TRUE(s.coversWholeFile);
        EXPECT_EQ(s.trust, c.trust) << s.trustDetail;
        EXPECT_EQ(s.certificateValidAtTime, c.validAtTime);
        EXPECT_EQ(s.verdict, c.verdict) << s.summary;
    }
}

TEST(VerifyPolicy, AdRbRecognisedWithItsHashAndProblems) {
    const std::string knownHash = "501d69b4b71fc6e57323c2c74131a9c8c62409be378ba788dc288555611b9e58";
    SignOptions o = by(pki().maria, {&pki().maria});
    o.filter = "PBAD_PAdES";
    o.subFilter = "PBAD.PAdES";
    o.policyAttribute = adRbPolicyAttribute(knownHash);
    const DocumentReport good = verified(signWithOpenSSL(formDocument(), o));
    ASSERT_EQ(good.signatures.size(), 1u);
    const SignatureReport& s = good.signatures[0];
    EXPECT_EQ(s.integrity, Integrity::Valid) << s.integrityDetail;
    ASSERT_TRUE(s.policy);
    EXPECT_EQ(s.policy->oid, "2.16.76.1.7.1.11.1");
    EXPECT_EQ(s.policy->name, "ICP-Brasil AD-RB v1.0");
    EXPECT_EQ(s.policy->hashOk, true);
    // OpenSSL always writes a signing-time attribute, which AD-RB forbids,
    // and no signing-certificate-v2.
    ASSERT_EQ(s.policy->problems.size(), 2u);
    EXPECT_NE(s.policy->problems[0].find("signing-time"), std::string::npos);
    EXPECT_NE(s.policy->problems[1].find("signing-certificate-v2"), std::string::npos);

    o.policyAttribute = adRbPolicyAttribute(std::string(64, '0'));
    o.subFilter = "adbe.pkcs7.detached";
    const DocumentReport bad = verified(signWithOpenSSL(formDocument(), o));
    ASSERT_TRUE(bad.signatures[0].policy);
    EXPECT_EQ(bad.signatures[0].policy->hashOk, false);
    EXPECT_EQ(bad.signatures[0].policy->problems.size(), 4u);

    EXPECT_FALSE(verified(signWithOpenSSL(formDocument(), by(pki().maria, {&pki().maria}))).signatures[0].policy);
}

TEST(VerifyDocument, UnsignedEncryptedAndUnreadable) {
    EXPECT_TRUE(verified(formDocument()).signatures.empty());
    EXPECT_FALSE(verifyDocument("não é um PDF", VerifyOptions{}));
    std::string encrypted = formDocument();
    encrypted.replace(encrypted.find("/Root 1 0 R"), 11, "/Root 1 0 R /Encrypt << >>");
    Result<DocumentReport> r = verifyDocument(encrypted, VerifyOptions{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kEncryptedForVerifyText);
}

// Runs a request through the host's routing and returns its JSON answer.
std::string answer(const std::string& json) {
    std::string message = json;
    std::optional<request> req = decodeRequest(message);
    if (!req) throw std::runtime_error("request");
    Result<std::string> text = encodeEnvelope(route(*req));
    if (!text) throw std::runtime_error("answer");
    return *text;
}

TEST(VerifyOperation, AnswerMembersAndFailures) {
    const std::string signedDoc = fillField(signedByHost(formDocument()));
    const std::string a = answer(R"({"operation":"pdf_signatures","pdf_base64":")" + base64Encode(signedDoc) + R"("})");
    for (const char* member :
         {R"("ok":true)", R"("signatures":[{"field":"TavrinSign_Assinatura1","sub_filter":"adbe.pkcs7.detached","revision":2,"revisions":3,)",
          R"("signer":{"name":"MARIA DA SILVA",)", R"("cpf":"12345678901","cnpj":null})", R"("integrity":"valid")",
          R"("covers_whole_file":false,"changes_after":"form","certification":null,"trust":"trusted")",
          R"("revocation":"not_checked","policy":null,"verdict":"valid_changed_after","summary":"Assinatura íntegra de MARIA DA SILVA, com data declarada pelo signatário de )",
          R"(mas o documento foi alterado depois de assinado: campos do formulário foram preenchidos.")",
          R"("revisions":3,"page":0,"copy_of":null,"document_timestamp":false,)", R"("missing_issuer":null,)",
          R"("signatures_total":1,"truncated":false)"}) {
        EXPECT_NE(a.find(member), std::string::npos) << member << "\n" << a;
    }
    EXPECT_EQ(answer(R"({"operation":"pdf_signatures","pdf_base64":")" + base64Encode(formDocument()) + R"("})"),
              R"({"ok":true,"signatures":[],"signatures_total":0,"truncated":false})");
    EXPECT_EQ(answer(R"({"operation":"pdf_signatures","pdf_base64":"bm90IGEgcGRm"})"),
              R"({"error":"o arquivo não é um PDF válido","ok":false})");
    EXPECT_EQ(answer(R"({"operation":"pdf_signatures"})"), R"({"error":"Nenhum PDF foi enviado ao Host.","ok":false})");
}

TEST(VerifyOperation, ManySignaturesAreCutToFitTheAnswer) {
    DocumentReport report;
    report.total = 5000;
    SignatureReport s;
    s.field = std::string(5000, 'x');  // clipped to 1,024 bytes
    s.summary = std::string(300, 'y');
    report.signatures.assign(3000, s);
    Result<std::string> text = encodeEnvelope(ok(signaturesMembers(report, limits::kMaxResponse - 4096)));
    ASSERT_TRUE(text);
    EXPECT_LT(text->size(), limits::kMaxResponse);
    EXPECT_GT(text->size(), limits::kMaxResponse - 8192);
    EXPECT_NE(text->find(R"("signatures_total":5000,"truncated":true)"), std::string::npos);
}

TEST(VerifyOperation, SignAnswerCarriesTheSavedFilesSignaturesOnlyWhenAsked) {
    const std::string pfx = base64Encode(testpki::makePFX(pki().maria, {pki().root}, "senha"));
    const std::string pdf = base64Encode(signedByHost(formDocument()));
    const std::string request = R"({"operation":"sign_pdf_a1","pdf_name":"contrato.pdf","pdf_base64":")" + pdf +
                                R"(","pfx_base64":")" + pfx + R"(","password":"senha")";
    const std::string plain = answer(request + "}");
    EXPECT_EQ(plain.find("signatures"), std::string::npos) << plain;
    const std::string withReport = answer(request + R"(,"with_signatures":true})");
    EXPECT_NE(withReport.find(R"("ok":true)"), std::string::npos) << withReport;
    const std::size_t first = withReport.find(R"("changes_after":"signatures")");
    const std::size_t second = withReport.find(R"("changes_after":"none")");
    ASSERT_NE(first, std::string::npos) << withReport;
    ASSERT_NE(second, std::string::npos) << withReport;
    EXPECT_LT(first, second);
    EXPECT_EQ(withReport.find(R"("integrity":"digest_mismatch")"), std::string::npos);
    EXPECT_NE(withReport.find(R"("covers_whole_file":true)"), std::string::npos);
}

TEST(VerifyCommandLine, ExitCodesAndDetails) {
    test::TempDir dir;
    const std::string good = dir.write("bom.pdf", signedByHost(formDocument()));
    std::string tampered = signedByHost(formDocument());
    tampered[tampered.find("Contrato de teste")] = 'K';
    const std::string bad = dir.write("ruim.pdf", tampered);
    const std::string unsigned_ = dir.write("sem.pdf", formDocument());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* shows;
    };
    const Case cases[] = {
        {{"--verificar", good}, 0, "Integridade: íntegra"},
        {{"--verificar", bad}, 1, "RESUMO NÃO CONFERE"},
        {{"--verificar", unsigned_}, 1, "O documento não tem assinaturas."},
        {{"--verificar", dir.file("nada.pdf")}, 2, "ERRO ao ler o PDF"},
        {{"--verificar"}, 2, "--verificar arquivo.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::FILE* out = std::tmpfile();
        const int code = runCLI(c.args, out);
        std::rewind(out);
        std::string text;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
        std::fclose(out);
        EXPECT_EQ(code, c.exitCode) << text;
        EXPECT_NE(text.find(c.shows), std::string::npos) << text;
    }
}

// Signatures made by other programs (../shared/peers): intact, whole
// file, and not trusted here.
TEST(VerifyPeers, SignaturesByMutoolAndPodofo) {
    test::TempDir dir;
    const std::string peers = std::string(TAVRIN_PEERS_DIR);
    const std::string env = "PEERS_DIR=" + dir.path();
    if (testpki::runTool({"env", env, "bash", peers + "/make_pki.sh", dir.path() + "/pki"}).exitCode != 0) {
        GTEST_SKIP() << "peers' PKI could not be made";
    }
    const std::string input = dir.write("in.pdf", formDocument());
    struct Case {
        const char* peer;
        const char* key;
    };
    for (const Case c : {Case{"podofo", "rsa"}, Case{"podofo", "ec"}, Case{"mutool+field", "rsa"}}) {
        SCOPED_TRACE(std::string(c.peer) + " " + c.key);
        const std::string out = dir.file(std::string("out-") + c.peer + c.key + ".pdf");
        const testpki::ToolResult r = testpki::runTool({"env", env, "bash", peers + "/peers.sh", c.peer, c.key, input, out});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::ifstream in(out, std::ios::binary);
        const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const DocumentReport report = verified(pdf);
        ASSERT_EQ(report.signatures.size(), 1u);
        const SignatureReport& s = report.signatures[0];
        EXPECT_EQ(s.integrity, Integrity::Valid) << s.integrityDetail;
        EXPECT_TRUE(s.coversWholeFile);
        EXPECT_EQ(s.changesAfter, ChangeLevel::None);
        // Their signatures ship the signer alone or with a root nobody here
        // trusts.
        EXPECT_TRUE(s.trust == Trust::Untrusted || s.trust == Trust::Incomplete) << s.trustDetail;
        EXPECT_EQ(s.verdict, Verdict::Indeterminate);
    }
}

}  // namespace
}  // namespace tavrin::verifytest
