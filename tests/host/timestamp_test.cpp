// Time-stamps from the tests' own authority on 127.0.0.1: the client's
// request and its checks of every kind of answer, the token in a signature
// (openssl ts -verify over the signature value, our verifier over the
// file), a token larger than the room kept, and document time-stamps.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/base64.h"
#include "host/document_timestamp.h"
#include "host/json.h"
#include "host/sign_docs.h"
#include "host/timestamping.h"
#include "support/frames.h"
#include "support/pki.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/tsa.h"
#include "support/validators.h"
#include "verify/signed_data.h"
#include "verify/timestamp_reply.h"
#include "verify/verifier.h"

namespace tavrin {
namespace {

using cms::SignatureProfile;

// One server serves all the tests of this process: it is built on the first call and destroyed at
// exit. What it remembers, such as the last query and the request counts, therefore carries over
// from test to test.
test::LocalTsa& tsa() {
    static test::LocalTsa server;
    return server;
}

// Leaves the user name and password as the type's defaults; a test that needs them sets them on
// the returned copy. The timeout is in seconds.
TimestampAuthority authority(const std::string& url, int timeoutSeconds = limits::kTimestampSeconds) {
    TimestampAuthority a;
    a.url = url;
    a.timeoutSeconds = timeoutSeconds;
    return a;
}

// Whole seconds since the epoch, the same unit as the time the client reads from a token, so that
// the two can be subtracted.
std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(TimestampClient, AGoodAnswerAndTheRequestThatAskedForIt) {
    const std::string stamped = "valor da assinatura";
    Result<TimestampMade> made = fetchTimestamp(authority(tsa().url()), stamped);
    ASSERT_TRUE(made.ok()) << made.error().text();
    // The authority runs on this machine's clock, so a minute in either direction leaves ample
    // room for a slow run while still catching a wrong time zone or a misread date.
    EXPECT_LE(std::abs(made->time - unixNow()), 60);
    EXPECT_EQ(made->authority, "Carimbadora de Teste");
    // The test CA is no root anyone trusts.
    EXPECT_FALSE(made->trusted);
    EXPECT_FALSE(made->icpBrasil);
    // A second opinion: openssl checks the token against the same bytes that were sent for
    // stamping, independently of the checks inside fetchTimestamp.
    EXPECT_EQ(test::opensslVerifyToken(tsa(), made->token, stamped), "");

    // What the authority received, as openssl reads it.
    test::TempDir dir;
    test::ProcessOptions o;
    // The server keeps the raw bytes of the request; they go through a file because openssl's -in
    // wants a path.
    o.args = {"ts", "-query", "-in", dir.write("q.der", tsa().lastQuery()), "-text"};
    const test::ProcessResult q = test::runProcess("/usr/bin/openssl", o);
    ASSERT_EQ(q.exitCode, 0) << q.err;
    EXPECT_NE(q.out.find("Version: 1"), std::string::npos) << q.out;
    EXPECT_NE(q.out.find("Hash Algorithm: sha256"), std::string::npos) << q.out;
    EXPECT_NE(q.out.find("Certificate required: yes"), std::string::npos) << q.out;
    // Both nonce checks are needed: openssl prints a Nonce line even for a request without one,
    // with the word "unspecified", so finding "Nonce:" alone would prove nothing.
    EXPECT_EQ(q.out.find("Nonce: unspecified"), std::string::npos) << q.out;
    EXPECT_NE(q.out.find("Nonce: 0x"), std::string::npos) << q.out;
    EXPECT_NE(tsa().lastHeaders().find("Content-Type: application/timestamp-query"), std::string::npos);

    // A fresh nonce each time.
    const std::string first = tsa().lastQuery();
    // The content and the authority are the same as before, so a difference between the two
    // requests can only come from the nonce. The first query had to be copied out before this
    // call, because lastQuery() follows the latest request.
    ASSERT_TRUE(fetchTimestamp(authority(tsa().url()), stamped).ok());
    EXPECT_NE(tsa().lastQuery(), first);
}

// The path in each address picks how the test authority misbehaves. The client must turn each case
// into one exact sentence for the user, so a change of wording in the client has to be made here
// too.
TEST(TimestampClient, EveryFailureIsASentenceNamingTheHost) {
    const std::string head = "A autoridade de carimbo do tempo 127.0.0.1 ";
    const struct {
        std::string url;
        // In seconds. Only the "slow" case runs into its limit, so it gets 1 to keep the test
        // short, and the sentence must quote that same number. The case on port 1 expects a
        // refused connection, not a timeout.
        int timeout;
        std::string error;
    } cases[] = {
        {tsa().url("reject"), 15, head + "recusou o pedido: pedido não permitido ou não entendido."},
        {tsa().url("nonce"), 15, head + "devolveu um carimbo do tempo de outro pedido (número único diferente)."},
        {tsa().url("imprint"), 15, head + "devolveu um carimbo do tempo de outro conteúdo."},
        {tsa().url("garbage"), 15, head + "respondeu com algo que não é um carimbo do tempo."},
        {tsa().url("type"), 15, head + "respondeu com algo que não é um carimbo do tempo."},
        {tsa().url("500"), 15, head + "respondeu com o erro HTTP 500."},
        {tsa().url("auth"), 15,
         head + "recusou o acesso (HTTP 401). Verifique o usuário e a senha do serviço."},
        {tsa().url("slow"), 1, head + "não respondeu em 1 segundos."},
        {"http://127.0.0.1:1/", 15,
         head + "não pôde ser contatada. Verifique o endereço e a conexão com a internet."},
    };
    for (const auto& c : cases) {
        // The content does not matter here, since no case ends in an accepted token.
        Result<TimestampMade> made = fetchTimestamp(authority(c.url, c.timeout), "x");
        ASSERT_FALSE(made.ok()) << c.url;
        EXPECT_EQ(made.error().text(), c.error) << c.url;
    }
}

// Uses the path that answers 401 to a request without credentials, as the table of failures above
// shows, so a success here proves that the user name and password were really sent.
TEST(TimestampClient, CredentialsAreSentAndNeverShown) {
    TimestampAuthority a = authority(tsa().url("auth"));
    a.username = "user";
    a.password = "secret";
    EXPECT_TRUE(fetchTimestamp(a, "x").ok());
    // An unusual value, so that finding it in the message could only mean that the password
    // leaked.
    a.password = "errada-XYZ";
    Result<TimestampMade> refused = fetchTimestamp(a, "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text().find("errada-XYZ"), std::string::npos);
    // The refusal does contain the word "usuário", but that does not contain "user", so this
    // search matches only the name that was configured.
    EXPECT_EQ(refused.error().text().find("user"), std::string::npos);
}

// Only the address check and the host parser are called, so no case needs a server, and the
// tsa.example names are never looked up. The upper-case HTTPS case fixes that the scheme is
// compared without regard to case.
TEST(TimestampClient, AddressesOtherThanHttpAreRefusedBeforeAnyRequest) {
    const struct {
        const char* url;
        const char* error;  // empty: accepted
    } cases[] = {
        {"http://tsa.example/", ""},
        {"HTTPS://tsa.example:8443/tsa?x=1", ""},
        {"ftp://tsa.example/", "O endereço da autoridade de carimbo do tempo deve começar com http:// ou https://."},
        {"file:///etc/passwd", "O endereço da autoridade de carimbo do tempo deve começar com http:// ou https://."},
        {"tsa.example", "O endereço da autoridade de carimbo do tempo deve começar com http:// ou https://."},
        {"http:///sem-host", "O endereço da autoridade de carimbo do tempo não é válido."},
        {"http://user:pw@tsa.example/",
         "O endereço da autoridade de carimbo do tempo não pode conter usuário e senha; use os campos próprios."},
    };
    for (const auto& c : cases) {
        Status st = checkTimestampUrl(c.url);
        // An empty Status means that the address was accepted; it is mapped to the empty text so
        // that both outcomes fit one comparison with the table.
        EXPECT_EQ(st ? st->text() : "", c.error) << c.url;
    }
    // The brackets of an IPv6 address belong to the host and stay, so the colons inside them must
    // not be taken for the start of the port.
    EXPECT_EQ(urlHost("https://[::1]:8080/x"), "[::1]");
    // The port is dropped even when it is the scheme's default and written out.
    EXPECT_EQ(urlHost("http://tsa.example:80/x"), "tsa.example");
}

TEST(TimestampClient, OnlyACriticalTimeStampingPurposeQualifiesTheAuthority) {
    // extKeyUsage's value: SEQUENCE OF OBJECT IDENTIFIER.
    const std::string timeStamping("\x30\x0a\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x08", 12);
    // Differs from the value above only in the last byte of the identifier, so a check that
    // compares just the common prefix would wrongly accept it.
    const std::string clientAuth("\x30\x0a\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x02", 12);
    // Two identifiers of 10 bytes each, headers included, make the sequence length 0x14 = 20; with
    // its own two-byte header the value has 22 bytes.
    const std::string both("\x30\x14\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x08\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x02",
                           22);
    const struct {
        std::vector<testpki::Extension> extensions;
        // True only for the first case. The others each break one condition: the extension is not
        // critical, the purpose is another one, a second purpose stands beside it, or there is no
        // extension at all.
        bool qualifies;
    } cases[] = {
        {{{"2.5.29.37", timeStamping, true}}, true},
        {{{"2.5.29.37", timeStamping, false}}, false},
        {{{"2.5.29.37", clientAuth, true}}, false},
        {{{"2.5.29.37", both, true}}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        testpki::CertOptions o;
        // Each case gets a certificate of its own that differs in this extension, so the answer
        // cannot come from anything else in it.
        o.extensions = c.extensions;
        EXPECT_EQ(verify::hasTimeStampingPurpose(testpki::makeSelfSigned(o).der), c.qualifies);
    }
}

// The token a signature carries and the signature value it stamps.
struct Carried {
    // The value of the signer's time-stamp attribute, as it stands in the CMS.
    std::string token;
    // The bytes that the token's imprint must match. A signature's time-stamp covers this value
    // and not the PDF.
    std::string signatureValue;
};

// Reads the first signer only. The checks are EXPECTs because ASSERT cannot be used in a function
// that returns a value; after a failure the caller gets empty strings, and its own comparisons
// then fail as well instead of crashing.
Carried carriedToken(const std::string& cmsDER) {
    Result<verify::SignedData> sd = verify::parseSignedData(cmsDER);
    EXPECT_TRUE(sd.ok());
    if (!sd || sd->signers.empty()) return {};
    std::optional<std::string_view> token = sd->signers[0].unsignedAttr(verify::oid::kTimeStampToken);
    EXPECT_TRUE(token.has_value());
    // The attribute is only a view, so it is copied into a string before the parsed data goes out
    // of scope.
    return {token ? std::string(*token) : "", sd->signers[0].signature};
}

// For each profile the token is looked at from three sides: taken from the CMS and checked by
// openssl, with the signature around it checked by openssl, and then through our own verifier on
// the finished file.
TEST(TimestampSigning, TheTokenStampsTheSignatureValueInEveryProfile) {
    const auto& pki = validate::signers();
    SignerHandle rsa = signtest::pfxSigner(pki.rsaPFX, validate::kPFXPassword);
    SignerHandle ec = signtest::pfxSigner(pki.ecPFX, validate::kPFXPassword);
    const TimestampAuthority a = authority(tsa().url());
    const struct {
        SignatureProfile profile;
        // Borrowed from the handles above, which must outlive the table. The profiles alternate
        // between the RSA and the EC key, so both kinds of signature value get stamped.
        cms::Signer* signer;
    } cases[] = {
        {SignatureProfile::Default, rsa.signer.get()},
        {SignatureProfile::PadesB, ec.signer.get()},
        {SignatureProfile::IcpAdRt, rsa.signer.get()},
        {SignatureProfile::IcpAdRb, ec.signer.get()},
    };
    for (const auto& c : cases) {
        // Goes in with the authority to ask and comes back with the token in its second member. It
        // is built anew for each case, so a token from the previous profile cannot pass for this
        // one.
        SignatureStamp stamp{&a, std::nullopt};
        NewSignature made;
        Result<std::string> out = signPDF(openForSigning(signtest::document(signtest::Layout::Classic), std::nullopt).value(),
                                          std::nullopt, *c.signer, signtest::nowSeconds(), c.profile, &made, &stamp);
        ASSERT_TRUE(out.ok()) << out.error().text();
        ASSERT_TRUE(stamp.made.has_value());
        // made.cms is the CMS as signPDF reports it; the token inside must be the very one
        // reported in stamp.made.
        const Carried carried = carriedToken(made.cms);
        EXPECT_EQ(carried.token, stamp.made->token);
        EXPECT_EQ(test::opensslVerifyToken(tsa(), carried.token, carried.signatureValue), "");

        const auto sigs = validate::extractSignatures(*out);
        ASSERT_EQ(sigs.size(), 1u);
        // The token is an unsigned attribute, added once the signature value exists, so the
        // signature itself must still verify with it in place.
        const validate::ToolRun r = validate::opensslVerify(sigs[0]);
        EXPECT_EQ(r.exitCode, 0) << r.output;

        Result<verify::DocumentReport> report = verify::verifyDocument(*out, {});
        ASSERT_TRUE(report.ok()) << report.error().text();
        ASSERT_EQ(report->signatures.size(), 1u);
        const verify::SignatureReport& s = report->signatures[0];
        EXPECT_EQ(s.integrity, verify::Integrity::Valid);
        ASSERT_TRUE(s.timestamp.has_value());
        // Imprint and signature are separate findings: a genuine token for other content would
        // pass the second and fail the first.
        EXPECT_TRUE(s.timestamp->imprintMatches);
        EXPECT_TRUE(s.timestamp->signatureValid);
        EXPECT_EQ(s.timestamp->time, stamp.made->time);
        // Only the two ICP profiles name a policy, so only they have a policy report to check.
        if (c.profile == SignatureProfile::IcpAdRt || c.profile == SignatureProfile::IcpAdRb) {
            // Version 1.3 admits the ECDSA key; AD-RT's token is there, but
            // from an authority outside ICP-Brasil.
            ASSERT_TRUE(s.policy.has_value());
            EXPECT_EQ(s.policy->name, std::string(cms::PolicyOf(c.profile)->name));
            EXPECT_EQ(s.policy->hashOk, true);
            // The same test authority stamps both profiles, but only AD-RT demands a time-stamp,
            // so only there does the origin of the token count as a problem. AD-RB must come out
            // with an empty list.
            const std::vector<std::string> expected =
                c.profile == SignatureProfile::IcpAdRt
                    ? std::vector<std::string>{"o carimbo do tempo não é de uma autoridade credenciada na ICP-Brasil"}
                    : std::vector<std::string>{};
            EXPECT_EQ(s.policy->problems, expected);
        }
    }
}

// Without a SignatureStamp signPDF still produces an AD-RT signature, and it is the verifier that
// reports the gap. The host refuses such a request beforehand, as the tests through the binary
// show.
TEST(TimestampSigning, TheVerifierListsAnADRTSignatureWithoutItsToken) {
    const auto& pki = validate::signers();
    SignerHandle rsa = signtest::pfxSigner(pki.rsaPFX, validate::kPFXPassword);
    Result<std::string> out = signPDF(signtest::document(signtest::Layout::Classic), std::nullopt, *rsa.signer,
                                      signtest::nowSeconds(), SignatureProfile::IcpAdRt);
    ASSERT_TRUE(out.ok()) << out.error().text();
    Result<verify::DocumentReport> report = verify::verifyDocument(*out, {});
    ASSERT_TRUE(report.ok()) << report.error().text();
    ASSERT_EQ(report->signatures.size(), 1u);
    const verify::SignatureReport& s = report->signatures[0];
    ASSERT_TRUE(s.policy.has_value());
    EXPECT_EQ(s.policy->name, "ICP-Brasil AD-RT v1.3");
    // The whole list is compared, so a missing token must give this one problem and not also a
    // complaint about the authority's accreditation.
    EXPECT_EQ(s.policy->problems,
              std::vector<std::string>{
                  "atributo não assinado obrigatório ausente: signature-time-stamp (1.2.840.113549.1.9.16.2.14)"});
}

// A token's size is known only after the signature is made, yet its room in the PDF is fixed
// before. When the token does not fit, signPDF has to lay out the file again with more room, sign
// again and ask for a new token.
TEST(TimestampSigning, ATokenLargerThanItsRoomIsLaidOutAgainOnce) {
    const auto& pki = validate::signers();
    SignerHandle rsa = signtest::pfxSigner(pki.rsaPFX, validate::kPFXPassword);
    const TimestampAuthority a = authority(tsa().url("big"));
    // The starting estimate for an address that has not been measured yet. The estimate is
    // remembered per address within the process, so another test that stamps through "big" before
    // this one would break this line and the request count below.
    ASSERT_EQ(timestampRoom(a.url), 8192u);
    SignatureStamp stamp{&a, std::nullopt};
    NewSignature made;
    Result<std::string> out = signPDF(openForSigning(signtest::document(signtest::Layout::XrefStream), std::nullopt).value(),
                                      std::nullopt, *rsa.signer, signtest::nowSeconds(), SignatureProfile::PadesB,
                                      &made, &stamp);
    ASSERT_TRUE(out.ok()) << out.error().text();
    // Larger than the first reservation held, estimate and allowance
    // together.
    ASSERT_GT(stamp.made->token.size(), 16384u);
    // The next signature reserves what this token measured.
    EXPECT_GT(timestampRoom(a.url), stamp.made->token.size());
    // The larger room moves the byte range and so changes the signature value. The token of the
    // first attempt would not match, and this checks that the CMS carries the one made for the
    // final value.
    const Carried carried = carriedToken(made.cms);
    EXPECT_EQ(test::opensslVerifyToken(tsa(), carried.token, carried.signatureValue), "");
    const auto sigs = validate::extractSignatures(*out);
    ASSERT_EQ(sigs.size(), 1u);
    // After the second layout the byte range must again reach the end of the file, with only the
    // enlarged signature field left out.
    EXPECT_TRUE(sigs[0].coversWholeFile);
    EXPECT_EQ(validate::opensslVerify(sigs[0]).exitCode, 0);
    // The authority was asked twice, once per layout.
    EXPECT_EQ(tsa().requests("big"), 2);
}

// When a time-stamp was asked for and cannot be had, signPDF returns the client's own sentence and
// no PDF, rather than a signature without its stamp.
TEST(TimestampSigning, AFailedStampFailsTheSignature) {
    const auto& pki = validate::signers();
    SignerHandle rsa = signtest::pfxSigner(pki.rsaPFX, validate::kPFXPassword);
    const TimestampAuthority a = authority(tsa().url("500"));
    SignatureStamp stamp{&a, std::nullopt};
    Result<std::string> out = signPDF(openForSigning(signtest::document(signtest::Layout::Classic), std::nullopt).value(),
                                      std::nullopt, *rsa.signer, signtest::nowSeconds(), SignatureProfile::PadesB,
                                      nullptr, &stamp);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), "A autoridade de carimbo do tempo 127.0.0.1 respondeu com o erro HTTP 500.");
}

// The document is signed first without a time-stamp, then stamped as a whole. Unlike a signature's
// token, this one covers the bytes of the file and sits in a signature field of its own.
TEST(DocumentTimestamp, AddsADocTimeStampThatKeepsTheSignatureBeforeIt) {
    const auto& pki = validate::signers();
    SignerHandle rsa = signtest::pfxSigner(pki.rsaPFX, validate::kPFXPassword);
    Result<std::string> signedPDF = signPDF(signtest::document(signtest::Layout::Hybrid), std::nullopt, *rsa.signer,
                                            signtest::nowSeconds(), SignatureProfile::PadesB);
    ASSERT_TRUE(signedPDF.ok()) << signedPDF.error().text();

    Result<std::unique_ptr<pdf::Signable>> doc = openForTimestamp(*signedPDF);
    ASSERT_TRUE(doc.ok()) << doc.error().text();
    Result<StampedDocument> stamped = timestampDocument(std::move(doc).value(), authority(tsa().url()));
    ASSERT_TRUE(stamped.ok()) << stamped.error().text();
    // The stamp must be an incremental update: the signed bytes stay untouched at the front, since
    // changing one of them would break the first signature.
    ASSERT_TRUE(stamped->pdf.starts_with(*signedPDF));
    // Only the appended part, so that the searches below cannot match the dictionary of the
    // earlier signature.
    const std::string added = stamped->pdf.substr(signedPDF->size());
    EXPECT_NE(added.find("<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161 /ByteRange ["),
              std::string::npos);
    // The dictionary carries no date of its own; the time is stated by the token alone.
    EXPECT_EQ(added.find(" /M (D:"), std::string::npos);

    const auto sigs = validate::extractSignatures(stamped->pdf);
    ASSERT_EQ(sigs.size(), 2u);
    // The earlier signature still verifies over its own range, which now ends before the end of
    // the file.
    EXPECT_EQ(validate::opensslVerify(sigs[0]).exitCode, 0);
    EXPECT_TRUE(sigs[1].coversWholeFile);
    // The token itself fills the field's contents, without another CMS around it.
    EXPECT_EQ(sigs[1].cmsDER, stamped->made.token);
    // Checked against the bytes of the byte range, where the signature tests above use the
    // signature value.
    EXPECT_EQ(test::opensslVerifyToken(tsa(), sigs[1].cmsDER, sigs[1].content), "");

    test::TempDir dir;
    const std::string path = dir.write("carimbado.pdf", stamped->pdf);
    EXPECT_EQ(validate::qpdfCheck(path).exitCode, 0);
    Result<verify::DocumentReport> report = verify::verifyDocument(stamped->pdf, {});
    ASSERT_TRUE(report.ok()) << report.error().text();
    ASSERT_EQ(report->signatures.size(), 2u);
    EXPECT_EQ(report->signatures[0].integrity, verify::Integrity::Valid);
    EXPECT_TRUE(report->signatures[1].documentTimestamp);
    EXPECT_EQ(report->signatures[1].integrity, verify::Integrity::Valid);
}

// --- Through the host binary ---------------------------------------------------

class TimestampRequests : public ::testing::Test {
protected:
    // Only the home folder is made beforehand. The output folder below it is left to the host,
    // which lets a test tell from its absence that nothing was saved.
    void SetUp() override { std::filesystem::create_directories(dir.file("home")); }

    // Starts the host once, feeds it all the requests as frames on its standard input and returns
    // its answers in order. The exit code must be 0 even when requests are refused, because a
    // refusal is an ordinary answer.
    std::vector<std::string> run(const std::vector<json::Object>& requests) {
        test::ProcessOptions o;
        o.env = {{"HOME", dir.file("home")},
                 {"XDG_CONFIG_HOME", dir.file("config")},
                 {"LOCALAPPDATA", dir.file("data")},
                 {"TZ", "UTC0"},
                 {"http_proxy", std::nullopt},
                 {"HTTP_PROXY", std::nullopt}};
        for (const json::Object& r : requests) {
            std::string text;
            EXPECT_FALSE(json::write(text, r).has_value());
            o.input += test::frame(text);
        }
        const test::ProcessResult p = test::runProcess(TAVRIN_HOST_BINARY, o);
        EXPECT_EQ(p.exitCode, 0) << p.err;
        return test::splitFrames(p.out);
    }

    // The order of the members matters: the refusal test removes "password" by its position, the
    // fifth, so a member added before it would make that test erase the wrong one.
    static json::Object a1(const std::string& name, const json::Value& profile, const json::Value& timestamp) {
        const auto& pki = validate::signers();
        return {{"operation", "sign_pdf_a1"},
                {"pdf_base64", base64Encode(signtest::document(signtest::Layout::Classic))},
                {"pdf_name", name},
                {"pfx_base64", base64Encode(pki.rsaPFX)},
                {"password", validate::kPFXPassword},
                {"signature_profile", profile},
                {"timestamp", timestamp}};
    }

    // Files are saved here under the name from the request plus "_assinado", so rt.pdf becomes
    // rt_assinado.pdf.
    std::string outputFolder() const { return dir.file("home") + "/Downloads/TavrinSign"; }

    // Each test gets a new fixture and so a new, empty directory; what one test saves is not seen
    // by the next.
    test::TempDir dir;
};

TEST_F(TimestampRequests, SignaturesAndDocumentsAreStampedAndReported) {
    const json::Object stampAt{{"url", tsa().url()}};
    // Signed here in the test process, so that the bytes are known and can be compared with the
    // start of the file that the host saves.
    const std::string signedPDF = [] {
        const auto& pki = validate::signers();
        SignerHandle rsa = signtest::pfxSigner(pki.rsaPFX, validate::kPFXPassword);
        return signPDF(signtest::document(signtest::Layout::Classic), std::nullopt, *rsa.signer,
                       signtest::nowSeconds(), SignatureProfile::PadesB)
            .value();
    }();
    const std::vector<std::string> answers = run({
        a1("rt.pdf", "icp-ad-rt", stampAt),
        a1("bt.pdf", "pades-b", stampAt),
        {{"operation", "pdf_timestamp"},
         {"pdf_base64", base64Encode(signedPDF)},
         {"file_name", "doc.pdf"},
         {"timestamp", stampAt}},
    });
    // Must be an ASSERT with the exact count: one answer for each request, with none lost or
    // merged.
    ASSERT_EQ(answers.size(), 3u);
    for (const std::string& a : answers) {
        EXPECT_NE(a.find("\"ok\":true"), std::string::npos) << a;
        EXPECT_NE(a.find("\"timestamp\":{\"time\":\""), std::string::npos) << a;
        EXPECT_NE(a.find("\"authority\":\"Carimbadora de Teste\",\"trusted\":false,\"icp_brasil\":false}"),
                  std::string::npos)
            << a;
    }
    const std::string rt = test::readFile(outputFolder() + "/rt_assinado.pdf");
    EXPECT_NE(rt.find("/Filter /PBAD_PAdES /SubFilter /PBAD.PAdES"), std::string::npos);
    const auto rtSigs = validate::extractSignatures(rt);
    ASSERT_EQ(rtSigs.size(), 1u);
    const Carried carried = carriedToken(rtSigs[0].cmsDER);
    EXPECT_EQ(test::opensslVerifyToken(tsa(), carried.token, carried.signatureValue), "");

    const std::string doc = test::readFile(outputFolder() + "/doc_assinado.pdf");
    // Stamping through the host must also append only; the signed document comes back as an
    // unchanged prefix.
    ASSERT_TRUE(doc.starts_with(signedPDF));
    const auto docSigs = validate::extractSignatures(doc);
    ASSERT_EQ(docSigs.size(), 2u);
    EXPECT_EQ(test::opensslVerifyToken(tsa(), docSigs[1].cmsDER, docSigs[1].content), "");
}

TEST_F(TimestampRequests, RefusalsComeBeforeThePasswordAndSaveNothing) {
    // Builds the complete answer, so that the comparison is byte for byte. The text goes through
    // json::writeString because the last message contains quotation marks that have to be escaped.
    const auto failure = [](const std::string& error) {
        std::string text = "{\"error\":";
        json::writeString(text, error);
        return text + ",\"ok\":false}";
    };
    // A null "timestamp" counts as none given, which AD-RT does not allow.
    json::Object noPassword = a1("b.pdf", "icp-ad-rt", json::Value(nullptr));
    noPassword.erase(noPassword.begin() + 4);  // "password": the PFX could not open
    const std::vector<std::string> answers = run({
        noPassword,
        a1("c.pdf", "pades-b", json::Object{{"url", "ftp://tsa.example/"}}),
        a1("d.pdf", "pades-b", json::Object{{"url", tsa().url("reject")}}),
        {{"operation", "pdf_timestamp"}, {"pdf_base64", base64Encode(signtest::document(signtest::Layout::Classic))}},
    });
    ASSERT_EQ(answers.size(), 4u);
    // With the password gone as well, this answer shows the order of the checks: the missing
    // time-stamp is reported before the PFX is opened.
    EXPECT_EQ(answers[0], failure(cms::MissingTimestampError(SignatureProfile::IcpAdRt).text()));
    EXPECT_EQ(answers[1], failure("O endereço da autoridade de carimbo do tempo deve começar com http:// ou https://."));
    EXPECT_EQ(answers[2], failure("A autoridade de carimbo do tempo 127.0.0.1 recusou o pedido: pedido não "
                                  "permitido ou não entendido."));
    EXPECT_EQ(answers[3], failure("Informe o endereço da autoridade de carimbo do tempo (membro \"timestamp\")."));
    // Not even the folder may exist. That includes the third request, where the address was fine
    // and the authority itself refused.
    EXPECT_FALSE(std::filesystem::exists(outputFolder()));
}

TEST_F(TimestampRequests, TheCommandLineStampsADocument) {
    const std::string input = dir.write("contrato.pdf", signtest::document(signtest::Layout::XrefStream));
    test::ProcessOptions o;
    // Without these the stamped file would land in the Downloads folder of whoever runs the tests.
    o.env = {{"HOME", dir.file("home")}, {"XDG_CONFIG_HOME", dir.file("config")}, {"LOCALAPPDATA", dir.file("data")}};
    o.args = {"--carimbar", input, tsa().url()};
    const test::ProcessResult p = test::runProcess(TAVRIN_HOST_BINARY, o);
    EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("Carimbo do tempo: "), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("(Carimbadora de Teste)"), std::string::npos) << p.out;
    const std::string saved = test::readFile(outputFolder() + "/contrato_assinado.pdf");
    // The input was not signed, so the time-stamp is the only entry and stands without a signature
    // before it.
    const auto sigs = validate::extractSignatures(saved);
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(test::opensslVerifyToken(tsa(), sigs[0].cmsDER, sigs[0].content), "");

    // Same input, but an address with a scheme that is not accepted: the refusal gives exit code 1
    // and must be all that standard output holds, so no progress line may come before it.
    o.args = {"--carimbar", input, "ftp://x/"};
    const test::ProcessResult bad = test::runProcess(TAVRIN_HOST_BINARY, o);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "ERRO: O endereço da autoridade de carimbo do tempo deve começar com http:// ou https://.\n");
}

}  // namespace
}  // namespace tavrin
