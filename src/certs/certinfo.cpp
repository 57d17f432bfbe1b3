/*
 * Turns a certificate's DER bytes into the record a certificate list shows, and picks readable
 * names out of parsed certificates. describeCert parses the bytes and fills the record, taking
 * both subject and issuer through displayName. holderName starts from displayName too, then cuts
 * off a trailing number.
 */
#include "certs/certinfo.h"

#include "cms/cms.h"
#include "common/text.h"
#include "certs/certparse.h"
#include "platform/process.h"

namespace tavrin {
namespace {

bool isUnicodeSpace(char32_t c) {
    switch (c) {
        case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Removes Unicode white space from both ends.
std::string_view trimSpace(std::string_view s) {
    while (!s.empty()) {
        const Utf8Rune r = decodeUtf8(s);
        // A zero length would remove nothing and loop forever, so it ends the trimming.
        if (r.len == 0 || !isUnicodeSpace(r.cp)) break;
        s.remove_prefix(r.len);
    }
    while (!s.empty()) {
        // Step back to the start of the last character.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const Utf8Rune r = decodeUtf8(s.substr(start));
        // The character must reach exactly to the end: C2 A0 (U+00A0) is removed whole, while
        // stray continuation bytes stay.
        if (r.len != s.size() - start || !isUnicodeSpace(r.cp)) break;
        s.remove_suffix(r.len);
    }
    return s;
}

std::string localDateTime(std::chrono::sys_seconds t) {
    const LocalTime lt = platformLocalTime(t.time_since_epoch().count());
    return strprintf("%02d/%02d/%04d %02d:%02d", lt.day, lt.month, lt.year, lt.hour, lt.minute);
}

}  // namespace

certInfo describeCert(std::string_view der, const std::string& store, bool hasPrivateKey,
                      std::chrono::system_clock::time_point now) {
    certInfo info;
    info.Store = store;
    info.HasPrivateKey = hasPrivateKey;
    info.Thumbprint = thumbprint(der);

    Result<ParsedCert> cert = parseCert(der);
    // The thumbprint needs no parse, so an unreadable certificate still gets a record that
    // identifies it.
    if (!cert) {
        info.Subject = "Certificado não reconhecido";
        return info;
    }
    info.Subject = displayName(cert->subject);
    info.Issuer = displayName(cert->issuer);
    info.NotAfter = localDateTime(cert->notAfter);
    // At exactly notAfter the certificate still counts as unexpired.
    info.Expired = now > cert->notAfter;
    info.Supported = cms::Supported(*cert);
    return info;
}

std::string displayName(const Name& name) {
    // Trimming only tests for blankness; the name goes back untrimmed.
    if (!trimSpace(name.commonName).empty()) return name.commonName;
    return name.text;
}

std::string holderName(const ParsedCert& cert) {
    const std::string name = displayName(cert.subject);
    // "TITULAR DE TESTE:12345678909" has 11 digits after its last colon and gives "TITULAR DE
    // TESTE"; "ACME:123" stays whole.
    const std::size_t colon = name.rfind(':');
    if (colon != std::string::npos && colon > 0) {
        const std::string_view digits = std::string_view(name).substr(colon + 1);
        bool allDigits = digits.size() >= 11;
        for (char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
        if (allDigits) return std::string(trimSpace(std::string_view(name).substr(0, colon)));
    }
    return name;
}

}  // namespace tavrin
