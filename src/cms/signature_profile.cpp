/*
 * Ties each signature profile to its policy row, dictionary entries and signing conditions.
 * PolicyOf gives the newest row, PolicyAt steps back to version 1.0 for earlier times, and
 * ProfileRefusal tests a certificate against the row PolicyAt chose. EntriesOf and
 * RequiresTimestamp take no time and read the newest row, which works because the rows of one
 * policy family agree on those values. Profiles without a policy travel as a null pointer, which
 * callers must test.
 */
#include "cms/signature_profile.h"

#include <string>

#include "common/text.h"

namespace tavrin::cms {

namespace {

using std::chrono::sys_days;

// A day of the policy table, "YYYY-MM-DD", as the moment it starts (UTC).
sys_days tableDay(std::string_view ymd) {
    // Reads fixed positions without checking them, so the text must be a full ten-character date.
    // The rows with empty dates must not get here; PolicyOf and PolicyAt return none of them.
    const auto digits = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (ymd[i] - '0');
        return v;
    };
    return sys_days(std::chrono::year(digits(0, 4)) / digits(5, 2) / digits(8, 2));
}

// "DD/MM/YYYY" of a table day.
std::string shownDay(std::string_view ymd) {
    return std::string(ymd.substr(8, 2)) + "/" + std::string(ymd.substr(5, 2)) + "/" + std::string(ymd.substr(0, 4));
}

// Starts with a space because it is appended straight after a finished sentence.
constexpr const char* kWayOut = " Assine no formato padrão.";

}  // namespace

// The match is exact and case-sensitive. Default has no name here, so parsing cannot yield it.
std::optional<SignatureProfile> ParseSignatureProfile(std::string_view name) {
    if (name == "pades-b") return SignatureProfile::PadesB;
    if (name == "icp-ad-rb") return SignatureProfile::IcpAdRb;
    if (name == "icp-ad-rt") return SignatureProfile::IcpAdRt;
    return std::nullopt;
}

Error UnknownProfileError(std::string_view name) {
    return Error("Formato de assinatura desconhecido: " + quote(name) +
                 ". Os formatos aceitos são \"pades-b\", \"icp-ad-rb\" e \"icp-ad-rt\"; sem formato, a assinatura sai no "
                 "formato padrão.");
}

// The rows are constants with static storage, so the pointer stays valid and nobody frees it.
// Pointing a case at a newer row also moves the date on which PolicyAt switches.
const SignaturePolicy* PolicyOf(SignatureProfile profile) {
    switch (profile) {
        case SignatureProfile::IcpAdRb: return &kIcpAdRbV1_3;
        case SignatureProfile::IcpAdRt: return &kIcpAdRtV1_3;
        default: return nullptr;
    }
}

// For IcpAdRb, 2025-07-22 gives version 1.0, and 2025-07-23 at 00:00 UTC already gives 1.3.
const SignaturePolicy* PolicyAt(SignatureProfile profile, std::chrono::system_clock::time_point when) {
    const SignaturePolicy* latest = PolicyOf(profile);
    if (latest == nullptr || when >= tableDay(latest->validFrom)) return latest;
    return profile == SignatureProfile::IcpAdRt ? &kIcpAdRtV1 : &kIcpAdRbV1;
}

bool RequiresTimestamp(SignatureProfile profile) {
    const SignaturePolicy* policy = PolicyOf(profile);
    return policy != nullptr && policy->requiresTimestamp;
}

// Dereferences the policy untested, so call it only for a profile that has one, as when
// RequiresTimestamp is true.
Error MissingTimestampError(SignatureProfile profile) {
    return Error("A política de assinatura " + std::string(PolicyOf(profile)->name) +
                 " exige o carimbo do tempo: informe o endereço de uma autoridade de carimbo do tempo (de "
                 "preferência credenciada na ICP-Brasil), ou escolha outro formato.");
}

DictionaryEntries EntriesOf(SignatureProfile profile) {
    switch (profile) {
        case SignatureProfile::PadesB: return {"Adobe.PPKLite", "ETSI.CAdES.detached"};
        case SignatureProfile::IcpAdRb:
        case SignatureProfile::IcpAdRt: return {PolicyOf(profile)->filter, PolicyOf(profile)->subFilter};
        case SignatureProfile::Default: break;
    }
    return {"Adobe.PPKLite", "adbe.pkcs7.detached"};
}

// Checks key kind, then RSA size, then the period, and reports the first that fails.
std::optional<Error> ProfileRefusal(SignatureProfile profile, const ParsedCert& cert,
                                    std::chrono::system_clock::time_point signingTime) {
    const SignaturePolicy* policy = PolicyAt(profile, signingTime);
    if (policy == nullptr) return std::nullopt;
    const std::string head = "Este certificado não atende à política de assinatura " + std::string(policy->name) + ": ";
    // Later versions admit ECDSA besides RSA (their 256-bit minimum is every
    // curve signing certificates use).
    const bool ecdsaAdmitted = cert.key.kind == crypto::KeyKind::ECDSA && policy->admitsEcdsa;
    // The outcome can depend on the date: an ECDSA key is refused for 2025-07-01 under version 1.0
    // but passes this test for 2025-08-01 under 1.3.
    if (cert.key.kind != crypto::KeyKind::RSA && !ecdsaAdmitted) {
        if (policy->admitsEcdsa) {
            return Error(head + "ela exige chave RSA ou ECDSA, e a chave deste certificado é de outro tipo." + kWayOut);
        }
        const char* kind = cert.key.kind == crypto::KeyKind::ECDSA ? "ECDSA" : "de outro tipo";
        return Error(head + "ela exige chave RSA, e a chave deste certificado é " + kind + "." + kWayOut);
    }
    // Only RSA keys are measured here, and one of exactly the minimum length passes.
    if (cert.key.kind == crypto::KeyKind::RSA && cert.key.rsaBits < policy->minRsaBits) {
        return Error(head + strprintf("ela exige chave RSA de pelo menos %d bits, e a deste certificado tem %d bits.",
                                      policy->minRsaBits, cert.key.rsaBits) +
                     kWayOut);
    }
    // The start date matters only for version 1.0, before 2015-08-25, since PolicyAt picks the
    // newest row only once its period has begun.
    if (signingTime < tableDay(policy->validFrom) || signingTime > tableDay(policy->validUntil)) {
        return Error("A política de assinatura " + std::string(policy->name) + " só vale para assinaturas feitas de " +
                     shownDay(policy->validFrom) + " a " + shownDay(policy->validUntil) + "." + kWayOut);
    }
    return std::nullopt;
}

}  // namespace tavrin::cms
