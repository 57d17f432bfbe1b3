/*
 * Checks the summary that describeCert builds from DER bytes, the JSON object made from that
 * summary, and the names picked for display. The describeCert tests on good certificates issue a
 * leaf from one shared test root with a fixed end of validity, and pass their own "now" where
 * expiry is checked, so the day of the run does not matter. Since NotAfter is written in local
 * time, a test that expects a date there first sets the zone through ScopedTZ, which changes it
 * for the whole process. The JSON and name tests fill plain structs by hand and need no
 * certificate.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "cms/der.h"
#include "certs/certinfo.h"
#include "certs/certparse.h"
#include "host/json.h"
#include "host/certjson.h"
#include "support/pki.h"

namespace tavrin {
namespace {

using namespace std::chrono;
using testpki::Cert;
using testpki::CertOptions;

// Sets TZ for the test's lifetime.
class ScopedTZ {
public:
    // The old value is copied into a string before setenv, because the pointer from getenv may
    // stop being valid once the environment changes. tzset then makes the C library take up the
    // new zone.
    explicit ScopedTZ(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    // An unset TZ and an empty one are different settings, so hadOld_ decides between putting the
    // text back and removing the variable.
    ~ScopedTZ() {
        if (hadOld_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

const Cert& root() {
    static const Cert c = testpki::makeRootCA("AC Raiz de Teste");
    return c;
}

// 2030-01-15 02:30:00 UTC
constexpr std::int64_t kNotAfter = 1894674600;

// The end of validity is pinned to kNotAfter, from which the tests derive both their moments and
// the expected date text.
Cert leaf(testpki::NameEntries subject, testpki::KeyType type = testpki::KeyType::EC) {
    CertOptions o;
    o.subject = std::move(subject);
    o.keyType = type;
    o.notAfter = testpki::fromUnix(kNotAfter);
    return testpki::issue(root(), o);
}

TEST(DescribeCert, SoundCertificate) {
    ScopedTZ tz("UTC0");
    const Cert c = leaf({{"O", "ICP-Brasil"}, {"CN", "FULANO DE TAL:12345678901"}}, testpki::KeyType::EC);
    // One hour before the end of validity, so Expired must be false whatever the real date is.
    const certInfo info = describeCert(c.der, "LocalMachine", true, testpki::fromUnix(kNotAfter - 3600));
    EXPECT_EQ(info.Store, "LocalMachine");
    EXPECT_EQ(info.Thumbprint, thumbprint(c.der));
    EXPECT_EQ(info.Subject, "FULANO DE TAL:12345678901");
    EXPECT_EQ(info.Issuer, "AC Raiz de Teste");
    EXPECT_EQ(info.NotAfter, "15/01/2030 02:30");
    // The name claims ICP-Brasil; only a chain check, with the issuers the
    // caller holds, may mark it.
    EXPECT_FALSE(info.IsICP);
    EXPECT_TRUE(info.HasPrivateKey);
    EXPECT_FALSE(info.Expired);
    EXPECT_TRUE(info.Supported);
}

TEST(DescribeCert, NotAfterInLocalTime) {
    const Cert c = leaf({{"CN", "Fulano"}});
    // POSIX zone strings count hours west of UTC, so "<-03>3" is three hours behind and 02:30
    // becomes 23:30 of the day before. "<+0530>-5:30" is ahead and gives 08:00.
    const struct {
        const char* tz;
        const char* want;
    } cases[] = {{"UTC0", "15/01/2030 02:30"}, {"<-03>3", "14/01/2030 23:30"}, {"<+0530>-5:30", "15/01/2030 08:00"}};
    for (const auto& c2 : cases) {
        ScopedTZ tz(c2.tz);
        EXPECT_EQ(describeCert(c.der, "CurrentUser", false).NotAfter, c2.want) << c2.tz;
    }
}

TEST(DescribeCert, ExpiredOnlyStrictlyAfterEndOfValidity) {
    const Cert c = leaf({{"CN", "Fulano"}});
    EXPECT_TRUE(describeCert(c.der, "CurrentUser", false, testpki::fromUnix(kNotAfter + 1)).Expired);
    // A moment cut to whole seconds would equal kNotAfter here and miss the expiry, so the
    // comparison has to keep the fraction.
    EXPECT_TRUE(describeCert(c.der, "CurrentUser", false, testpki::fromUnix(kNotAfter) + milliseconds(1)).Expired);
    EXPECT_FALSE(describeCert(c.der, "CurrentUser", false, testpki::fromUnix(kNotAfter)).Expired);
    EXPECT_FALSE(describeCert(c.der, "CurrentUser", false, testpki::fromUnix(kNotAfter - 1)).Expired);
}

TEST(DescribeCert, UnparsableBytes) {
    // HasPrivateKey comes from the argument and not from the bytes, so both values must survive
    // the failure to parse.
    for (bool hasKey : {true, false}) {
        const certInfo info = describeCert("não é um certificado", "CurrentUser", hasKey);
        EXPECT_EQ(info.Store, "CurrentUser");
        EXPECT_EQ(info.Thumbprint, thumbprint("não é um certificado"));
        EXPECT_EQ(info.Subject, "Certificado não reconhecido");
        EXPECT_EQ(info.Issuer, "");
        EXPECT_EQ(info.NotAfter, "");
        EXPECT_FALSE(info.IsICP);
        EXPECT_EQ(info.HasPrivateKey, hasKey);
        EXPECT_FALSE(info.Expired);
        EXPECT_FALSE(info.Supported);
    }
}

TEST(DescribeCert, KeyThatDoesNotParseIsNotSupported) {
    const ParsedCert p = *parseCert(leaf({{"CN", "Fulano"}}, testpki::KeyType::EC).der);
    // The same certificate with an unknown key algorithm: only the lenient
    // parser reads it, since the signature no longer matters to it.
    const std::string spki = cms::seq({cms::seq({cms::mustOID("1.2.3.4")}), cms::tlv(0x03, {std::string("\x00\x01", 2)})});
    // Only the content is taken, without the outer SEQUENCE header, because the replacement key
    // info may differ in length and the header would then be wrong.
    std::string tbs(derNext(p.rawTBS)->content);
    tbs.replace(tbs.find(p.rawSPKI), p.rawSPKI.size(), spki);
    // Wrapping the edited content again computes a fresh length. The signature is an empty BIT
    // STRING, just its count of unused bits.
    const std::string der = cms::seq({cms::tlv(0x30, {tbs}), cms::seq({cms::mustOID("1.2.840.113549.1.1.11")}),
                                      cms::tlv(0x03, {std::string("\x00", 1)})});
    const certInfo info = describeCert(der, "CurrentUser", true);
    EXPECT_EQ(info.Subject, "Fulano");
    EXPECT_FALSE(info.Supported);
}

TEST(CertInfoJson, MembersInOrderAlwaysPresent) {
    certInfo info;
    info.Store = "CurrentUser";
    info.Thumbprint = "ABCDEF";
    info.Subject = "Certificado não reconhecido";
    info.HasPrivateKey = true;
    std::string out;
    // json::write gives back a value only on failure, hence the check that there is none.
    ASSERT_FALSE(json::write(out, json::Value(certInfoJson(info))).has_value());
    EXPECT_EQ(out,
              "{\"store\":\"CurrentUser\",\"thumbprint\":\"ABCDEF\",\"subject\":\"Certificado não reconhecido\","
              "\"issuer\":\"\",\"not_after\":\"\",\"is_icp\":false,\"has_private_key\":true,\"expired\":false,"
              "\"supported\":false}");

    // The four flags are now the opposite of the first half, so a member stuck at one value fails
    // in one of the two.
    info.Issuer = "AC";
    info.NotAfter = "01/02/2030 03:04";
    info.IsICP = info.Expired = info.Supported = true;
    info.HasPrivateKey = false;
    const json::Object o = certInfoJson(info);
    ASSERT_EQ(o.size(), 9u);
    EXPECT_EQ(*o[3].second.asString(), "AC");
    EXPECT_EQ(*o[4].second.asString(), "01/02/2030 03:04");
    EXPECT_TRUE(*o[5].second.asBool());
    EXPECT_FALSE(*o[6].second.asBool());
    EXPECT_TRUE(*o[7].second.asBool());
    EXPECT_TRUE(*o[8].second.asBool());
}

TEST(DisplayName, CommonNameOrTextForm) {
    Name n;
    n.text = "O=Empresa,C=BR";
    const struct {
        const char* cn;
        const char* want;
    } cases[] = {
        {"", "O=Empresa,C=BR"},
        {"   ", "O=Empresa,C=BR"},
        {"\t\u00a0\u3000", "O=Empresa,C=BR"},
        {" Fulano ", " Fulano "},
        {"Fulano", "Fulano"},
    };
    // A name made only of white space, including U+00A0 and U+3000, counts as missing and gives
    // way to the text form. One with visible letters is returned untrimmed.
    for (const auto& c : cases) {
        n.commonName = c.cn;
        EXPECT_EQ(displayName(n), c.want) << c.cn;
    }
}

TEST(HolderName, DropsTheTrailingCPFOrCNPJ) {
    const struct {
        const char* cn;
        const char* want;
    } cases[] = {
        {"FULANO DE TAL:12345678901", "FULANO DE TAL"},
        {"FULANO DE TAL   :12345678901", "FULANO DE TAL"},
        {"EMPRESA LTDA:12345678000199", "EMPRESA LTDA"},
        {"FULANO:1234567890", "FULANO:1234567890"},         // 10 digits
        {"FULANO:12345678901A", "FULANO:12345678901A"},     // not digits only
        {":12345678901", ":12345678901"},                   // colon at the start
        {"SETOR: FINANCEIRO:12345678901", "SETOR: FINANCEIRO"},  // only the last colon counts
        {"FULANO:12345678901:", "FULANO:12345678901:"},
        {"Fulano", "Fulano"},
        {"X:12345678901", "X"},
    };
    // The suffix goes only if exactly 11 or 14 digits follow the last colon and something stands
    // before it. Spaces left at the end are dropped too.
    for (const auto& c : cases) {
        ParsedCert p;
        p.subject.commonName = c.cn;
        EXPECT_EQ(holderName(p), c.want) << c.cn;
    }

    // Without a common name the text form is used, and the same cut applies to it.
    ParsedCert noCN;
    noCN.subject.text = "O=Empresa:12345678901";
    EXPECT_EQ(holderName(noCN), "O=Empresa");
}

}  // namespace
}  // namespace tavrin
