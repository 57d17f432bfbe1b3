/*
 * Signs content with SignDetached and checks the CMS that comes back: the openssl tool verifies it
 * against a test root, the OpenSSL API decodes it, and some tests search its raw bytes.
 * Certificates come from a small PKI built once and shared, and go through the strict parser into
 * the record the builder reads. KeySigner makes real signatures where openssl must accept the
 * result; FakeSigner returns filler or a chosen error where only structure, failures or sizes
 * matter. EstimateSize is held as an upper bound on the real output, since room for the signature
 * is reserved by that figure.
 */
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <optional>
#include <set>

#include "cms/cms.h"
#include "platform/crypto.h"
#include "support/pki.h"

namespace tavrin::cms {
namespace {

using namespace std::chrono;
using testpki::Cert;
using testpki::CertOptions;
using testpki::KeyType;

// The record the CMS builder reads, filled from the strict parser.
ParsedCert parsed(const Cert& c) {
    Result<crypto::X509Fields> f = crypto::parseX509(c.der);
    // A fixture the parser refuses stops the test here with the parser's own message, instead of
    // failing later as a wrong signature.
    if (!f) throw std::runtime_error(f.error().text());
    ParsedCert p;
    p.raw = f->der;
    p.rawTBS = f->tbs;
    // A DER serial is signed: content ff 7f is -129, not 65407. Reading it as a magnitude would
    // make the signature name a different certificate.
    p.serial = BigInt::fromTwosComplement(f->serial);
    p.rawIssuer = f->issuer;
    p.rawSubject = f->subject;
    p.rawSPKI = f->spki;
    p.key = f->key;
    p.notBefore = sys_seconds(seconds(f->notBefore));
    p.notAfter = sys_seconds(seconds(f->notAfter));
    return p;
}

// Signs with an OpenSSL key in memory. For EC keys it can go through the raw
// r||s form, as tokens return it.
class KeySigner : public Signer {
public:
    // The certificate is parsed on construction, so a bad one throws before any signing. The chain
    // is kept as given, with no check that it leaves out the signing certificate; one test depends
    // on that.
    KeySigner(const Cert& cert, std::vector<ParsedCert> chain, bool ecRaw = false)
        : key_(cert.key), cert_(parsed(cert)), chain_(std::move(chain)), ecRaw_(ecRaw) {}

    const ParsedCert* Certificate() const override { return &cert_; }
    const std::vector<ParsedCert>& Chain() const override { return chain_; }

    // Signs a digest that is already computed: EVP_PKEY_sign does not hash its input again. Each
    // OpenSSL step runs only if the ones before it succeeded, so a failure falls through to the
    // single cleanup and return below.
    Result<std::string> SignSHA256(const crypto::Sha256Digest& digest) override {
        ++calls;
        lastDigest = digest;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_.get(), nullptr);
        size_t len = 0;
        std::string sig;
        bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1;
        // With PKCS #1 v1.5 padding, naming SHA-256 makes OpenSSL wrap the 32 bytes in a
        // DigestInfo. Without it the bare digest would be padded and a CMS verifier would refuse
        // the signature. EC keys need neither setting.
        if (ok && key_.type() == KeyType::RSA) {
            ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1;
        }
        // A null output buffer asks only for the largest possible size; nothing is signed yet.
        ok = ok && EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size()) == 1;
        if (ok) {
            sig.resize(len);
            ok = EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, digest.data(),
                               digest.size()) == 1;
            // The second call sets len to the bytes really written. A DER ECDSA signature is often
            // shorter than the maximum, and leftover zero bytes would end up inside the signature
            // value.
            sig.resize(len);
        }
        // Freed before the error return so that both outcomes release it; a null context is
        // accepted.
        EVP_PKEY_CTX_free(ctx);
        if (!ok) return Error("falha de assinatura no teste");
        // Takes the signature apart and has ECDSARawToDER build it again, so the converter under
        // test must produce DER that openssl verifies.
        if (key_.type() == KeyType::EC && ecRaw_) return ECDSARawToDER(toRaw(sig));
        return sig;
    }

    // Counts the requests for a signature, failed ones included, since it goes up before any work
    // is done.
    int calls = 0;
    crypto::Sha256Digest lastDigest{};

private:
    // r||s, 32 bytes each, from a DER Ecdsa-Sig-Value.
    static std::string toRaw(const std::string& der) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        // d2i moves the pointer it is given past what it read, which is why a local p is passed
        // and not the string's own data pointer.
        ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
        std::string raw(64, '\0');
        // Pads on the left to a fixed 32 bytes: an r of 31 significant bytes gets one zero in
        // front. Without the padding the halves would not meet at byte 32, where the converter
        // splits them. The width fits a 256-bit curve.
        BN_bn2binpad(ECDSA_SIG_get0_r(s), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(s), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        ECDSA_SIG_free(s);
        return raw;
    }

    testpki::Key key_;
    ParsedCert cert_;
    std::vector<ParsedCert> chain_;
    bool ecRaw_;
};

// A signer built from a record, for the failure paths and the estimate.
class FakeSigner : public Signer {
public:
    // Left empty, it makes Certificate() return null, which is how the missing certificate case is
    // produced.
    std::optional<ParsedCert> cert;
    std::vector<ParsedCert> chain;
    // When set, it is returned in place of a signature, as a refusal by the signer would be.
    std::optional<Error> failure;

    const ParsedCert* Certificate() const override { return cert ? &*cert : nullptr; }
    const std::vector<ParsedCert>& Chain() const override { return chain; }
    Result<std::string> SignSHA256(const crypto::Sha256Digest&) override {
        if (failure) return *failure;
        // Filler as long as a 2048-bit RSA signature. It verifies under no key, so tests using
        // this signer look only at the structure or the error.
        return std::string(256, '\x01');
    }
};

// Root, then intermediate, then one RSA and one EC leaf. The root's initializer runs before the
// constructor body, so it is ready to issue the intermediate, which must in turn exist before the
// leaves.
struct Pki {
    Cert root = testpki::makeRootCA();
    Cert intermediate;
    Cert rsaLeaf, ecLeaf;
    Pki() {
        CertOptions ca;
        ca.subject = {{"C", "BR"}, {"O", "Teste"}, {"CN", "AC Intermediária de Teste"}};
        ca.ca = true;
        intermediate = testpki::issue(root, ca);
        CertOptions leaf;
        leaf.subject = {{"C", "BR"}, {"O", "Teste"}, {"CN", "FULANO DE TAL:12345678901"}};
        rsaLeaf = testpki::issue(intermediate, leaf);
        // Only the key type changes, so both leaves carry the same subject and issuer.
        leaf.keyType = KeyType::EC;
        ecLeaf = testpki::issue(intermediate, leaf);
    }
};

// Built on first use and shared by the tests, which saves generating keys for each one. It is
// const: a test that needs a different record alters its own parsed copy.
const Pki& pki() {
    static const Pki p;
    return p;
}

// Owns the decoded structure and is null when the bytes do not parse. Pointers from the get0 calls
// belong to it and must not outlive it.
std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> decode(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return {d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free};
}

// The parameter type of an algorithm identifier: V_ASN1_NULL or V_ASN1_UNDEF.
int paramType(const X509_ALGOR* alg) {
    // The parameters may be an explicit NULL or missing altogether. The two encode differently, so
    // the tests tell them apart through this type.
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, alg);
    return type;
}

// One kind of key and signature form; name becomes the suffix of the generated test's name, so it
// must be unique and alphanumeric.
struct Case {
    const char* name;
    KeyType type;
    bool ecRaw;
};

class SignDetachedVerifies : public testing::TestWithParam<Case> {};

TEST_P(SignDetachedVerifies, ByOpenSSLWithChainAndEstimate) {
    const Case& c = GetParam();
    const Cert& leaf = c.type == KeyType::RSA ? pki().rsaLeaf : pki().ecLeaf;
    // The chain holds the signing certificate too: it must be written once.
    KeySigner signer(leaf, {parsed(leaf), parsed(pki().intermediate)}, c.ecRaw);

    // Two parts, as the bytes before and after the place of a signature. The signature must cover
    // them joined, with nothing in between.
    const std::string head = "%PDF-1.7\n... antes da assinatura ...", tail = " depois <<>>\n%%EOF\n";
    const std::string_view parts[] = {head, tail};
    Result<std::string> der = SignDetached(parts, signer, system_clock::now());
    ASSERT_TRUE(der.ok()) << der.error().text();
    EXPECT_EQ(signer.calls, 1);
    // The signature has to fit the room set aside for it, so a larger estimate is fine and a
    // smaller one is not.
    EXPECT_GE(EstimateSize(signer), der->size());

    testpki::ToolResult verify = testpki::opensslVerifyDetached(*der, head + tail, {pki().root});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    // Changed content must not verify.
    testpki::ToolResult tampered = testpki::opensslVerifyDetached(*der, head + "x" + tail, {pki().root});
    EXPECT_NE(tampered.exitCode, 0) << tampered.output;

    auto cms = decode(*der);
    ASSERT_TRUE(cms);
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_signed);
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_eContentType(cms.get())), NID_pkcs7_data);
    // The content type is stated but the content itself is absent, so a verifier has to be given
    // the bytes separately.
    EXPECT_EQ(CMS_is_detached(cms.get()), 1);

    // A get1 call hands over references of its own, so the stack and its certificates are freed
    // here, unlike the get0 results around it.
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    ASSERT_EQ(sk_X509_num(certs), 2);
    sk_X509_pop_free(certs, X509_free);

    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    ASSERT_EQ(sk_CMS_SignerInfo_num(infos), 1);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
    X509_ALGOR *digestAlg = nullptr, *sigAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, &sigAlg);
    const ASN1_OBJECT* sigOid = nullptr;
    X509_ALGOR_get0(&sigOid, nullptr, nullptr, sigAlg);
    // SHA-256 is written with an explicit NULL parameter here. Below, RSA also has the NULL, while
    // ECDSA with SHA-256 must leave the parameters out.
    EXPECT_EQ(paramType(digestAlg), V_ASN1_NULL);
    if (c.type == KeyType::RSA) {
        EXPECT_EQ(OBJ_obj2nid(sigOid), NID_rsaEncryption);
        EXPECT_EQ(paramType(sigAlg), V_ASN1_NULL);
    } else {
        EXPECT_EQ(OBJ_obj2nid(sigOid), NID_ecdsa_with_SHA256);
        EXPECT_EQ(paramType(sigAlg), V_ASN1_UNDEF);
    }

    // The four signed attributes, in SET OF order; no unsigned ones.
    const int want[] = {NID_pkcs9_contentType, NID_pkcs9_signingTime, NID_pkcs9_messageDigest,
                        NID_id_smime_aa_signingCertificateV2};
    ASSERT_EQ(CMS_signed_get_attr_count(si), 4);
    for (int i = 0; i < 4; ++i) {
        // DER sorts a SET OF by encoded bytes. All four start with 30, so the length decides:
        // contentType is 30 18, signingTime as UTCTime 30 1c, messageDigest 30 2f, and the
        // certificate attribute is longer still.
        EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, i))), want[i]) << i;
    }
    // OpenSSL reports -1 when the unsigned attributes are absent altogether; 0 would mean a set
    // that is present but empty.
    EXPECT_EQ(CMS_unsigned_get_attr_count(si), -1);
}

INSTANTIATE_TEST_SUITE_P(Keys, SignDetachedVerifies,
                         testing::Values(Case{"RSA", KeyType::RSA, false}, Case{"ECDSA", KeyType::EC, false},
                                         Case{"ECDSARaw", KeyType::EC, true}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Each profile's signed attributes: exactly its set, in DER order (each
// encoding above the one before), with the signature algorithm it names;
// openssl verifies every one.
TEST(SignDetached, ProfilesWriteTheirAttributesInDEROrder) {
    // Turns the dotted identifier into a NID, so the policy attribute is compared in the same way
    // as the others.
    const int policyNid = OBJ_txt2nid("1.2.840.113549.1.9.16.2.15");
    const struct {
        SignatureProfile profile;
        KeyType type;
        // A set, because order is checked apart from membership, on the encodings themselves.
        std::set<int> attributes;
        int signatureNid;
    } cases[] = {
        {SignatureProfile::Default, KeyType::RSA,
         {NID_pkcs9_contentType, NID_pkcs9_signingTime, NID_pkcs9_messageDigest, NID_id_smime_aa_signingCertificateV2},
         NID_rsaEncryption},
        {SignatureProfile::PadesB, KeyType::RSA,
         {NID_pkcs9_contentType, NID_pkcs9_messageDigest, NID_id_smime_aa_signingCertificateV2}, NID_rsaEncryption},
        {SignatureProfile::PadesB, KeyType::EC,
         {NID_pkcs9_contentType, NID_pkcs9_messageDigest, NID_id_smime_aa_signingCertificateV2},
         NID_ecdsa_with_SHA256},
        {SignatureProfile::IcpAdRb, KeyType::RSA,
         {NID_pkcs9_contentType, NID_pkcs9_messageDigest, NID_id_smime_aa_signingCertificateV2, policyNid},
         NID_sha256WithRSAEncryption},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.profile));
        const Cert& leaf = c.type == KeyType::RSA ? pki().rsaLeaf : pki().ecLeaf;
        KeySigner signer(leaf, {parsed(pki().intermediate)});
        const std::string content = "%PDF-1.7\n... conteúdo ...\n";
        const std::string_view parts[] = {content};
        Result<std::string> der = SignDetached(parts, signer, system_clock::now(), c.profile);
        ASSERT_TRUE(der.ok()) << der.error().text();
        EXPECT_GE(EstimateSize(signer, c.profile), der->size());
        testpki::ToolResult verify = testpki::opensslVerifyDetached(*der, content, {pki().root});
        EXPECT_EQ(verify.exitCode, 0) << verify.output;

        auto cms = decode(*der);
        ASSERT_TRUE(cms);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
        std::set<int> seen;
        // Empty sorts below any encoding, so the first attribute passes. The strict comparison in
        // the loop also refuses two identical attributes.
        std::string previous;
        for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
            X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, i);
            seen.insert(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attr)));
            unsigned char* out = nullptr;
            // With a null out, i2d allocates the buffer itself, so it is copied into a string and
            // then released with OPENSSL_free.
            const int len = i2d_X509_ATTRIBUTE(attr, &out);
            const std::string encoding(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
            OPENSSL_free(out);
            EXPECT_LT(previous, encoding) << i;  // std::string compares bytes as unsigned
            previous = encoding;
        }
        EXPECT_EQ(seen, c.attributes);
        X509_ALGOR* sigAlg = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &sigAlg);
        const ASN1_OBJECT* sigOid = nullptr;
        X509_ALGOR_get0(&sigOid, nullptr, nullptr, sigAlg);
        EXPECT_EQ(OBJ_obj2nid(sigOid), c.signatureNid);
    }
}

// Covers no parts at all, a single one, an empty one in the middle and a large one followed by a
// single byte. However the content is cut, the digest must be that of the joined bytes; no parts
// must verify as empty content.
TEST(SignDetached, MessageDigestCoversPartsJoinedWhateverTheirNumber) {
    const std::vector<std::vector<std::string>> partLists = {
        {}, {"um único intervalo"}, {"primeiro", "", "terceiro"}, {std::string(100000, 'a'), "b"}};
    for (const auto& list : partLists) {
        KeySigner signer(pki().rsaLeaf, {parsed(pki().intermediate)});
        // These views point into the strings of partLists, which outlive the call.
        std::vector<std::string_view> parts(list.begin(), list.end());
        std::string joined;
        for (const auto& p : list) joined += p;
        Result<std::string> der = SignDetached(parts, signer, system_clock::now());
        ASSERT_TRUE(der.ok());
        testpki::ToolResult verify = testpki::opensslVerifyDetached(*der, joined, {pki().root});
        EXPECT_EQ(verify.exitCode, 0) << list.size() << " parts: " << verify.output;
    }
}

TEST(SignDetached, CertificatesWithoutChain) {
    KeySigner signer(pki().rsaLeaf, {});
    Result<std::string> der = SignDetached({}, signer, system_clock::now());
    ASSERT_TRUE(der.ok());
    auto cms = decode(*der);
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    ASSERT_EQ(sk_X509_num(certs), 1);
    unsigned char* out = nullptr;
    const int len = i2d_X509(sk_X509_value(certs, 0), &out);
    // The certificate must come out byte for byte as it was issued, since its own signature covers
    // those bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len)), pki().rsaLeaf.der);
    OPENSSL_free(out);
    sk_X509_pop_free(certs, X509_free);
}

// The fraction must be dropped, not rounded: 2049-12-31 23:59:59.9 rounded up would fall in 2050
// and change type from UTCTime to GeneralizedTime.
TEST(SignDetached, SigningTimeTruncatedAndTypedByYear) {
    const auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s) {
        return system_clock::time_point(sys_days(year{y} / month{mo} / day{d}) + hours(h) + minutes(mi) + seconds(s));
    };
    const struct {
        system_clock::time_point t;
        std::string want;
    } cases[] = {
        {at(2049, 12, 31, 23, 59, 59) + milliseconds(900), std::string("\x17\x0d" "491231235959Z")},
        {at(2050, 6, 1, 12, 0, 0), std::string("\x18\x0f" "20500601120000Z")},
    };
    for (const auto& c : cases) {
        KeySigner signer(pki().ecLeaf, {parsed(pki().intermediate)});
        Result<std::string> der = SignDetached({}, signer, c.t);
        ASSERT_TRUE(der.ok());
        // signingTime attribute: its type, then SET { time }.
        const std::string attr = std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x09\x05\x31", 12) +
                                 static_cast<char>(c.want.size()) + c.want;
        // The needle holds 12 fixed bytes: the type's OBJECT IDENTIFIER (2 + 9) and the SET tag.
        // The SET length follows, 15 for a UTCTime with its header or 17 for a GeneralizedTime.
        EXPECT_NE(der->find(attr), std::string::npos);
        testpki::ToolResult v = testpki::opensslVerifyDetached(*der, "", {pki().root});
        EXPECT_EQ(v.exitCode, 0) << v.output;
    }
}

TEST(SignDetached, SerialNumbersKeepTheirSign) {
    const struct {
        // Content bytes: 00 80 01 is 32769 and must keep its leading zero, ff 7f is -129 and must
        // keep its sign byte. want adds the INTEGER tag and length.
        std::string serial;
        std::string want;
    } cases[] = {
        {std::string("\x00\x80\x01", 3), std::string("\x02\x03\x00\x80\x01", 5)},
        {std::string("\xff\x7f", 2), std::string("\x02\x02\xff\x7f", 4)},
    };
    for (const auto& c : cases) {
        FakeSigner s;
        s.cert = parsed(pki().rsaLeaf);
        // Changes the record only; the raw certificate keeps its old serial. That is enough here
        // because nothing verifies the result.
        s.cert->serial = BigInt::fromTwosComplement(c.serial);
        Result<std::string> der = SignDetached({}, s, system_clock::now());
        ASSERT_TRUE(der.ok());
        // Issuer and serial, as sid and inside the ESS issuerSerial.
        const std::string sid = s.cert->rawIssuer + c.want;
        // Name and serial are adjacent in both places, as any wrapper comes before the name. The
        // embedded certificate cannot give a match by itself, because there the serial precedes
        // the issuer.
        const std::size_t first = der->find(sid);
        ASSERT_NE(first, std::string::npos);
        EXPECT_NE(der->find(sid, first + 1), std::string::npos);
    }
}

TEST(SignDetached, Failures) {
    FakeSigner none;
    EXPECT_EQ(SignDetached({}, none, system_clock::now()).error().text(), "certificado ausente");

    for (crypto::KeyKind kind : {crypto::KeyKind::None, crypto::KeyKind::Other}) {
        FakeSigner s;
        s.cert = parsed(pki().rsaLeaf);
        s.cert->key.kind = kind;
        EXPECT_EQ(SignDetached({}, s, system_clock::now()).error().text(),
                  "tipo de chave não suportado (apenas RSA e ECDSA)");
        // Supported must agree with SignDetached, so that a certificate refused on signing is
        // already reported as unsupported.
        EXPECT_FALSE(Supported(*s.cert));
    }

    FakeSigner noSerial;
    noSerial.cert = parsed(pki().rsaLeaf);
    // A default BigInt is absent, which is not the same as zero: it has no encoding. The expected
    // text shows that error with the context added in front.
    noSerial.cert->serial = BigInt();
    EXPECT_EQ(SignDetached({}, noSerial, system_clock::now()).error().text(),
              "número de série do certificado inválido: número inteiro ausente");

    FakeSigner refused;
    refused.cert = parsed(pki().ecLeaf);
    // The wrapped cause appears in parentheses and can still be found with is(). SignDetached must
    // pass the signer's error on without losing either.
    refused.failure = Error::wrap("A assinatura foi recusada", Error("PIN incorreto"));
    Result<std::string> r = SignDetached({}, refused, system_clock::now());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "A assinatura foi recusada (PIN incorreto)");
    EXPECT_TRUE(r.error().is("PIN incorreto"));
}

TEST(Supported, RSAAndECDSA) {
    EXPECT_TRUE(Supported(parsed(pki().rsaLeaf)));
    EXPECT_TRUE(Supported(parsed(pki().ecLeaf)));
}

// The issuer name and the serial appear twice in the signature: a long
// issuer name (several units of an organisation) and a 20-byte serial must
// still fit what was reserved.
TEST(EstimateSize, HoldsLongIssuerNamesAndSerials) {
    // At 30 units the OU values alone take 10 * 59 + 20 * 60 = 1790 bytes, or 3580 when written
    // twice, more than the fixed 2048 of the estimate. An estimate that ignored the issuer name
    // would therefore fall short.
    for (const int units : {1, 15, 30}) {
        testpki::CertOptions ca;
        ca.ca = true;
        for (int i = 0; i < units; i++) ca.subject.push_back({"OU", "Unidade " + std::to_string(i) + std::string(50, 'u')});
        const Cert issuer = testpki::makeSelfSigned(ca);
        testpki::CertOptions leafOptions;
        // The first byte has its top bit clear, so the serial is positive and its content stays at
        // 20 bytes with no zero in front.
        leafOptions.serial = std::string(1, '\x7f') + std::string(19, '\xab');
        const Cert leaf = testpki::issue(issuer, leafOptions);

        KeySigner signer(leaf, {});
        const std::string_view parts[] = {"%PDF-1.7\n", "%%EOF\n"};
        Result<std::string> der = SignDetached(parts, signer, system_clock::now());
        ASSERT_TRUE(der.ok()) << der.error().text();
        EXPECT_GE(EstimateSize(signer), der->size()) << units << " units, issuer of "
                                                      << signer.Certificate()->rawIssuer.size() << " bytes";
    }
}

// The policy's identifier on top of a 4096-bit key, a chain, a long
// issuer name and a 20-byte serial still fits what was reserved.
TEST(EstimateSize, HoldsThePolicyWithLongNamesAndA4096BitKey) {
    testpki::CertOptions ca;
    ca.ca = true;
    for (int i = 0; i < 30; i++) ca.subject.push_back({"OU", "Unidade " + std::to_string(i) + std::string(50, 'u')});
    const Cert issuer = testpki::makeSelfSigned(ca);
    testpki::CertOptions leafOptions;
    leafOptions.rsaBits = 4096;
    leafOptions.serial = std::string(1, '\x7f') + std::string(19, '\xab');
    // The subject is made as long as the issuer, which lengthens the certificate itself; the
    // estimate follows that through the raw size.
    leafOptions.subject = ca.subject;
    const Cert leaf = testpki::issue(issuer, leafOptions);
    KeySigner signer(leaf, {parsed(issuer)});
    for (SignatureProfile profile : {SignatureProfile::Default, SignatureProfile::PadesB, SignatureProfile::IcpAdRb}) {
        Result<std::string> der = SignDetached({}, signer, system_clock::now(), profile);
        ASSERT_TRUE(der.ok()) << der.error().text();
        EXPECT_GE(EstimateSize(signer, profile), der->size()) << static_cast<int>(profile);
    }
}

TEST(EstimateSize, Formula) {
    // Fills only the size and key fields. Issuer name and serial stay empty and add nothing until
    // the test sets them.
    const auto cert = [](std::size_t size, crypto::KeyKind kind, int bits) {
        ParsedCert c;
        c.raw.assign(size, 'c');
        c.key.kind = kind;
        c.key.rsaBits = bits;
        return c;
    };
    FakeSigner rsa;
    rsa.cert = cert(1500, crypto::KeyKind::RSA, 2048);
    rsa.chain = {cert(1400, crypto::KeyKind::RSA, 4096), cert(1400, crypto::KeyKind::RSA, 4096)};
    // 1500 + 2048 + 1400 + 1400 + 256: the raw certificates, the fixed part and the 2048-bit
    // signature. The 4096-bit keys in the chain do not count, as only the signing key sets the
    // signature's size.
    EXPECT_EQ(EstimateSize(rsa), 6604u);

    // A chain entry equal to the signing certificate is counted again; odd
    // modulus sizes round up.
    rsa.chain = {*rsa.cert};
    rsa.cert->key.rsaBits = 2047;
    // 2047 bits take 255.875 bytes, hence 256; rounding down would leave the signature one byte
    // short.
    EXPECT_EQ(EstimateSize(rsa), 1500u + 2048u + 1500u + 256u);

    FakeSigner ec;
    ec.cert = cert(700, crypto::KeyKind::ECDSA, 0);
    // An ECDSA key adds a flat 160 and not a size taken from the modulus, which is 0 here.
    EXPECT_EQ(EstimateSize(ec), 700u + 2048u + 160u);

    // The issuer name and the serial are counted twice.
    ec.cert->rawIssuer.assign(900, 'i');
    ec.cert->serial = BigInt::fromTwosComplement(std::string(20, '\x11'));
    EXPECT_EQ(EstimateSize(ec), 700u + 2048u + 160u + 2 * (900u + 20u));

    // AD-RB v1.3 adds its 157-byte sigPolicyId attribute; PAdES drops nothing
    // from the estimate.
    EXPECT_EQ(EstimateSize(ec, SignatureProfile::PadesB), EstimateSize(ec));
    // With the values set above, this is 4748 + 157 = 4905.
    EXPECT_EQ(EstimateSize(ec, SignatureProfile::IcpAdRb), EstimateSize(ec) + 157u);
}

}  // namespace
}  // namespace tavrin::cms
