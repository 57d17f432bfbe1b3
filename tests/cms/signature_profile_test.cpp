// Naming a profile, its dictionary entries, the policy version a signing
// date falls under, and which certificates the AD-RB and AD-RT policies
// refuse, with the words the user reads.
#include <gtest/gtest.h>

#include "cms/signature_profile.h"

namespace tavrin::cms {
namespace {

using namespace std::chrono;

// Checks how a format name becomes a profile, which dictionary entries and policy the profile
// leads to, and when a certificate is turned away. Most tests walk a table of inputs and wanted
// results, so another profile or policy version mainly means more rows. The signing date is passed
// in as an argument, so the rows give the same result whatever day they run. Messages are compared
// whole, so a changed word, accent or date in them fails here.
TEST(SignatureProfile, NamesAndDictionaryEntries) {
    EXPECT_EQ(ParseSignatureProfile("pades-b"), SignatureProfile::PadesB);
    EXPECT_EQ(ParseSignatureProfile("icp-ad-rb"), SignatureProfile::IcpAdRb);
    EXPECT_EQ(ParseSignatureProfile("icp-ad-rt"), SignatureProfile::IcpAdRt);
    // Matching is exact: other capitals, as in "PAdES-B", or a trailing space, as in "pades-b ",
    // give no profile at all instead of falling back to the default one.
    for (const char* unknown : {"", "padrao", "PAdES-B", "pades-b ", "icp-ad-rc", "pades-t"}) {
        EXPECT_FALSE(ParseSignatureProfile(unknown).has_value()) << unknown;
    }
    EXPECT_EQ(UnknownProfileError("cades").text(),
              "Formato de assinatura desconhecido: \"cades\". Os formatos aceitos são \"pades-b\", \"icp-ad-rb\" e \"icp-ad-rt\"; "
              "sem formato, a assinatura sai no formato padrão.");

    const struct {
        SignatureProfile profile;
        std::string_view filter, subFilter;
        // Compared by address, so PolicyOf must return a pointer to the shared constant; an equal
        // copy would fail.
        const SignaturePolicy* policy;
        bool timestamp;
    } cases[] = {
        {SignatureProfile::Default, "Adobe.PPKLite", "adbe.pkcs7.detached", nullptr, false},
        {SignatureProfile::PadesB, "Adobe.PPKLite", "ETSI.CAdES.detached", nullptr, false},
        {SignatureProfile::IcpAdRb, "PBAD_PAdES", "PBAD.PAdES", &kIcpAdRbV1_3, false},
        {SignatureProfile::IcpAdRt, "PBAD_PAdES", "PBAD.PAdES", &kIcpAdRtV1_3, true},
    };
    // PolicyOf takes no date and yields version 1.3 for both ICP profiles; the choice by date
    // belongs to PolicyAt, tested below.
    for (const auto& c : cases) {
        EXPECT_EQ(EntriesOf(c.profile).filter, c.filter);
        EXPECT_EQ(EntriesOf(c.profile).subFilter, c.subFilter);
        EXPECT_EQ(PolicyOf(c.profile), c.policy) << c.subFilter;
        EXPECT_EQ(RequiresTimestamp(c.profile), c.timestamp) << c.subFilter;
    }
    EXPECT_EQ(MissingTimestampError(SignatureProfile::IcpAdRt).text(),
              "A política de assinatura ICP-Brasil AD-RT v1.3 exige o carimbo do tempo: informe o endereço de uma "
              "autoridade de carimbo do tempo (de preferência credenciada na ICP-Brasil), ou escolha outro formato.");
}

// Declared ahead of its body because the next table already calls it. The default arguments stand
// here and must not be repeated at the definition, which C++ rejects.
system_clock::time_point utc(int y, unsigned m, unsigned d, int h = 0, int s = 0);

// Version 1.3 from the first day of its period; 1.0 before it.
TEST(SignatureProfile, TheSigningDateChoosesThePolicyVersion) {
    // The first two rows lie one second apart: hour 23 plus 3599 seconds is 23:59:59 on 22 July
    // 2025, still version 1.0, and midnight brings 1.3. The 2040 row is past the end of 1.3's
    // period and still gets 1.3, since PolicyAt picks a version and leaves refusing the date to
    // ProfileRefusal.
    const struct {
        SignatureProfile profile;
        system_clock::time_point when;
        const SignaturePolicy* policy;
    } cases[] = {
        {SignatureProfile::IcpAdRb, utc(2025, 7, 22, 23, 3599), &kIcpAdRbV1},
        {SignatureProfile::IcpAdRb, utc(2025, 7, 23), &kIcpAdRbV1_3},
        {SignatureProfile::IcpAdRb, utc(2040, 1, 1), &kIcpAdRbV1_3},
        {SignatureProfile::IcpAdRt, utc(2020, 1, 1), &kIcpAdRtV1},
        {SignatureProfile::IcpAdRt, utc(2026, 12, 18), &kIcpAdRtV1_3},
        {SignatureProfile::PadesB, utc(2026, 12, 18), nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(PolicyAt(c.profile, c.when), c.policy);
}

// Sets nothing but the key's kind and size; the other certificate fields keep their defaults. Rows
// with a key that is not RSA pass 0 bits.
ParsedCert withKey(crypto::KeyKind kind, int bits) {
    ParsedCert c;
    c.key.kind = kind;
    c.key.rsaBits = bits;
    return c;
}

// sys_days counts in UTC, so the machine's time zone has no effect. Seconds may run past 59, which
// lets 3599 stand for 59 minutes and 59 seconds.
system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int s) {
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + seconds(s);
}

TEST(SignatureProfile, ADRBRefusesKeysAndDatesOutsideThePolicy) {
    // The version named in a refusal follows the signing date: rows from 2024 expect this text,
    // rows from 2026 the one for 1.3.
    const std::string head = "Este certificado não atende à política de assinatura ICP-Brasil AD-RB v1.0: ";
    const std::string head13 = "Este certificado não atende à política de assinatura ICP-Brasil AD-RB v1.3: ";
    // Reached here by a date before the start. The stated end of 1.0 does not come into play, as
    // 1.3 takes over in 2025: RSA 2048 at one second past 2 March 2029 is judged under 1.3 and
    // signs.
    const std::string period =
        "A política de assinatura ICP-Brasil AD-RB v1.0 só vale para assinaturas feitas de 25/08/2015 a "
        "02/03/2029. Assine no formato padrão.";
    // Reached by a date after the end. A date before 1.3's start selects version 1.0 and so is
    // never measured against this period.
    const std::string period13 =
        "A política de assinatura ICP-Brasil AD-RB v1.3 só vale para assinaturas feitas de 23/07/2025 a "
        "22/10/2037. Assine no formato padrão.";
    const struct {
        crypto::KeyKind kind;
        int bits;
        system_clock::time_point when;
        std::string refusal;  // empty: signs
    } cases[] = {
        {crypto::KeyKind::RSA, 2048, utc(2024, 3, 5), ""},
        {crypto::KeyKind::RSA, 4096, utc(2026, 3, 5), ""},
        // Version 1.0 admits RSA only; 1.3 admits ECDSA too.
        {crypto::KeyKind::ECDSA, 0, utc(2024, 3, 5),
         head + "ela exige chave RSA, e a chave deste certificado é ECDSA. Assine no formato padrão."},
        {crypto::KeyKind::ECDSA, 0, utc(2026, 3, 5), ""},
        {crypto::KeyKind::Other, 0, utc(2026, 3, 5),
         head13 + "ela exige chave RSA ou ECDSA, e a chave deste certificado é de outro tipo. Assine no formato "
                  "padrão."},
        {crypto::KeyKind::RSA, 2047, utc(2026, 3, 5),
         head13 + "ela exige chave RSA de pelo menos 2048 bits, e a deste certificado tem 2047 bits. Assine no "
                  "formato padrão."},
        {crypto::KeyKind::RSA, 1024, utc(2024, 3, 5),
         head + "ela exige chave RSA de pelo menos 2048 bits, e a deste certificado tem 1024 bits. Assine no "
                "formato padrão."},
        // Version 1.0's period starts on 2015-08-25 00:00 UTC; 1.3's ends
        // on 2037-10-22 00:00, both ends included.
        {crypto::KeyKind::RSA, 2048, utc(2015, 8, 25), ""},
        {crypto::KeyKind::RSA, 2048, utc(2015, 8, 24, 23, 3599), period},
        {crypto::KeyKind::RSA, 2048, utc(2029, 3, 2, 0, 1), ""},
        {crypto::KeyKind::RSA, 2048, utc(2037, 10, 22), ""},
        {crypto::KeyKind::RSA, 2048, utc(2037, 10, 22, 0, 1), period13},
        // The key is judged before the date.
        {crypto::KeyKind::ECDSA, 0, utc(2010, 1, 1),
         head + "ela exige chave RSA, e a chave deste certificado é ECDSA. Assine no formato padrão."},
    };
    for (const auto& c : cases) {
        std::optional<Error> refused = ProfileRefusal(SignatureProfile::IcpAdRb, withKey(c.kind, c.bits), c.when);
        // No refusal is turned into an empty string, so accepted and refused rows share one
        // comparison.
        EXPECT_EQ(refused ? refused->text() : "", c.refusal) << c.bits;
        // The other profiles take any supported key at any time.
        for (SignatureProfile other : {SignatureProfile::Default, SignatureProfile::PadesB}) {
            // Runs for the refused rows too, such as the 1024-bit key and the ECDSA key dated
            // 2010. AD-RT is not in the list because it has policies of its own.
            EXPECT_FALSE(ProfileRefusal(other, withKey(c.kind, c.bits), c.when).has_value());
        }
    }
}

}  // namespace
}  // namespace tavrin::cms
