// Checking signatures end to end: documents signed at test time by the
// host and by OpenSSL, tampered with and updated afterwards, under a test
// root that the user's NSS database trusts and one that nobody trusts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <openssl/x509.h>
#include <zlib.h>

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
#include "pdfcore/reader.h"
#include "pdfcore/sign_fixture.h"
#include "platform/pfx.h"
#include "support/corpus.h"
#include "support/pki.h"
#include "support/tempdir.h"
#include "support/trusted_home.h"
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
    // This helper and the three after it take and return the options by value, so they nest:
    // withKey(named(...), KeyType::EC) sets the subject first and the key type second.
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

// The certificate was valid from 400 to 30 days ago. Both ends are relative to the run, so the
// case stays expired without fixed dates that would age.
CertOptions lapsed(CertOptions o) {
    o.notBefore = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
    o.notAfter = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
    return o;
}

// Members are initialised in the order they are declared, so an issuer must stand above the
// certificates it issues: root and stranger first, intermediate before belowIntermediate. The
// constructor body runs after all of them, when home exists too.
struct Pki {
    Cert root = testpki::makeRootCA("AC Raiz de Teste");
    Cert stranger = testpki::makeRootCA("AC Raiz Desconhecida");
    Cert intermediate = testpki::issue(root, authority(named({{"CN", "AC Intermediaria"}})));
    // The common name carries a number after a colon; the report is expected to split it into the
    // signer's name and CPF.
    Cert maria = testpki::issue(
        root, named({{"CN", "MARIA DA SILVA:12345678901"}, {"O", "ICP-Brasil"}, {"OU", "Pessoa Fisica A1"}}));
    Cert ec = testpki::issue(root, withKey(named({{"CN", "JOAO EC"}}), KeyType::EC));
    Cert strangers = testpki::issue(stranger, named({{"CN", "Fulano Desconhecido"}}));
    Cert belowIntermediate = testpki::issue(intermediate, named({{"CN", "Ciclano"}}));
    Cert expired = testpki::issue(root, lapsed(named({{"CN", "Vencido"}})));
    test::TempDir home;

    // Only root is handed over. stranger stays out of the database, which is what makes the
    // untrusted case below come out as it does.
    Pki() { test::trustRootInHome(home, root); }
};

Pki& pki() {
    // Made on the first call and kept until the program ends, so that references into it, such as
    // the ones by() stores, stay good for every test.
    static Pki p;
    return p;
}

// The trust of the system is read once per process: the NSS database must
// be in place before any test of this program checks a signature.
class PkiEnvironment : public testing::Environment {
public:
    // googletest runs the SetUp of global environments before the first test, so the PKI and its
    // home exist by then, whichever tests are selected.
    void SetUp() override { pki(); }
};
// Initialising this variable registers the environment before main can start the tests. googletest
// takes ownership of the object and deletes it.
const testing::Environment* const kPkiEnvironment = testing::AddGlobalTestEnvironment(new PkiEnvironment);

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A document that cannot be verified at all becomes an exception, which googletest reports as a
// failure of the calling test. Tests that expect such an error call verifyDocument themselves.
DocumentReport verified(const std::string& pdf) {
    Result<DocumentReport> r = verifyDocument(pdf, VerifyOptions{{}, now()});
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
}

// Keeps the address of signer, not a copy, so the certificate must outlive the options. Callers
// pass members of pki(), which do.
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
    // Released before the result is looked at, so that a failed signing gives the key back as
    // well.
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
    // Two hex digits per byte, less the last four bytes. For "30820100" the CMS is 0x100 + 4 = 260
    // bytes or 520 digits, so the result is contents + 512.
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
    // The unsigned form counts as revision 1, and the update that carries the signature as
    // revision 2.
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
    // The clock is read again after signing, so the two times may differ; two minutes leave room
    // for a slow machine.
    EXPECT_LE(std::llabs(s.claimedTime->unixSeconds - now()), 120);
    // There is a claimed time, but no time-stamp supports it, so the certificate is judged at the
    // present moment.
    EXPECT_EQ(s.validityTime, TimeSource::Current);
    // rfind with position 0 tests for a prefix. The sentence goes on with the date of the run,
    // which cannot be compared literally.
    EXPECT_EQ(s.summary.rfind("Assinatura válida de MARIA DA SILVA, com data declarada pelo signatário de ", 0), 0u)
        << s.summary;
    EXPECT_NE(s.summary.find("o documento não foi alterado depois."), std::string::npos) << s.summary;
}

TEST(VerifyIntegrity, TamperedBytesAndDamagedSignatureValue) {
    const std::string good = signedByHost(formDocument());
    std::string changed = good;
    // One byte is exchanged for another, so the length, the offsets and the byte ranges still hold
    // and only the digest of the signed bytes differs.
    changed[changed.find("Contrato de teste")] = 'K';
    const DocumentReport a = verified(changed);
    ASSERT_EQ(a.signatures.size(), 1u);
    EXPECT_EQ(a.signatures[0].integrity, Integrity::DigestMismatch);
    EXPECT_EQ(a.signatures[0].verdict, Verdict::Invalid);
    EXPECT_NE(a.signatures[0].summary.find("inválida"), std::string::npos);

    // This damage lies inside /Contents, which the byte ranges leave out. The document's digest
    // therefore still matches, and the failure has to be reported as the signature's own.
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
    // Each update is appended to the same signed document. Only a further signature leaves the
    // first verdict at Valid; changed contents, a new annotation and a filled field lower it to
    // ValidChangedAfter, although the first signature itself stays intact.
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
        // The reports come in the order of signing, so index 0 is the host's signature in each
        // case.
        const SignatureReport& first = r.signatures[0];
        EXPECT_EQ(first.integrity, Integrity::Valid);
        EXPECT_FALSE(first.coversWholeFile);
        EXPECT_EQ(first.changesAfter, c.expected);
        EXPECT_EQ(first.verdict, c.verdict);
        EXPECT_EQ(first.revision, 2u);
        EXPECT_EQ(first.revisions, 3u);
        // Only the two signing cases reach this. The newer signature covers the first one's
        // revision as well as its own update, hence the whole file at revision 3.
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
    // The same filled field is judged under two levels. Level 1 permits no change, so the
    // signature becomes invalid; level 2 permits form filling, yet the verdict still says that the
    // document changed.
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
    // With level 1 and no later update there is nothing to forbid, so changesAllowed is true and
    // the verdict is Valid.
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
    // Only the /SubFilter name differs from the "ecdsa" case; cmsOver builds the CMS in the same
    // way for both.
    SignOptions cades = by(pki().ec, {&pki().ec});
    cades.subFilter = "ETSI.CAdES.detached";
    // The first chain entry is the signer, which cmsOver skips because OpenSSL adds it. The test
    // root is never shipped, so Trusted means it was found in the NSS database. Leaving out the
    // intermediate gives Incomplete, not Untrusted, and shipping it repairs the path. An expired
    // certificate keeps its trust but makes the verdict Indeterminate, not Invalid.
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
    // The value the verifier is expected to accept for this policy, as the hashOk check below
    // shows. It is 64 hex digits, so the attribute gets a 32-byte hash.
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

    // The new hash has the right length but another value, and the /SubFilter goes back to the
    // ordinary one. Together these two changes are expected to raise the problems from 2 to 4.
    o.policyAttribute = adRbPolicyAttribute(std::string(64, '0'));
    o.subFilter = "adbe.pkcs7.detached";
    const DocumentReport bad = verified(signWithOpenSSL(formDocument(), o));
    ASSERT_TRUE(bad.signatures[0].policy);
    EXPECT_EQ(bad.signatures[0].policy->hashOk, false);
    EXPECT_EQ(bad.signatures[0].policy->problems.size(), 4u);

    // A signature without the attribute must have no policy at all, not an empty one with
    // problems.
    EXPECT_FALSE(verified(signWithOpenSSL(formDocument(), by(pki().maria, {&pki().maria}))).signatures[0].policy);
}

TEST(VerifyDocument, UnsignedEncryptedAndUnreadable) {
    // A document without signatures is a successful report with an empty list, not an error.
    EXPECT_TRUE(verified(formDocument()).signatures.empty());
    EXPECT_FALSE(verifyDocument("não é um PDF", VerifyOptions{}));
    std::string encrypted = formDocument();
    // The text replaced, 11 bytes long, stands in the trailer after the cross-reference table.
    // Making it longer therefore shifts no object and leaves the startxref offset right.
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
    // A failed operation still comes back as JSON with "ok":false, and the tests compare that
    // text. The exceptions here mean that the message could not be decoded or the answer not
    // encoded.
    Result<std::string> text = encodeEnvelope(route(*req));
    if (!text) throw std::runtime_error("answer");
    return *text;
}

TEST(VerifyOperation, AnswerMembersAndFailures) {
    // The field is filled after signing so that the answer shows a change: three revisions,
    // "changes_after":"form" and the verdict "valid_changed_after".
    const std::string signedDoc = fillField(signedByHost(formDocument()));
    const std::string a = answer(R"({"operation":"pdf_signatures","pdf_base64":")" + base64Encode(signedDoc) + R"("})");
    // Each piece is looked for as literal text. The longer ones span several members, so they also
    // fix the order of the members and the form of null values.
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
    // Compared as a whole, so an additional member in the answer for an unsigned document would
    // fail here.
    EXPECT_EQ(answer(R"({"operation":"pdf_signatures","pdf_base64":")" + base64Encode(formDocument()) + R"("})"),
              R"({"ok":true,"signatures":[],"signatures_total":0,"truncated":false})");
    EXPECT_EQ(answer(R"({"operation":"pdf_signatures","pdf_base64":"bm90IGEgcGRm"})"),
              R"({"error":"o arquivo não é um PDF válido","ok":false})");
    EXPECT_EQ(answer(R"({"operation":"pdf_signatures"})"), R"({"error":"Nenhum PDF foi enviado ao Host.","ok":false})");
}

TEST(VerifyOperation, ManySignaturesAreCutToFitTheAnswer) {
    DocumentReport report;
    // Set higher than the 3000 records below, to show that "signatures_total" comes from this
    // count and not from the number of records held or listed.
    report.total = 5000;
    SignatureReport s;
    s.field = std::string(5000, 'x');  // clipped to 1,024 bytes
    s.summary = std::string(300, 'y');
    report.signatures.assign(3000, s);
    // The list gets 4096 bytes less than the whole answer may hold, which leaves room for the
    // envelope around it.
    Result<std::string> text = encodeEnvelope(ok(signaturesMembers(report, limits::kMaxResponse - 4096)));
    ASSERT_TRUE(text);
    EXPECT_LT(text->size(), limits::kMaxResponse);
    // The lower bound shows that the cut is not too coarse: the answer must come within 8192 bytes
    // of the limit, so records are dropped only when space has run out.
    EXPECT_GT(text->size(), limits::kMaxResponse - 8192);
    EXPECT_NE(text->find(R"("signatures_total":5000,"truncated":true)"), std::string::npos);
}

TEST(VerifyOperation, SignAnswerCarriesTheSavedFilesSignaturesOnlyWhenAsked) {
    const std::string pfx = base64Encode(testpki::makePFX(pki().maria, {pki().root}, "senha"));
    // The document sent is already signed once, so the saved file ends with two signatures whose
    // records differ.
    const std::string pdf = base64Encode(signedByHost(formDocument()));
    // Left without its closing brace, so that each call can add members before closing the object.
    const std::string request = R"({"operation":"sign_pdf_a1","pdf_name":"contrato.pdf","pdf_base64":")" + pdf +
                                R"(","pfx_base64":")" + pfx + R"(","password":"senha")";
    const std::string plain = answer(request + "}");
    // Without the flag not even the word may appear, so callers that do not ask see the answer as
    // it was.
    EXPECT_EQ(plain.find("signatures"), std::string::npos) << plain;
    const std::string withReport = answer(request + R"(,"with_signatures":true})");
    EXPECT_NE(withReport.find(R"("ok":true)"), std::string::npos) << withReport;
    // The older signature is followed by the new one, and the new one by nothing. Comparing the
    // positions shows that the records are listed in the order of signing.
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
    // The same single-byte change as in the integrity test, so the file still parses and only the
    // digest fails.
    tampered[tampered.find("Contrato de teste")] = 'K';
    const std::string bad = dir.write("ruim.pdf", tampered);
    const std::string unsigned_ = dir.write("sem.pdf", formDocument());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* shows;
    };
    // Exit code 0 is for a document whose signature holds, 1 for one that was read but is damaged
    // or unsigned, and 2 for a file that cannot be read or a missing argument.
    const Case cases[] = {
        {{"--verificar", good}, 0, "Integridade: íntegra"},
        {{"--verificar", bad}, 1, "RESUMO NÃO CONFERE"},
        {{"--verificar", unsigned_}, 1, "O documento não tem assinaturas."},
        {{"--verificar", dir.file("nada.pdf")}, 2, "ERRO ao ler o PDF"},
        {{"--verificar"}, 2, "--verificar arquivo.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        // A temporary file stands in for standard output; it disappears when it is closed. The
        // rewind is required between writing to the stream and reading from it.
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
    TAVRIN_SKIP_WITHOUT(TAVRIN_PEERS_DIR);
    const std::string peers = std::string(TAVRIN_PEERS_DIR);
    const std::string env = "PEERS_DIR=" + dir.path();
    // When the peers' PKI cannot be made, the test is skipped. Once it exists, a peer that fails
    // to sign is a real failure, as the assertion in the loop shows.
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
        // The parentheses round the first iterator are needed: without them the line would declare
        // a function instead of a string.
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
        // The signature is intact, but no path leads to a root this user accepts, so the verdict
        // can be neither Valid nor Invalid.
        EXPECT_EQ(s.verdict, Verdict::Indeterminate);
    }
}


// Attacks on a signed document, each one incremental update written after
// the host signed it, and the controls they must not disturb.
constexpr const char* kChangedText = "BT /F1 18 Tf 72 760 Td (Prazo: 3 ANOS) Tj ET";

// Computes /Length from the data, so callers can give any text. No entries with kChangedText gives
// "<< /Length 44 >>". The entries come first and may hold a /Type that does not fit the content,
// which some cases rely on.
std::string streamBody(const std::string& entries, const std::string& data) {
    return "<< " + entries + (entries.empty() ? "" : " ") + strprintf("/Length %zu >>\nstream\n", data.size()) + data +
           "\nendstream";
}

std::string objectText(const pdf::Object& o) {
    std::string out;
    pdf::WriteObject(out, o);
    return out;
}

// What is needed to write an update by hand: the reader, the current catalog, the number under
// which the form must be rewritten and the first free object number.
struct Opened {
    std::unique_ptr<pdf::Reader> doc;
    pdf::DictPtr catalog;
    std::int64_t formNum = 0;
    std::int64_t next = 0;
};

Opened open(const std::string& pdf) {
    Result<std::unique_ptr<pdf::Reader>> r = pdf::Open(pdf);
    if (!r) throw std::runtime_error(r.error().text());
    Opened o{std::move(*r), nullptr, 0, 0};
    o.catalog = o.doc->ResolveDict(pdf::Get(o.doc->Trailer, "Root"));
    // The number is taken from the reference, so the form has to be an indirect object in the
    // documents given to open().
    o.formNum = o.catalog->Get("AcroForm").ref()->Num;
    o.next = o.doc->NextObjNum();
    return o;
}

// The number of the first signature field's widget (the host merges them).
int signatureWidget(Opened& o) {
    // Goes through /Fields in order and passes over the text field, whose /FT is /Tx. The number
    // returned serves as the widget's only because field and widget are one object.
    for (const pdf::Object& f : *o.doc->ResolveArray(o.doc->ResolveDict(o.catalog->Get("AcroForm"))->Get("Fields"))) {
        if (o.doc->ResolveDict(f)->Get("FT").isName("Sig")) return static_cast<int>(f.ref()->Num);
    }
    throw std::runtime_error("no signature field");
}

// Fills a 595 by 842 rectangle, the size of the page, with black, so an appearance drawn with it
// hides everything below.
const std::string kOpaque = "0 0 0 rg 0 0 595 842 re f";

// Rewrites the signed widget with a full-page rectangle and a new appearance. The other entries
// are cloned, so the field still points to its signature, and the signed bytes are not touched.
std::string widgetCoversPage(const std::string& pdf) {
    Opened o = open(pdf);
    const int w = signatureWidget(o);
    pdf::MutDictPtr widget = o.doc->ResolveDict(pdf::Ref{w, 0})->Clone();
    const int ap = static_cast<int>(o.next);
    widget->Set("Rect", pdf::Array{0, 0, 595, 842});
    widget->Set("AP", pdf::D("N", pdf::Ref{ap, 0}));
    return appendUpdate(pdf, {{w, objectText(pdf::Object(widget))},
                              {ap, streamBody("/Type /XObject /Subtype /Form /BBox [0 0 595 842]", kOpaque)}});
}

// Adds a field of type /Sig without a /V, so it signs nothing, with an appearance that covers the
// page. It has to be listed both in the form's /Fields and in the page's /Annots, so both objects
// are rewritten.
std::string unsignedSignatureFieldOverPage(const std::string& pdf) {
    Opened o = open(pdf);
    const int field = static_cast<int>(o.next), ap = field + 1;
    pdf::MutDictPtr form = o.doc->ResolveDict(o.catalog->Get("AcroForm"))->Clone();
    pdf::Array fields = *o.doc->ResolveArray(form->Get("Fields"));
    fields.push_back(pdf::Ref{field, 0});
    form->Set("Fields", fields);
    pdf::MutDictPtr page = o.doc->ResolveDict(pdf::Ref{3, 0})->Clone();
    pdf::Array annots = *o.doc->ResolveArray(page->Get("Annots"));
    annots.push_back(pdf::Ref{field, 0});
    page->Set("Annots", annots);
    return appendUpdate(
        pdf, {{static_cast<int>(o.formNum), objectText(pdf::Object(form))},
              {3, objectText(pdf::Object(page))},
              {field, strprintf("<< /FT /Sig /T (Vazia) /Type /Annot /Subtype /Widget /Rect [0 0 595 842] /F 4 "
                                "/P 3 0 R /AP << /N %d 0 R >> >>",
                                ap)},
              {ap, streamBody("/Type /XObject /Subtype /Form /BBox [0 0 595 842]", kOpaque)}});
}

// The catalog given a /DSS whose /Certs is certs, with more objects.
std::string withDss(const std::string& pdf, const std::string& certs, std::vector<std::pair<int, std::string>> more) {
    Opened o = open(pdf);
    std::string text = objectText(pdf::Object(o.catalog));
    // The last ">>" in the text closes the catalog itself, so the entry goes into the outer
    // dictionary and not into a nested one.
    text.insert(text.rfind(">>"), " /DSS << /Certs " + certs + " >> ");
    // The catalog keeps its number, read from the trailer's /Root, so the new version replaces the
    // old one.
    more.emplace_back(static_cast<int>(pdf::Get(o.doc->Trailer, "Root").ref()->Num), text);
    return appendUpdate(pdf, more);
}

// A /DSS listing a new stream: a certificate's DER, or anything else.
std::string dssWithStream(const std::string& pdf, const std::string& data) {
    // The free number is taken from the same bytes the update is appended to, so the reference in
    // /Certs and the new object agree.
    const int n = static_cast<int>(open(pdf).next);
    return withDss(pdf, strprintf("[%d 0 R]", n), {{n, streamBody("", data)}});
}

// Because der starts as null, OpenSSL allocates the buffer; it is copied into the string and then
// released with OPENSSL_free.
std::string certificateDer(const Cert& c) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(c.x509.get(), &der);
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
}

// Writes four new objects and rewrites none: with c at 11 they are catalog 11, page tree 12, page
// 13 and contents 14. The old form is kept so that the signature is still found; only the
// trailer's /Root leads to the new page.
std::string newRoot(const std::string& pdf) {
    Opened o = open(pdf);
    const int c = static_cast<int>(o.next);
    return appendUpdate(pdf,
                        {{c, strprintf("<< /Type /Catalog /Pages %d 0 R /AcroForm %lld 0 R >>", c + 1,
                                       static_cast<long long>(o.formNum))},
                         {c + 1, strprintf("<< /Type /Pages /Kids [%d 0 R] /Count 1 >>", c + 2)},
                         {c + 2, strprintf("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources << /Font "
                                           "<< /F1 5 0 R >> >> /Contents %d 0 R >>",
                                           c + 1, c + 3)},
                         {c + 3, streamBody("", kChangedText)}},
                        "", c);
}

// An object stream's body: the header of numbers and offsets, then the
// objects; first is where the objects begin.
std::string objectStreamBody(const std::vector<std::pair<int, std::string>>& objects, std::size_t& first) {
    // Offsets count from the start of the data, not of the stream. Bodies of 10 and 5 bytes
    // numbered 2 and 5 give the header "2 0 5 11 ", so first is 9; the line break after each body
    // is included.
    std::string header, data;
    for (const auto& [num, body] : objects) {
        header += strprintf("%d %zu ", num, data.size());
        data += body + "\n";
    }
    first = header.size();
    return header + data;
}

std::string objectStream(const std::vector<std::pair<int, std::string>>& objects) {
    std::size_t first = 0;
    const std::string body = objectStreamBody(objects, first);
    return streamBody(strprintf("/Type /ObjStm /N %zu /First %zu", objects.size(), first), body);
}

std::string deflated(const std::string& data) {
    // compressBound gives the largest size the result can have. compress2 then stores the real
    // size in the same variable, and the string is cut to it.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                  1) != Z_OK) {
        throw std::runtime_error("compress2");
    }
    out.resize(size);
    return out;
}

// The form document with its page tree and font inside an object stream,
// listed by a cross-reference stream.
std::string objectStreamDocument() {
    pdf::fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R /Annots [8 0 R] >>");
    b.stream(4, "", "BT /F1 18 Tf 72 760 Td (Prazo: 30 dias) Tj ET");
    b.obj(7, "<< /Fields [8 0 R] /DA (/Helv 0 Tf 0 g) >>");
    b.obj(8, "<< /FT /Tx /T (Nome) /V (Ana) /Type /Annot /Subtype /Widget /Rect [72 700 300 720] /P 3 0 R >>");
    const std::string stm = objectStream({{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                          {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
    b.obj(20, stm);
    // The pair is the number of the containing stream and the index within it, so these two lines
    // must follow the order in which objectStream was given the objects.
    b.compressed[2] = {20, 0};
    b.compressed[5] = {20, 1};
    return b.withXrefStream(21, "/Root 1 0 R");
}

// An update that writes object stream 20 again, its page tree rotated,
// and lists only the stream itself.
std::string rewriteObjectStream(const std::string& pdf) {
    // The update's table lists only object 20. Objects 2 and 5 have no new entry, but their older
    // entries lead into stream 20, so both change with it. They keep their positions, 0 and 1,
    // because those entries name them by index.
    return appendUpdate(pdf, {{20, objectStream({{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 180 >>"},
                                                 {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}})}});
}

// A cross-reference section and new page contents written into the zero
// padding of the signature's own /Contents (the hex string closed after
// the CMS, the rest of the excluded bytes a literal string holding them),
// then one "startxref" after the signed bytes pointing at it.
std::string hiddenInPadding(std::string pdf) {
    const std::int64_t next = open(pdf).next;
    const std::int64_t prev = std::stoll(pdf.substr(pdf.rfind("startxref") + 9, 30));
    const std::size_t hex = pdf.find("/Contents <") + 11;
    const std::size_t gapEnd = pdf.find('>', hex) + 1;
    // The length in the DER header, plus 4 bytes for the header itself, doubled for hex. The zeros
    // after that point are the padding that can be used.
    const std::size_t cmsHex = 2 * (std::stoul(pdf.substr(hex + 4, 4), nullptr, 16) + 4);
    // Closes the hex string early and opens a literal string for the rest. The parentheses in
    // kChangedText are balanced, so they do not end that string.
    std::string gap = "<" + pdf.substr(hex, cmsHex) + "> /Pad (";
    // The offset in the file where the next piece begins. That piece starts with a line break,
    // which is why the table below lists object + 1.
    const std::size_t object = hex - 1 + gap.size();
    gap += "\n4 0 obj\n" + streamBody("", kChangedText) + "\nendobj\n";
    const std::size_t xref = hex - 1 + gap.size();
    gap += strprintf("xref\n0 1\n0000000000 65535 f\r\n4 1\n%010zu 00000 n\r\ntrailer\n<< /Size %lld /Root 1 0 R "
                     "/Prev %lld >>\n",
                     object + 1, static_cast<long long>(next), static_cast<long long>(prev));
    // The space from "<" to just past ">", all of it outside the signed ranges.
    const std::size_t room = gapEnd - (hex - 1);
    if (gap.size() + 1 > room) throw std::runtime_error("no room in the padding");
    // Spaces fill up to one byte short of the room and ")" takes the last one, so the replacement
    // has exactly the old length and the signed bytes after it do not move.
    gap += std::string(room - gap.size() - 1, ' ') + ")";
    pdf.replace(hex - 1, room, gap);
    // The signed ranges end where the file ended before, so this pointer comes after them and
    // leads back into the padding.
    return pdf + strprintf("startxref\n%zu\n%%%%EOF\n", xref);
}

struct Attack {
    const char* name;
    std::string pdf;
    std::optional<ChangeLevel> changes;  // nothing: the structure is refused
    Verdict verdict;
};

TEST(VerifyAttacks, EachLaterUpdateIsJudgedByWhatItChanges) {
    const std::string signedDoc = signedByHost(formDocument());
    const std::string content = streamBody("", kChangedText);
    // Certified with level 1, to show that an update which only lowers the verdict of an ordinary
    // signature makes this one invalid.
    SignOptions certifiedP1 = by(pki().maria, {&pki().maria});
    certifiedP1.certificationLevel = 1;
    const std::string certified = signWithOpenSSL(formDocument(), certifiedP1);
    SignOptions leavesOut = by(pki().maria, {&pki().maria});
    leavesOut.leaveOut = "Contrato de teste";
    std::string outsideRanges = signWithOpenSSL(formDocument(), leavesOut);
    // Both texts are 17 bytes long, so no offset moves. The text lies outside the byte ranges, so
    // the digest still matches; the case has to be refused for what the ranges leave out.
    outsideRanges.replace(outsideRanges.find("Contrato de teste"), 17, "Contrato alterado");
    const std::string cert = certificateDer(pki().maria);
    // What an update calls itself must not decide its level. New contents for object 4 count as
    // Other even when the stream is labelled /XRef or /ObjStm, or is listed under /Info or /DSS. A
    // /DSS with a real certificate counts as Validation and keeps the verdict Valid, even under
    // level 1.
    const Attack cases[] = {
        {"content that calls itself /XRef", appendUpdate(signedDoc, {{4, streamBody("/Type /XRef /Size 1 /W [1 1 1]", kChangedText)}}),
         ChangeLevel::Other, Verdict::ValidChangedAfter},
        {"content that calls itself /ObjStm", appendUpdate(signedDoc, {{4, streamBody("/Type /ObjStm /N 0 /First 0", kChangedText)}}),
         ChangeLevel::Other, Verdict::ValidChangedAfter},
        {"trailer /Info at the new content", appendUpdate(signedDoc, {{4, content}}, "/Info 4 0 R"), ChangeLevel::Other,
         Verdict::ValidChangedAfter},
        {"/DSS listing the new content", withDss(signedDoc, "[4 0 R]", {{4, content}}), ChangeLevel::Other,
         Verdict::ValidChangedAfter},
        {"/DSS listing the new content under /P 1", withDss(certified, "[4 0 R]", {{4, content}}), ChangeLevel::Other,
         Verdict::Invalid},
        {"a new /Root with its own page tree", newRoot(signedDoc), ChangeLevel::Other, Verdict::ValidChangedAfter},
        {"object stream rewritten, its objects unlisted", rewriteObjectStream(signedByHost(objectStreamDocument())),
         ChangeLevel::Other, Verdict::ValidChangedAfter},
        {"update hidden in the signature's padding", hiddenInPadding(signedDoc), std::nullopt, Verdict::Invalid},
        {"ranges leave out page content", outsideRanges, std::nullopt, Verdict::Invalid},
        {"signed widget over the whole page", widgetCoversPage(signedDoc), ChangeLevel::Annotations,
         Verdict::ValidChangedAfter},
        {"unsigned signature field over the page", unsignedSignatureFieldOverPage(signedDoc), ChangeLevel::Annotations,
         Verdict::ValidChangedAfter},
        {"non-DER stream under /DSS", dssWithStream(signedDoc, kChangedText), ChangeLevel::Other,
         Verdict::ValidChangedAfter},
        // Controls.
        {"clean", signedDoc, ChangeLevel::None, Verdict::Valid},
        {"plain content change", changePageContents(signedDoc), ChangeLevel::Other, Verdict::ValidChangedAfter},
        {"later signature", signedByHost(signedDoc), ChangeLevel::Signatures, Verdict::Valid},
        {"/DSS with a certificate", dssWithStream(signedDoc, cert), ChangeLevel::Validation, Verdict::Valid},
        {"/DSS with a certificate under /P 1", dssWithStream(certified, cert), ChangeLevel::Validation, Verdict::Valid},
        {"form filled", fillField(signedDoc), ChangeLevel::Form, Verdict::ValidChangedAfter},
    };
    for (const Attack& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentReport r = verified(c.pdf);
        ASSERT_GE(r.signatures.size(), 1u);
        const SignatureReport& s = r.signatures[0];
        EXPECT_EQ(s.verdict, c.verdict) << s.summary;
        // A case with a level has a sound structure and an intact signature, and is judged by its
        // changes. A case without one is refused before any change is weighed.
        if (c.changes) {
            EXPECT_FALSE(s.structureTampered) << s.integrityDetail;
            EXPECT_EQ(s.integrity, Integrity::Valid) << s.integrityDetail;
            EXPECT_EQ(s.changesAfter, *c.changes) << changeWord(s.changesAfter);
        } else {
            EXPECT_TRUE(s.structureTampered);
            // A refused structure is reported as a digest mismatch, even where the signed bytes
            // themselves still match, as with the text left out of the ranges.
            EXPECT_EQ(s.integrity, Integrity::DigestMismatch);
            EXPECT_FALSE(s.coversWholeFile);
            EXPECT_NE(s.summary.find("a estrutura do arquivo foi adulterada"), std::string::npos) << s.summary;
        }
        EXPECT_FALSE(r.incomplete);
    }
}

// A file whose last "startxref" misses its section by a few bytes: the
// section beside it is the one meant, and every signature is listed.
TEST(VerifyRevisions, LastStartxrefOffByAFewBytes) {
    std::string pdf = formDocument();
    // The form, six signatures and one filled field make 8 revisions, so signature i belongs to
    // revision i + 2.
    for (int i = 0; i < 6; i++) pdf = signedByHost(pdf);
    pdf = fillField(pdf);
    // The 10 skips the keyword and its line break, which puts at on the first digit of the offset.
    const std::size_t at = pdf.rfind("startxref") + 10;
    const std::size_t end = pdf.find('\n', at);
    const std::string off = std::to_string(std::stoll(pdf.substr(at, end - at)) + 2);
    // The changed number must have as many digits as the old one, or the replacement would change
    // the length of the file; 9999 + 2 would gain a digit.
    ASSERT_EQ(off.size(), end - at);
    pdf.replace(at, off.size(), off);
    const DocumentReport r = verified(pdf);
    ASSERT_EQ(r.signatures.size(), 6u);
    EXPECT_EQ(r.revisions, 8u);
    EXPECT_TRUE(r.structureProblem.empty()) << r.structureProblem;
    for (std::size_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.signatures[i].revision, i + 2);
        EXPECT_EQ(r.signatures[i].revisions, 8u);
        EXPECT_EQ(r.signatures[i].integrity, Integrity::Valid) << r.signatures[i].integrityDetail;
        // Even the last signature is followed by the filled field, and for the earlier ones that
        // counts for more than the signatures after them.
        EXPECT_EQ(r.signatures[i].changesAfter, ChangeLevel::Form);
    }
}

// An object stream that inflates far beyond what one verification may
// decode: the report says what it could check and that it is incomplete,
// and a sign request's answer carries it the same way.
TEST(VerifyBudget, RevisionBombEndsIncompleteNotFailed) {
    // 40 MiB of spaces, which deflate to very little. They become object 9, a string in the same
    // stream as the page tree, so reading object 2 means inflating all of it.
    std::string filler(std::size_t{40} << 20, ' ');
    pdf::fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R /Annots [8 0 R] >>");
    b.stream(4, "", "BT /F1 18 Tf 72 760 Td (Contrato) Tj ET");
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(7, "<< /Fields [8 0 R] /DA (/Helv 0 Tf 0 g) >>");
    b.obj(8, "<< /FT /Tx /T (Nome) /V (Ana) /Type /Annot /Subtype /Widget /Rect [72 700 300 720] /P 3 0 R >>");
    std::size_t first = 0;
    const std::string packed =
        deflated(objectStreamBody({{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {9, "(" + filler + ")"}}, first));
    // The filler is already packed, so its memory is given back before the document is signed and
    // verified.
    filler = std::string();
    b.obj(20, strprintf("<< /Type /ObjStm /N 2 /First %zu /Filter /FlateDecode /Length %zu >>\nstream\n", first,
                        packed.size()) +
                  packed + "\nendstream");
    b.compressed[2] = {20, 0};
    b.compressed[9] = {20, 1};
    // Two signatures: the first one's revision is read again to be
    // compared, its page tree inside the stream.
    const std::string bomb = signedByHost(signedByHost(b.withXrefStream(21, "/Root 1 0 R")));
    // Confirms that the file itself is small, under 1 MiB, so its size alone cannot be what ends
    // the check.
    EXPECT_LT(bomb.size(), std::size_t{1} << 20);
    // Running out of budget is not an error: both signatures are still listed with a valid
    // integrity. The last one has no later revision to compare, so its ChangeLevel::None can be
    // stated too.
    const DocumentReport r = verified(bomb);
    EXPECT_TRUE(r.incomplete);
    ASSERT_EQ(r.signatures.size(), 2u);
    for (const SignatureReport& s : r.signatures) EXPECT_EQ(s.integrity, Integrity::Valid) << s.integrityDetail;
    EXPECT_EQ(r.signatures[1].changesAfter, ChangeLevel::None);

    const std::string pfx = base64Encode(testpki::makePFX(pki().maria, {pki().root}, "senha"));
    // Signing the same document must still succeed; only the report attached to the answer is
    // marked incomplete.
    const std::string a = answer(R"({"operation":"sign_pdf_a1","pdf_name":"bomba.pdf","pdf_base64":")" +
                                 base64Encode(bomb) + R"(","pfx_base64":")" + pfx +
                                 R"(","password":"senha","with_signatures":true})");
    EXPECT_NE(a.find(R"("ok":true)"), std::string::npos) << a.substr(0, 300);
    EXPECT_NE(a.find(R"("incomplete":true)"), std::string::npos) << a.substr(0, 300);

    // The command line never calls a document checked only in part valid.
    test::TempDir dir;
    std::FILE* out = std::tmpfile();
    // The signatures that were checked are intact, but the exit code must be 1 and the text must
    // say that the result is partial.
    const int code = runCLI({"--verificar", dir.write("bomba.pdf", bomb)}, out);
    std::rewind(out);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    std::fclose(out);
    EXPECT_EQ(code, 1) << text;
    EXPECT_NE(text.find("o resultado está incompleto"), std::string::npos) << text;
}

// "Ver versão assinada": pdf_info and pdf_render read the document as one
// revision left it, numbered as the signatures' records number them.
TEST(VerifyOperation, InfoAndRenderOfOneRevision) {
    const std::string signedDoc = signedByHost(formDocument());
    // The new page takes the first free number, which the rewritten page tree below already refers
    // to.
    const int page = static_cast<int>(open(signedDoc).next);
    // Gives the document a third revision: the form is 1, the signature 2 and the second page 3.
    // The new page shares contents 4 with the first.
    const std::string grown = appendUpdate(
        signedDoc, {{2, strprintf("<< /Type /Pages /Kids [3 0 R %d 0 R] /Count 2 >>", page)},
                    {page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 595] /Contents 4 0 R >>"}});
    const std::string doc = base64Encode(grown);
    // Closes the base64 string and then adds extra, so extra has to be empty or begin with a
    // comma.
    const auto info = [&](const std::string& extra) {
        return answer(R"({"operation":"pdf_info","pdf_base64":")" + doc + "\"" + extra + "}");
    };
    // Without a revision the latest one is read, the same as asking for revision 3. Revisions 1
    // and 2 come before the new page and must show a single page.
    EXPECT_NE(info("").find(R"("page_count":2)"), std::string::npos);
    EXPECT_NE(info(R"(,"revision":3)").find(R"("page_count":2)"), std::string::npos);
    EXPECT_NE(info(R"(,"revision":2)").find(R"("page_count":1)"), std::string::npos);
    EXPECT_NE(info(R"(,"revision":1)").find(R"("page_count":1)"), std::string::npos);
    // Revisions run from 1 to the number the document has. Both 0 and 4 are refused with a message
    // that gives the range's end, not moved to the nearest valid one.
    EXPECT_EQ(info(R"(,"revision":4)"), R"({"error":"Este PDF não tem a revisão 4; ele tem 3 revisões.","ok":false})");
    EXPECT_EQ(info(R"(,"revision":0)"), R"({"error":"Este PDF não tem a revisão 0; ele tem 3 revisões.","ok":false})");
    // Page 1 exists in each revision, so the error can only come from the revision, and it has the
    // same wording as for pdf_info.
    EXPECT_EQ(answer(R"({"operation":"pdf_render","page":1,"revision":9,"pdf_base64":")" + doc + "\"}"),
              R"({"error":"Este PDF não tem a revisão 9; ele tem 3 revisões.","ok":false})");
}
}  // namespace
}  // namespace tavrin::verifytest
