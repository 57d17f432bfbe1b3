/*
 * Checks the certificate reader from single DER elements up to parsed names, validity, serials and
 * keys, plus the thumbprint and ICP-Brasil tests built on it. parseCert tries a strict parser
 * first and falls back to parseCertLenient, which walks the outer elements by their tags; when
 * both fail, the strict failure is the one reported. Good certificates come from a shared Pki and
 * must read the same both ways. Damaged ones are assembled from Elements, which borrows the names
 * and key of the RSA leaf and lets a test replace or drop one piece. Several expectations are
 * exact error texts, so rewording a message breaks them.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <functional>

#include "cms/der.h"
#include "common/text.h"
#include "certs/certparse.h"
#include "support/pki.h"

namespace tavrin {
namespace {

using namespace std::chrono;
using testpki::Cert;
using testpki::CertOptions;
using testpki::KeyType;

// Takes two digits at a time, so "0401aaff" gives four bytes; a lone last digit is ignored. A pair
// that does not start with a hexadecimal digit makes std::stoi throw.
std::string unhex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

struct Pki {
    // Must stay the first member: the constructor body signs both leaves with it.
    Cert root = testpki::makeRootCA("AC Raiz de Teste");
    Cert rsa, ec;
    // The options are reused with only the key type changed, so the two leaves share one subject
    // and differ in their key. The first takes the default type, which the tests expect to be RSA
    // with 2048 bits.
    Pki() {
        CertOptions o;
        o.subject = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "Pessoa Física A3"}, {"CN", "FULANO DE TAL:12345678901"}};
        rsa = testpki::issue(root, o);
        o.keyType = KeyType::EC;
        ec = testpki::issue(root, o);
    }
};

// Created on first use and shared as const, so keys are not generated again for each test.
const Pki& pki() {
    static const Pki p;
    return p;
}

TEST(DerNext, Table) {
    // Below 0x80 the length byte is the length itself; otherwise its low bits count the length
    // bytes that follow, at most four. In 308103010203ff, 81 announces one byte, 03, so the
    // content is 010203 and ff is left over. A bad or cut length field has its own error, while
    // missing content is reported as truncation.
    const struct {
        const char* in;
        const char* error;  // null: success
        int tag;
        const char* content;
        const char* rest;
    } cases[] = {
        {"", "DER truncado", 0, "", ""},
        {"30", "DER truncado", 0, "", ""},
        {"3000", nullptr, 0x30, "", ""},
        {"0401aaff", nullptr, 0x04, "aa", "ff"},
        {"a003020102", nullptr, 0xa0, "020102", ""},
        {"1f0100", nullptr, 0x1f, "00", ""},        // high tag numbers are not recognised
        {"308103010203ff", nullptr, 0x30, "010203", "ff"},  // non-minimal length accepted
        {"30840000000105", nullptr, 0x30, "05", ""},
        {"3080", "comprimento DER inválido", 0, "", ""},          // indefinite
        {"30850000000001", "comprimento DER inválido", 0, "", ""},  // five length bytes
        {"3081", "comprimento DER inválido", 0, "", ""},            // cut length field
        {"308200", "comprimento DER inválido", 0, "", ""},
        {"30030102", "DER truncado", 0, "", ""},                    // one byte short
        {"3084ffffffff00", "DER truncado", 0, "", ""},
    };
    for (const auto& c : cases) {
        // Must outlive the result, whose parts may be views into it.
        const std::string in = unhex(c.in);
        Result<DerElement> e = derNext(in);
        if (c.error != nullptr) {
            ASSERT_FALSE(e.ok()) << c.in;
            EXPECT_EQ(e.error().text(), c.error) << c.in;
            continue;
        }
        ASSERT_TRUE(e.ok()) << c.in << ": " << e.error().text();
        EXPECT_EQ(e->tag, c.tag) << c.in;
        EXPECT_EQ(e->content, unhex(c.content)) << c.in;
        EXPECT_EQ(e->rest, unhex(c.rest)) << c.in;
        // The element includes its header, so element and rest together must give back the whole
        // input with no byte lost or counted twice.
        EXPECT_EQ(std::string(e->element) + std::string(e->rest), in) << c.in;
    }
}

// The strict parser and the lenient one agree on every field of sound
// certificates.
TEST(ParseCert, StrictAndLenientAgreeOnGoodCertificates) {
    // The root takes part too: it is its own issuer, so the issuer checks below hold for it as
    // well.
    for (const Cert* c : {&pki().rsa, &pki().ec, &pki().root}) {
        Result<ParsedCert> strict = parseCert(c->der);
        ASSERT_TRUE(strict.ok()) << strict.error().text();
        Result<ParsedCert> lenient = parseCertLenient(c->der);
        ASSERT_TRUE(lenient.ok()) << lenient.error().text();

        for (const ParsedCert* p : {&*strict, &*lenient}) {
            EXPECT_EQ(p->raw, c->der);
            // Compared as raw bytes, since chains are matched on the encoded name and not on its
            // text.
            EXPECT_EQ(p->rawIssuer, parseCert(pki().root.der)->rawSubject);
            EXPECT_EQ(p->serial.bytes(), strict->serial.bytes());
            EXPECT_FALSE(p->serial.negative());
            EXPECT_EQ(p->issuer.text, "CN=AC Raiz de Teste,O=Teste,C=BR");
            EXPECT_EQ(p->notAfter - p->notBefore, strict->notAfter - strict->notBefore);
        }
        EXPECT_EQ(lenient->rawTBS, strict->rawTBS);
        EXPECT_EQ(lenient->rawSubject, strict->rawSubject);
        EXPECT_EQ(lenient->rawSPKI, strict->rawSPKI);
        EXPECT_EQ(lenient->subject.text, strict->subject.text);
        EXPECT_EQ(lenient->notBefore, strict->notBefore);
        EXPECT_EQ(lenient->notAfter, strict->notAfter);
        EXPECT_EQ(lenient->key.kind, strict->key.kind);
        EXPECT_EQ(lenient->key.rsaBits, strict->key.rsaBits);
    }
    Result<ParsedCert> rsa = parseCert(pki().rsa.der);
    EXPECT_EQ(rsa->key.kind, crypto::KeyKind::RSA);
    EXPECT_EQ(rsa->key.rsaBits, 2048);
    EXPECT_EQ(rsa->subject.commonName, "FULANO DE TAL:12345678901");
    EXPECT_EQ(rsa->subject.organization, std::vector<std::string>{"ICP-Brasil"});
    EXPECT_EQ(rsa->subject.organizationalUnit, std::vector<std::string>{"Pessoa Física A3"});
    // The subject was given as C, O, OU, CN, and the text form lists it from CN to C.
    EXPECT_EQ(rsa->subject.text, "CN=FULANO DE TAL:12345678901,OU=Pessoa Física A3,O=ICP-Brasil,C=BR");
    EXPECT_EQ(parseCert(pki().ec.der)->key.kind, crypto::KeyKind::ECDSA);
}

TEST(ParseCert, ValidityInstants) {
    // X.509 writes dates through 2049 as UTCTime, with a two-digit year, and later ones as
    // GeneralizedTime. This pair makes both parsers read one of each, and the year 00 must become
    // 2000, not 1900.
    CertOptions o;
    o.notBefore = testpki::fromUnix(946684800);   // 2000-01-01, UTCTime
    o.notAfter = testpki::fromUnix(2556143999);   // 2050-12-31 23:59:59, GeneralizedTime
    o.keyType = KeyType::EC;
    const Cert c = testpki::issue(pki().root, o);
    for (auto parse : {&parseCert, &parseCertLenient}) {
        Result<ParsedCert> p = parse(c.der);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p->notBefore.time_since_epoch().count(), 946684800);
        EXPECT_EQ(p->notAfter.time_since_epoch().count(), 2556143999);
    }
}

// Certificates that OpenSSL refuses but whose outer structure is sound.
TEST(ParseCert, FallsBackToLenientWhenStrictRefuses) {
    // Serials are the content bytes of a signed big-endian INTEGER: ff is -1 and 80 is -128, while
    // 0080 is 128 because the leading zero keeps the sign bit clear. The third case has a good
    // serial, so only its extension causes the refusal.
    const struct {
        const char* name;
        std::string serial;
        std::vector<testpki::Extension> extensions;
        std::int64_t wantSerial;
    } cases[] = {
        {"negative serial", std::string("\xff", 1), {}, -1},
        {"negative wide serial", unhex("80"), {}, -128},
        // keyUsage must be a BIT STRING; a NULL in its place does not decode.
        {"malformed extension", unhex("0080"), {{"2.5.29.15", unhex("0500"), true}}, 128},
    };
    for (const auto& c : cases) {
        CertOptions o;
        o.subject = {{"CN", "Titular Leniente"}, {"O", "Empresa"}};
        o.keyType = KeyType::EC;
        o.serial = c.serial;
        o.extensions = c.extensions;
        const Cert cert = testpki::issue(pki().root, o);

        // Without this check the test could pass through the strict parser and prove nothing about
        // the fallback.
        Result<crypto::X509Fields> strict = crypto::parseX509(cert.der);
        ASSERT_FALSE(strict.ok()) << c.name;

        Result<ParsedCert> p = parseCert(cert.der);
        ASSERT_TRUE(p.ok()) << c.name << ": " << p.error().text();
        EXPECT_EQ(p->serial.toInt64(), c.wantSerial) << c.name;
        EXPECT_EQ(p->raw, cert.der);
        EXPECT_EQ(p->subject.text, "CN=Titular Leniente,O=Empresa") << c.name;
        EXPECT_EQ(p->subject.commonName, "Titular Leniente");
        EXPECT_EQ(p->issuer.commonName, "AC Raiz de Teste");
        EXPECT_EQ(p->key.kind, crypto::KeyKind::ECDSA);
    }
}

TEST(ParseCert, BothFailingReportsTheStrictFailure) {
    // An empty input, an empty SET where a SEQUENCE is due, and plain text.
    for (const std::string& bad : {std::string(), std::string("\x31\x00", 2), std::string("lixo")}) {
        Result<ParsedCert> p = parseCert(bad);
        ASSERT_FALSE(p.ok());
        // rfind at position 0 tests for a prefix, since further detail may follow the fixed part
        // of the strict message.
        EXPECT_EQ(p.error().text().rfind("certificado X.509 inválido", 0), 0u) << p.error().text();
        EXPECT_EQ(parseCertLenient(bad).error().text(), "certificado inválido");
    }
}

// Hand-built certificates for the lenient parser, from the elements of a
// real one, so each element can be replaced or left out.
struct Elements {
    // The version counts from zero, so 2 means v3. It sits in its own context tag, which is how a
    // parser can tell that it was left out.
    std::string version = cms::tlv(0xA0, {cms::integer(2)});
    std::string serial = cms::integer(4242);
    std::string sigAlg = cms::seq({cms::mustOID("1.2.840.113549.1.1.11"), std::string("\x05\x00", 2)});
    std::string issuer, validity, subject, spki;
    std::string trailer;  // further TBS elements (extensions and the like)

    // The validity holds one UTCTime and one GeneralizedTime, from the start of 2025 to the last
    // second of 2099, so the lenient parser meets both kinds in one certificate.
    Elements() {
        const ParsedCert c = *parseCert(pki().rsa.der);
        issuer = c.rawIssuer;
        subject = c.rawSubject;
        spki = c.rawSPKI;
        validity = cms::seq({cms::tlv(0x17, {"250101000000Z"}), cms::tlv(0x18, {"20991231235959Z"})});
    }
    // An empty string adds no bytes, so clearing a member removes that element and the next one
    // moves into its place. Lengths are computed on each call and always fit the current members.
    std::string tbs() const {
        return cms::tlv(0x30, std::vector<std::string>{version, serial, sigAlg, issuer, validity, subject, spki, trailer});
    }
    // The signature is two made-up bytes after the count of unused bits. That is enough here,
    // because the lenient parser does not verify it.
    std::string cert() const {
        return cms::seq({tbs(), sigAlg, cms::tlv(0x03, {std::string("\x00\x01\x02", 3)})});
    }
};

TEST(ParseCertLenient, ElementFailures) {
    // Elements are read in order and the first problem names the error. To make one missing, the
    // later ones are cleared too: without the issuer alone, the validity, also a SEQUENCE, would
    // be taken for it. An absent serial or signature algorithm gives the plain truncation error,
    // while from the issuer on each element has its own text.
    const struct {
        const char* name;
        std::function<void(Elements&)> change;
        const char* error;
    } cases[] = {
        {"serial not INTEGER", [](Elements& e) { e.serial = cms::octets("1"); }, "número de série ausente"},
        {"nothing after version", [](Elements& e) { e.serial = e.sigAlg = e.issuer = e.validity = e.subject = e.spki = ""; },
         "DER truncado"},
        {"no signature algorithm", [](Elements& e) { e.sigAlg = e.issuer = e.validity = e.subject = e.spki = ""; },
         "DER truncado"},
        {"issuer not SEQUENCE", [](Elements& e) { e.issuer = cms::tlv(0x31, {}); }, "emissor ausente"},
        {"issuer missing", [](Elements& e) { e.issuer = e.validity = e.subject = e.spki = ""; }, "emissor ausente"},
        {"validity missing", [](Elements& e) { e.validity = e.subject = e.spki = ""; }, "validade ausente"},
        {"validity not SEQUENCE", [](Elements& e) { e.validity = cms::octets("x"); }, "validade ausente"},
        {"one time only", [](Elements& e) { e.validity = cms::seq({cms::tlv(0x17, {"250101000000Z"})}); },
         "validade inválida"},
        {"bad time", [](Elements& e) { e.validity = cms::seq({cms::tlv(0x17, {"25010100000XZ"}), cms::tlv(0x17, {"250101000000Z"})}); },
         "validade inválida"},
        {"time of wrong type", [](Elements& e) { e.validity = cms::seq({cms::integer(1), cms::tlv(0x17, {"250101000000Z"})}); },
         "validade inválida"},
        {"subject missing", [](Elements& e) { e.subject = e.spki = ""; }, "titular ausente"},
        {"key info missing", [](Elements& e) { e.spki = ""; }, "chave pública ausente"},
        {"key info not SEQUENCE", [](Elements& e) { e.spki = cms::integer(5); }, "chave pública ausente"},
    };
    for (const auto& c : cases) {
        // A fresh set for each case, so that one change does not carry over into the next.
        Elements e;
        c.change(e);
        Result<ParsedCert> p = parseCertLenient(e.cert());
        ASSERT_FALSE(p.ok()) << c.name;
        EXPECT_EQ(p.error().text(), c.error) << c.name;
    }

    // Outer or TBS element missing or of the wrong kind.
    Elements e;
    // In turn: a SET as the outer element, a SET in place of the TBS, nothing inside, and a last
    // byte cut off so that the outer length runs past the end. All end in the same general error.
    for (const std::string& bad : {cms::tlv(0x31, {e.tbs()}), cms::seq({cms::tlv(0x31, {e.serial})}), cms::seq({}),
                                   e.cert().substr(0, e.cert().size() - 1)}) {
        EXPECT_EQ(parseCertLenient(bad).error().text(), "certificado inválido");
    }
}

TEST(ParseCertLenient, AcceptsWhatOnlyTagsAllow) {
    {  // no version (v1), trailing bytes after the certificate, extensions not read
        Elements e;
        e.version = "";
        // The content is not a valid extension list, so success shows that the parser stops after
        // the key info.
        e.trailer = cms::tlv(0xA3, {"\x01\x02\x03"});
        const std::string cert = e.cert();
        Result<ParsedCert> p = parseCertLenient(cert + "resto");
        ASSERT_TRUE(p.ok()) << p.error().text();
        // raw must end where the outer element ends. With "resto" included, the thumbprint of the
        // same certificate would change.
        EXPECT_EQ(p->raw, cert);
        EXPECT_EQ(p->serial.toInt64(), 4242);
        EXPECT_EQ(p->notBefore.time_since_epoch().count(), 1735689600);
        EXPECT_EQ(p->notAfter.time_since_epoch().count(), 4102444799);
        EXPECT_EQ(p->key.kind, crypto::KeyKind::RSA);
        // The strict parser refuses the trailing bytes; parseCert still succeeds.
        EXPECT_TRUE(parseCert(cert + "resto").ok());
    }
    {  // serial contents: empty, 0xFF, 0x00 0x80
        // Longer forms than needed are accepted: ffff is still -1 and 000001 is 1. Empty content,
        // which DER forbids, reads as 0.
        for (const auto& [content, value] : std::vector<std::pair<std::string, std::int64_t>>{
                 {"", 0}, {"ff", -1}, {"0080", 128}, {"ffff", -1}, {"000001", 1}}) {
            Elements e;
            e.serial = cms::tlv(0x02, {unhex(content)});
            Result<ParsedCert> p = parseCertLenient(e.cert());
            ASSERT_TRUE(p.ok()) << content;
            EXPECT_EQ(p->serial.toInt64(), value) << content;
        }
    }
    {  // a key info that does not parse leaves the key absent
        Elements e;
        // The algorithm is unknown, but the element is still a SEQUENCE, which is all the lenient
        // parser demands. Callers must therefore check for KeyKind::None before using the key.
        e.spki = cms::seq({cms::seq({cms::mustOID("1.2.3.4")}), cms::tlv(0x03, {std::string("\x00\x01", 2)})});
        Result<ParsedCert> p = parseCertLenient(e.cert());
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p->key.kind, crypto::KeyKind::None);
        EXPECT_EQ(p->rawSPKI, e.spki);
    }
    {  // an issuer that does not decode as a name keeps its bytes and an empty name
        Elements e;
        // A name is a SEQUENCE of SETs, so an INTEGER inside cannot decode, yet the outer tag is
        // right and parsing goes on to the subject.
        e.issuer = cms::seq({cms::integer(1)});
        // The third element after the two times is ignored.
        e.validity = cms::seq({cms::tlv(0x17, {"250101000000Z"}), cms::tlv(0x17, {"260101000000Z"}), cms::integer(9)});
        Result<ParsedCert> p = parseCertLenient(e.cert());
        ASSERT_TRUE(p.ok()) << p.error().text();
        EXPECT_EQ(p->rawIssuer, e.issuer);
        EXPECT_EQ(p->issuer.text, "");
        EXPECT_TRUE(p->issuer.attributes.empty());
        EXPECT_EQ(p->subject.commonName, "FULANO DE TAL:12345678901");
    }
}

crypto::NameAttribute text(const char* oid, const std::string& value) {
    crypto::NameAttribute a;
    a.oid = oid;
    a.value = value;
    a.isText = true;
    a.valueDER = cms::tlv(0x0C, {value});
    return a;
}

TEST(Names, TextFormOrderAndEscapes) {
    const struct {
        const char* name;
        std::vector<crypto::NameAttribute> attrs;
        const char* want;
    } cases[] = {
        {"fixed order, others reversed at the end",
         {text("2.5.4.6", "BR"), text("2.5.4.8", "SP"), text("2.5.4.7", "São Paulo"), text("2.5.4.9", "Rua A, 1"),
          text("2.5.4.17", "01000-000"), text("1.2.840.113549.1.9.1", "a@b"), text("2.5.4.10", "ICP-Brasil"),
          text("2.5.4.11", "u1"), text("2.5.4.12", "T"), text("2.5.4.11", "u2"), text("2.5.4.3", "Nome"),
          text("2.5.4.5", "123")},
         "SERIALNUMBER=123,CN=Nome,OU=u1+OU=u2,O=ICP-Brasil,POSTALCODE=01000-000,STREET=Rua A\\, 1,L=São Paulo,"
         "ST=SP,C=BR,2.5.4.12=#0c0154,1.2.840.113549.1.9.1=#0c03614062"},
        {"escapes", {text("2.5.4.3", "a,b+c\"d\\e<f>g;h")}, "CN=a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h"},
        {"number sign and spaces at the ends", {text("2.5.4.10", "#x y#"), text("2.5.4.10", " z ")},
         "O=\\#x y#+O=\\ z\\ "},
        {"single space", {text("2.5.4.10", " ")}, "O=\\ "},
        {"last common name wins", {text("2.5.4.3", "primeiro"), text("2.5.4.3", "segundo")}, "CN=segundo"},
        {"empty common name left out", {text("2.5.4.3", ""), text("2.5.4.10", "")}, "O="},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) {
        const Name n = nameFromAttributes(c.attrs);
        EXPECT_EQ(n.text, c.want) << c.name;
        // The attribute list keeps all entries, even those the text form leaves out, such as an
        // earlier common name.
        EXPECT_EQ(n.attributes.size(), c.attrs.size()) << c.name;
    }

    // A common name whose value is an INTEGER is not text, so it must reach neither commonName nor
    // the text form.
    crypto::NameAttribute notText = text("2.5.4.3", "");
    notText.isText = false;
    notText.valueDER = cms::integer(7);
    const Name n = nameFromAttributes({text("2.5.4.10", "Org"), notText});
    EXPECT_EQ(n.text, "O=Org");
    EXPECT_EQ(n.commonName, "");
    EXPECT_EQ(n.organization, std::vector<std::string>{"Org"});
}

TEST(Names, FromRealCertificateWithMultiValuedRDN) {
    CertOptions o;
    // "+OU" puts the second unit into the same RDN as the first. In the expected text, 16 is the
    // IA5String tag and 15 the length, 21 bytes for the address.
    o.subject = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "AC Teste"}, {"+OU", "Presencial"},
                 {"emailAddress", "fulano@exemplo.com.br"}, {"CN", "Fulano"}};
    o.keyType = KeyType::EC;
    const Cert c = testpki::issue(pki().root, o);
    for (auto parse : {&parseCert, &parseCertLenient}) {
        Result<ParsedCert> p = parse(c.der);
        ASSERT_TRUE(p.ok());
        // emailAddress is an IA5String.
        EXPECT_EQ(p->subject.text,
                  "CN=Fulano,OU=AC Teste+OU=Presencial,O=ICP-Brasil,C=BR,"
                  "1.2.840.113549.1.9.1=#161566756c616e6f406578656d706c6f2e636f6d2e6272");
        EXPECT_EQ(p->subject.organizationalUnit, (std::vector<std::string>{"AC Teste", "Presencial"}));
    }
}

TEST(Thumbprint, MatchesOpenSSLAndNormalisedInput) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // OpenSSL hashes its own certificate object here, giving a value independent of thumbprint,
    // which starts from the DER bytes.
    ASSERT_EQ(X509_digest(pki().rsa.x509.get(), EVP_sha1(), md, &len), 1);
    std::string want;
    for (unsigned i = 0; i < len; ++i) want += strprintf("%02X", md[i]);
    const std::string tp = thumbprint(pki().rsa.der);
    EXPECT_EQ(tp, want);
    // SHA-1 has 20 bytes, two digits each.
    ASSERT_EQ(tp.size(), 40u);

    std::string lowerSpaced;
    for (std::size_t i = 0; i < tp.size(); ++i) {
        lowerSpaced += static_cast<char>(std::tolower(static_cast<unsigned char>(tp[i])));
        // Adds a separator after each byte, a space and a colon in turn, as in "ab cd:ef 01:".
        if (i % 2 == 1) lowerSpaced += i % 4 == 1 ? " " : ":";
    }
    // Only ASCII hexadecimal digits are kept, in upper case; the rest is skipped, including
    // characters of several bytes. The length is not checked, so a short or empty result is
    // possible and callers have to expect it.
    const struct {
        std::string in;
        std::string want;
    } cases[] = {
        {lowerSpaced, tp},
        {"\u200e" + tp.substr(0, 10) + "-é-" + tp.substr(10) + "\u00a0", tp},
        {"", ""},
        {" :- \t", ""},
        {"ghijklmnopqrstuvwxyz", ""},
        {"ab:cd ef-01\u200b23", "ABCDEF0123"},
        {"\uff41\uff42", ""},  // full-width letters are not hexadecimal digits
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeThumbprint(c.in), c.want) << c.in;
}

TEST(IsICPBrasil, OrganisationsAndUnitsOfSubjectAndIssuer) {
    // The mark is searched inside the organisation and unit values without regard to case, in
    // subject and issuer alike. The hyphen is required, and the common name does not count.
    const struct {
        const char* name;
        std::vector<std::string> subjectO, subjectOU, issuerO, issuerOU;
        std::string subjectCN;
        bool want;
    } cases[] = {
        {"subject O", {"ICP-Brasil"}, {}, {}, {}, "", true},
        {"issuer O", {}, {}, {"Empresa", "icp-brasil"}, {}, "", true},
        {"subject OU", {}, {"Certificado digital ICP-BRASIL A3"}, {}, {}, "", true},
        {"issuer OU mixed case", {}, {}, {}, {"Autoridade Certificadora Raiz Brasileira v5 - IcP-BrAsIl"}, "", true},
        {"common name only", {}, {}, {}, {}, "ICP-Brasil", false},
        {"spelled differently", {"ICP Brasil"}, {"ICPBrasil"}, {}, {}, "", false},
        {"nothing", {}, {}, {}, {}, "", false},
    };
    for (const auto& c : cases) {
        ParsedCert p;
        p.subject.organization = c.subjectO;
        p.subject.organizationalUnit = c.subjectOU;
        p.issuer.organization = c.issuerO;
        p.issuer.organizationalUnit = c.issuerOU;
        p.subject.commonName = c.subjectCN;
        EXPECT_EQ(isICPBrasil(p), c.want) << c.name;
    }
    // The leaf qualifies through its own O=ICP-Brasil although a test root issued it: this looks
    // at names only and says nothing about the chain.
    EXPECT_TRUE(isICPBrasil(*parseCert(pki().rsa.der)));
    EXPECT_FALSE(isICPBrasil(*parseCert(pki().root.der)));
}

}  // namespace
}  // namespace tavrin
