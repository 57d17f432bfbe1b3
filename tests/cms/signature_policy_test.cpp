// The AD-RB policy table checked against the policy file ITI publishes
// (RFC 3125 / ETSI TR 102 272 SignaturePolicy): the identifier, the hash,
// the signing period, the mandated signed attributes and dictionary entries
// and the algorithm constraints are read from its DER, and a signature
// made in the AD-RB profile is held against them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "certs/certparse.h"
#include "cms/cms.h"
#include "cms/der.h"
#include "cms/signature_policy.h"
#include "cms/signature_profile.h"
#include "common/text.h"
#include "support/pki.h"

namespace tavrin::cms {
namespace {

std::string policyFile(const std::string& name = "PA_PAdES_AD_RB_v1_0.der") {
    std::ifstream in(TAVRIN_ICP_DIR "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in) throw std::runtime_error("arquivo da política ausente em " TAVRIN_ICP_DIR);
    return bytes.str();
}

// Reads the elements of one constructed element in order, each of the tag
// the caller expects.
class Members {
public:
    explicit Members(std::string_view content) : rest_(content) {}
    DerElement next(std::uint8_t tag) {
        Result<DerElement> e = derNext(rest_);
        if (!e) throw std::runtime_error(e.error().text());
        if (e->tag != tag) throw std::runtime_error("tag inesperada " + std::to_string(e->tag));
        rest_ = e->rest;
        return *e;
    }
    bool atEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// The content of an element of this tag, read from the front of bytes.
std::string_view contentOf(std::string_view bytes, std::uint8_t tag) { return Members(bytes).next(tag).content; }

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += strprintf("%02x", c);
    return out;
}

std::string hex(const crypto::Sha256Digest& d) {
    return hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// "YYYY-MM-DD" of a GeneralizedTime at midnight, "YYYYMMDD000000Z".
std::string day(std::string_view generalizedTime) {
    EXPECT_EQ(generalizedTime.substr(8), "000000Z");
    return std::string(generalizedTime.substr(0, 4)) + "-" + std::string(generalizedTime.substr(4, 2)) + "-" +
           std::string(generalizedTime.substr(6, 2));
}

// What the signer relies on, read from the policy file.
struct PolicyFacts {
    std::string hashAlgorithm;  // DER of the hash algorithm's OBJECT IDENTIFIER
    std::string storedHash;
    std::string computedHash;   // SHA-256 over signPolicyHashAlg and signPolicyInfo
    std::string policyOid;      // DER
    std::string validFrom, validUntil;
    std::vector<std::string> mandatedSignedAttributes;  // DER of each OBJECT IDENTIFIER
    std::size_t mandatedUnsignedAttributes = 0;
    int certificateInfo = -1;  // CertInfoReq: 1 signerOnly
    std::map<std::string, std::string> dictionaryEntries;  // key -> value ("" when none is given)
    std::map<std::string, int> signerAlgorithms;  // DER of the OID -> minimum key length
};

PolicyFacts readPolicy(const std::string& file) {
    PolicyFacts f;
    Members top(contentOf(file, 0x30));
    const DerElement hashAlg = top.next(0x30);
    const DerElement info = top.next(0x30);
    f.storedHash = std::string(top.next(0x04).content);
    EXPECT_TRUE(top.atEnd());
    f.hashAlgorithm = std::string(Members(hashAlg.content).next(0x06).element);
    f.computedHash = hex(crypto::sha256(std::string(hashAlg.element) + std::string(info.element)));

    Members signPolicyInfo(info.content);
    f.policyOid = std::string(signPolicyInfo.next(0x06).element);
    signPolicyInfo.next(0x18);  // dateOfIssue
    signPolicyInfo.next(0x30);  // policyIssuerName
    signPolicyInfo.next(0x0C);  // fieldOfApplication
    Members validation(signPolicyInfo.next(0x30).content);

    Members period(validation.next(0x30).content);
    f.validFrom = day(period.next(0x18).content);
    f.validUntil = day(period.next(0x18).content);

    Members commonRules(validation.next(0x30).content);
    // [0] SignerAndVerifierRules { signerRules, verifierRules }.
    Members signerAndVerifier(contentOf(commonRules.next(0xA0).content, 0x30));
    Members signerRules(signerAndVerifier.next(0x30).content);
    signerRules.next(0x01);  // externalSignedData
    Members signedAttrs(signerRules.next(0x30).content);
    while (!signedAttrs.atEnd()) f.mandatedSignedAttributes.emplace_back(signedAttrs.next(0x06).element);
    for (Members unsignedAttrs(signerRules.next(0x30).content); !unsignedAttrs.atEnd(); unsignedAttrs.next(0x06)) {
        f.mandatedUnsignedAttributes++;
    }
    f.certificateInfo = static_cast<unsigned char>(contentOf(signerRules.next(0xA1).content, 0x0A)[0]);
    // [2] signPolExtensions: the ICP-Brasil extension listing the PDF
    // signature dictionary's entries, each { key, [value] }.
    Members extensions(contentOf(signerRules.next(0xA2).content, 0x30));
    Members extension(extensions.next(0x30).content);
    EXPECT_EQ(extension.next(0x06).element, mustOID("2.16.76.1.8.1"));
    Members entries(contentOf(extension.next(0x04).content, 0x30));
    while (!entries.atEnd()) {
        Members entry(entries.next(0x30).content);
        const std::string key(entry.next(0x0C).content);
        f.dictionaryEntries[key] = entry.atEnd() ? "" : std::string(contentOf(entry.next(0x04).content, 0x0C));
    }

    // Then the trust conditions, up to [4] AlgorithmConstraintSet with its
    // [0] signerAlgorithmConstraints.
    for (std::uint8_t tag : {0xA1, 0xA2}) commonRules.next(tag);
    Members constraintSet(contentOf(commonRules.next(0xA4).content, 0x30));
    Members signerConstraints(contentOf(constraintSet.next(0xA0).content, 0x30));
    while (!signerConstraints.atEnd()) {
        Members algAndLength(signerConstraints.next(0x30).content);
        const std::string oid(algAndLength.next(0x06).element);
        int bits = 0;
        for (unsigned char c : algAndLength.next(0x02).content) bits = bits << 8 | c;
        f.signerAlgorithms[oid] = bits;
    }
    return f;
}

const PolicyFacts& facts() {
    static const PolicyFacts f = readPolicy(policyFile());
    return f;
}

// Each row the program signs under, or recognises, beside the file ITI
// publishes for it.
struct RowAndFile {
    const SignaturePolicy* row;
    const char* file;
};
constexpr RowAndFile kRowsWithFiles[] = {
    {&kIcpAdRbV1, "PA_PAdES_AD_RB_v1_0.der"},
    {&kIcpAdRbV1_3, "PA_PAdES_AD_RB_v1_3.der"},
    {&kIcpAdRtV1, "PA_PAdES_AD_RT_v1_0.der"},
    {&kIcpAdRtV1_3, "PA_PAdES_AD_RT_v1_3.der"},
};

TEST(SignaturePolicyTable, EveryRowIsItsPolicyFile) {
    const std::string ecdsaWithSHA256 = mustOID("1.2.840.10045.4.3.2");
    for (const RowAndFile& rf : kRowsWithFiles) {
        SCOPED_TRACE(rf.file);
        const SignaturePolicy& p = *rf.row;
        const std::string file = policyFile(rf.file);
        const PolicyFacts f = readPolicy(file);
        EXPECT_EQ(f.policyOid, mustOID(p.oid));
        EXPECT_EQ(f.hashAlgorithm, mustOID(p.hashOid));
        EXPECT_EQ(hex(f.storedHash), f.computedHash);
        EXPECT_EQ(hex(f.storedHash), p.hashHex);
        EXPECT_EQ(f.validFrom, p.validFrom);
        EXPECT_EQ(f.validUntil, p.validUntil);
        EXPECT_TRUE(p.uri.ends_with(std::string("/") + rf.file));
        EXPECT_EQ(f.dictionaryEntries.at("Filter"), p.filter);
        EXPECT_EQ(f.dictionaryEntries.at("SubFilter"), p.subFilter);
        // AD-RT's one mandated unsigned attribute is the signature's
        // time-stamp; AD-RB has none.
        EXPECT_EQ(f.mandatedUnsignedAttributes, p.requiresTimestamp ? 1u : 0u);
        EXPECT_EQ(f.certificateInfo, 1);
        ASSERT_EQ(f.signerAlgorithms.count(mustOID(p.signatureAlgorithm)), 1u);
        EXPECT_EQ(f.signerAlgorithms.at(mustOID(p.signatureAlgorithm)), p.minRsaBits);
        EXPECT_EQ(f.signerAlgorithms.count(ecdsaWithSHA256), p.admitsEcdsa ? 1u : 0u);
        if (p.admitsEcdsa) EXPECT_LE(f.signerAlgorithms.at(ecdsaWithSHA256), 256);
    }
    // The versions known by identifier and hash only sit in the same arcs.
    EXPECT_TRUE(kIcpAdRbV1_1.oid.starts_with(kIcpAdRbV1.oid));
    EXPECT_TRUE(kIcpAdRtV1_1.oid.starts_with(kIcpAdRtV1.oid));
    EXPECT_EQ(std::size(kKnownPolicies), 6u);
}

TEST(SignaturePolicyTable, IdentityAndHashAreThePolicyFiles) {
    const SignaturePolicy& p = kIcpAdRbV1;
    EXPECT_EQ(facts().policyOid, mustOID(p.oid));
    EXPECT_EQ(facts().hashAlgorithm, mustOID(p.hashOid));
    // The stored hash is the SHA-256 over the first two elements, not over
    // the whole file.
    EXPECT_EQ(hex(facts().storedHash), facts().computedHash);
    EXPECT_EQ(hex(facts().storedHash), p.hashHex);
    EXPECT_NE(hex(crypto::sha256(policyFile())), p.hashHex);
    EXPECT_EQ(facts().validFrom, p.validFrom);
    EXPECT_EQ(facts().validUntil, p.validUntil);
    // The policy's SPuri names its own file.
    EXPECT_TRUE(p.uri.ends_with("/PA_PAdES_AD_RB_v1_0.der"));
}

TEST(SignaturePolicyTable, DictionaryEntriesAndAlgorithmsAreThePolicyFiles) {
    const SignaturePolicy& p = kIcpAdRbV1;
    const std::map<std::string, std::string> entries = facts().dictionaryEntries;
    EXPECT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.at("Type"), "Sig");
    EXPECT_EQ(entries.at("Filter"), p.filter);
    EXPECT_EQ(entries.at("SubFilter"), p.subFilter);
    EXPECT_EQ(entries.count("Contents"), 1u);
    EXPECT_EQ(entries.count("ByteRange"), 1u);
    EXPECT_EQ(EntriesOf(SignatureProfile::IcpAdRb).filter, p.filter);
    EXPECT_EQ(EntriesOf(SignatureProfile::IcpAdRb).subFilter, p.subFilter);

    // The algorithm written is one the policy admits, with its minimum key
    // length; every admitted one is RSA with that same minimum.
    ASSERT_EQ(facts().signerAlgorithms.count(mustOID(p.signatureAlgorithm)), 1u);
    EXPECT_EQ(facts().signerAlgorithms.at(mustOID(p.signatureAlgorithm)), p.minRsaBits);
    const std::string rsaArc = mustOID("1.2.840.113549.1.1.11").substr(0, 9);
    for (const auto& [oid, bits] : facts().signerAlgorithms) {
        EXPECT_EQ(oid.substr(0, 9), rsaArc) << hex(oid);
        EXPECT_EQ(bits, p.minRsaBits);
    }
    EXPECT_EQ(facts().signerAlgorithms.size(), 2u);  // SHA-256 and SHA-512 with RSA
}

// A signer that signs nothing real: only the attributes are read.
class AttributesOnlySigner : public Signer {
public:
    explicit AttributesOnlySigner(ParsedCert cert) : cert_(std::move(cert)) {}
    const ParsedCert* Certificate() const override { return &cert_; }
    const std::vector<ParsedCert>& Chain() const override { return chain_; }
    Result<std::string> SignSHA256(const crypto::Sha256Digest&) override { return std::string(256, '\x01'); }

private:
    ParsedCert cert_;
    std::vector<ParsedCert> chain_;
};

// The SignerInfo of a ContentInfo made by SignDetached.
std::string_view signerInfoOf(std::string_view contentInfo) {
    Members ci(contentOf(contentInfo, 0x30));
    ci.next(0x06);
    Members signedData(contentOf(ci.next(0xA0).content, 0x30));
    for (std::uint8_t tag : {0x02, 0x31, 0x30, 0xA0}) signedData.next(tag);
    return contentOf(signedData.next(0x31).content, 0x30);
}

TEST(SignaturePolicyTable, AnADRBSignatureCarriesExactlyTheMandatedAttributes) {
    const testpki::Cert cert = testpki::makeSelfSigned({});
    Result<ParsedCert> parsed = parseCert(cert.der);
    ASSERT_TRUE(parsed.ok());
    AttributesOnlySigner signer(*parsed);
    // A signing date before version 1.3's period: written under 1.0.
    const auto in2024 = std::chrono::sys_days(std::chrono::year(2024) / 3 / 5);
    Result<std::string> der = SignDetached({}, signer, in2024, SignatureProfile::IcpAdRb);
    ASSERT_TRUE(der.ok()) << der.error().text();

    Members signerInfo(signerInfoOf(*der));
    for (std::uint8_t tag : {0x02, 0x30, 0x30}) signerInfo.next(tag);
    Members attrs(signerInfo.next(0xA0).content);
    std::vector<std::string> written;
    std::string policyValue;
    while (!attrs.atEnd()) {
        Members attr(attrs.next(0x30).content);
        written.emplace_back(attr.next(0x06).element);
        if (written.back() == mustOID("1.2.840.113549.1.9.16.2.15")) policyValue = attr.next(0x31).content;
    }
    std::vector<std::string> mandated = facts().mandatedSignedAttributes;
    std::sort(written.begin(), written.end());
    std::sort(mandated.begin(), mandated.end());
    EXPECT_EQ(written, mandated);
    EXPECT_EQ(facts().mandatedUnsignedAttributes, 0u);
    EXPECT_EQ(facts().certificateInfo, 1);  // signerOnly

    // SignaturePolicyId { the policy's OID, { its hash algorithm as the file
    // writes it, the stored hash }, { SPuri } }.
    Members id(contentOf(policyValue, 0x30));
    EXPECT_EQ(id.next(0x06).element, facts().policyOid);
    Members hashAndValue(id.next(0x30).content);
    EXPECT_EQ(hashAndValue.next(0x30).content, facts().hashAlgorithm);
    EXPECT_EQ(hashAndValue.next(0x04).content, facts().storedHash);
    Members qualifier(contentOf(id.next(0x30).content, 0x30));
    EXPECT_EQ(qualifier.next(0x06).element, mustOID("1.2.840.113549.1.9.16.5.1"));
    EXPECT_EQ(qualifier.next(0x16).content, kIcpAdRbV1.uri);
    EXPECT_TRUE(id.atEnd());

    // The signature algorithm is the policy's.
    EXPECT_EQ(contentOf(signerInfo.next(0x30).content, 0x06), contentOf(mustOID(kIcpAdRbV1.signatureAlgorithm), 0x06));
}

}  // namespace
}  // namespace tavrin::cms
