// Naming a profile, its dictionary entries, and which certificates the
// AD-RB policy refuses, with the words the user reads.
#include <gtest/gtest.h>

#include "cms/signature_profile.h"

namespace tavrin::cms {
namespace {

using namespace std::chrono;

TEST(SignatureProfile, NamesAndDictionaryEntries) {
    EXPECT_EQ(ParseSignatureProfile("pades-b"), SignatureProfile::PadesB);
    EXPECT_EQ(ParseSignatureProfile("icp-ad-rb"), SignatureProfile::IcpAdRb);
    for (const char* unknown : {"", "padrao", "PAdES-B", "pades-b ", "icp-ad-rt"}) {
        EXPECT_FALSE(ParseSignatureProfile(unknown).has_value()) << unknown;
    }
    EXPECT_EQ(UnknownProfileError("cades").text(),
              "Formato de assinatura desconhecido: \"cades\". Os formatos aceitos são \"pades-b\" e \"icp-ad-rb\"; "
              "sem formato, a assinatura sai no formato padrão.");

    const struct {
        SignatureProfile profile;
        std::string_view filter, subFilter;
        bool policy;
    } cases[] = {
        {SignatureProfile::Default, "Adobe.PPKLite", "adbe.pkcs7.detached", false},
        {SignatureProfile::PadesB, "Adobe.PPKLite", "ETSI.CAdES.detached", false},
        {SignatureProfile::IcpAdRb, "PBAD_PAdES", "PBAD.PAdES", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntriesOf(c.profile).filter, c.filter);
        EXPECT_EQ(EntriesOf(c.profile).subFilter, c.subFilter);
        EXPECT_EQ(PolicyOf(c.profile) != nullptr, c.policy) << c.subFilter;
    }
}

ParsedCert withKey(crypto::KeyKind kind, int bits) {
    ParsedCert c;
    c.key.kind = kind;
    c.key.rsaBits = bits;
    return c;
}

system_clock::time_point utc(int y, unsigned m, unsigned d, int h = 0, int s = 0) {
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + seconds(s);
}

TEST(SignatureProfile, ADRBRefusesKeysAndDatesOutsideThePolicy) {
    const std::string head = "Este certificado não atende à política de assinatura ICP-Brasil AD-RB v1.0: ";
    const std::string period =
        "A política de assinatura ICP-Brasil AD-RB v1.0 só vale para assinaturas feitas de 25/08/2015 a "
        "02/03/2029. Assine no formato padrão.";
    const struct {
        crypto::KeyKind kind;
        int bits;
        system_clock::time_point when;
        std::string refusal;  // empty: signs
    } cases[] = {
        {crypto::KeyKind::RSA, 2048, utc(2026, 3, 5), ""},
        {crypto::KeyKind::RSA, 4096, utc(2026, 3, 5), ""},
        {crypto::KeyKind::ECDSA, 0, utc(2026, 3, 5),
         head + "ela exige chave RSA, e a chave deste certificado é ECDSA. Assine no formato padrão."},
        {crypto::KeyKind::RSA, 2047, utc(2026, 3, 5),
         head + "ela exige chave RSA de pelo menos 2048 bits, e a deste certificado tem 2047 bits. Assine no "
                "formato padrão."},
        {crypto::KeyKind::RSA, 1024, utc(2026, 3, 5),
         head + "ela exige chave RSA de pelo menos 2048 bits, e a deste certificado tem 1024 bits. Assine no "
                "formato padrão."},
        // The policy's period runs from 2015-08-25 00:00 to 2029-03-02
        // 00:00 UTC, both ends included.
        {crypto::KeyKind::RSA, 2048, utc(2015, 8, 25), ""},
        {crypto::KeyKind::RSA, 2048, utc(2015, 8, 24, 23, 3599), period},
        {crypto::KeyKind::RSA, 2048, utc(2029, 3, 2), ""},
        {crypto::KeyKind::RSA, 2048, utc(2029, 3, 2, 0, 1), period},
        // The key is judged before the date.
        {crypto::KeyKind::ECDSA, 0, utc(2030, 1, 1),
         head + "ela exige chave RSA, e a chave deste certificado é ECDSA. Assine no formato padrão."},
    };
    for (const auto& c : cases) {
        std::optional<Error> refused = ProfileRefusal(SignatureProfile::IcpAdRb, withKey(c.kind, c.bits), c.when);
        EXPECT_EQ(refused ? refused->text() : "", c.refusal) << c.bits;
        // The other profiles take any supported key at any time.
        for (SignatureProfile other : {SignatureProfile::Default, SignatureProfile::PadesB}) {
            EXPECT_FALSE(ProfileRefusal(other, withKey(c.kind, c.bits), c.when).has_value());
        }
    }
}

}  // namespace
}  // namespace tavrin::cms
