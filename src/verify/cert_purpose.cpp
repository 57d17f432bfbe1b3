#include "verify/cert_purpose.h"

#include <algorithm>

#include "verify/ber.h"
#include "verify/cert_extensions.h"

namespace tavrin::verify {

namespace {

constexpr std::string_view kKeyUsage = "2.5.29.15";
constexpr std::string_view kExtendedKeyUsage = "2.5.29.37";
constexpr std::string_view kAnyExtendedKeyUsage = "2.5.29.37.0";

// KeyUsage bits, first byte of the BIT STRING: digitalSignature (0) and
// nonRepudiation (1).
constexpr unsigned char kDigitalSignature = 0x80;
constexpr unsigned char kNonRepudiation = 0x40;

// The extended key usages listed, or nothing when the extension is absent;
// an unreadable extension lists none.
std::optional<std::vector<std::string>> extendedKeyUsages(std::string_view cert) {
    std::optional<std::string_view> value = extensionValue(cert, kExtendedKeyUsage);
    if (!value) return std::nullopt;
    std::vector<std::string> out;
    std::string_view rest = *value;
    std::optional<Ber> list = berNextIf(rest, 0x30);
    std::optional<std::vector<Ber>> items = list ? berChildren(*list) : std::nullopt;
    for (const Ber& item : items.value_or(std::vector<Ber>{})) {
        if (item.tag == 0x06) out.push_back(oidText(item.content));
    }
    return out;
}

// The first byte of the key usage bits, or nothing when the extension is
// absent; an unreadable extension allows nothing.
std::optional<unsigned char> keyUsageBits(std::string_view cert) {
    std::optional<std::string_view> value = extensionValue(cert, kKeyUsage);
    if (!value) return std::nullopt;
    std::string_view rest = *value;
    std::optional<Ber> bits = berNextIf(rest, 0x03);
    if (!bits || bits->content.size() < 2) return static_cast<unsigned char>(0);
    return static_cast<unsigned char>(bits->content[1]);
}

bool lists(const std::vector<std::string>& usages, std::string_view oid) {
    return std::find(usages.begin(), usages.end(), oid) != usages.end();
}

}  // namespace

const std::vector<std::string_view>& purposeUsages(CertPurpose purpose) {
    static const std::vector<std::string_view> signing = {
        "1.3.6.1.5.5.7.3.4",         // emailProtection
        "1.3.6.1.5.5.7.3.36",        // documentSigning
        "1.2.840.113583.1.1.5",      // Adobe Authentic Documents Trust
        "1.3.6.1.4.1.311.10.3.12",   // Microsoft document signing
        kAnyExtendedKeyUsage,
    };
    static const std::vector<std::string_view> timeStamping = {"1.3.6.1.5.5.7.3.8"};
    static const std::vector<std::string_view> ocspSigning = {"1.3.6.1.5.5.7.3.9"};
    switch (purpose) {
        case CertPurpose::DocumentSigning: return signing;
        case CertPurpose::TimeStamping: return timeStamping;
        case CertPurpose::OcspSigning: return ocspSigning;
    }
    return signing;
}

std::optional<std::string> purposeProblem(std::string_view cert, CertPurpose purpose) {
    if (std::optional<unsigned char> ku = keyUsageBits(cert)) {
        if ((*ku & (kDigitalSignature | kNonRepudiation)) == 0) {
            return std::string(purpose == CertPurpose::DocumentSigning
                                   ? "o certificado não se destina a assinar documentos (o uso da chave não inclui assinatura digital)"
                                   : "o uso da chave do certificado não inclui assinatura digital");
        }
    }
    const std::optional<std::vector<std::string>> ekus = extendedKeyUsages(cert);
    // Time-stamping and OCSP authorities must say so; a signer with no
    // extended key usage may sign anything its key usage allows.
    if (!ekus && purpose == CertPurpose::DocumentSigning) return std::nullopt;
    const std::vector<std::string> none;
    for (std::string_view allowed : purposeUsages(purpose)) {
        if (lists(ekus.value_or(none), allowed)) return std::nullopt;
    }
    switch (purpose) {
        case CertPurpose::DocumentSigning:
            return std::string(
                "o certificado não se destina a assinar documentos (o uso estendido da chave não inclui assinatura de documentos ou e-mail)");
        case CertPurpose::TimeStamping:
            return std::string("o certificado da autoridade não se destina a carimbos do tempo");
        case CertPurpose::OcspSigning:
            return std::string("o certificado do respondedor não se destina a respostas OCSP");
    }
    return std::nullopt;
}

}  // namespace tavrin::verify
