/*
 * Finds extensions inside an encoded certificate and reads the subject key identifier and the
 * Brazilian CPF and CNPJ numbers from them. extensionValue walks the certificate down to its
 * extension list, and the other two functions decode the value it returns. icpIdentifiers looks in
 * the subject alternative name first and turns to the common name only when that gave neither
 * number.
 */
#include "verify/cert_extensions.h"

#include "verify/ber.h"

namespace tavrin::verify {

namespace {

// An empty text is not a number, so the loop's silent pass over it is turned into false here.
bool allDigits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return !s.empty();
}

// A zero-filled CPF or CNPJ means "not given".
bool allZero(std::string_view s) { return s.find_first_not_of('0') == std::string_view::npos; }

}  // namespace

// The result is a view into certDER, valid only as long as those bytes. It is the content of the
// extension's OCTET STRING, which is itself encoded and needs another read.
std::optional<std::string_view> extensionValue(std::string_view certDER, std::string_view oid) {
    std::string_view rest = certDER;
    std::optional<Ber> cert = berNextIf(rest, 0x30);
    if (!cert) return std::nullopt;
    std::string_view c = cert->content;
    std::optional<Ber> tbs = berNextIf(c, 0x30);
    if (!tbs) return std::nullopt;
    std::string_view fields = tbs->content;
    while (!fields.empty()) {
        std::optional<Ber> f = berNext(fields);
        if (!f) return std::nullopt;
        // Fields before the extensions are skipped by tag alone, so an optional field that is
        // missing makes no difference.
        if (f->tag != 0xA3) continue;
        std::string_view e = f->content;
        std::optional<Ber> list = berNextIf(e, 0x30);
        if (!list) return std::nullopt;
        std::string_view items = list->content;
        while (!items.empty()) {
            std::optional<Ber> ext = berNextIf(items, 0x30);
            // A malformed entry ends the search with nothing, even if the wanted extension would
            // follow it; one that comes after the match is never reached.
            if (!ext) return std::nullopt;
            std::string_view x = ext->content;
            std::optional<Ber> id = berNextIf(x, 0x06);
            if (!id) return std::nullopt;
            (void)berNextIf(x, 0x01);  // critical
            // The critical flag may be absent, and berNextIf then leaves x untouched, so the value
            // is next in both cases.
            std::optional<Ber> value = berNextIf(x, 0x04);
            if (!value) return std::nullopt;
            if (oidText(id->content) == oid) return value->content;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> subjectKeyIdentifier(std::string_view certDER) {
    std::optional<std::string_view> v = extensionValue(certDER, "2.5.29.14");
    if (!v) return std::nullopt;
    std::string_view rest = *v;
    // The value holds a second OCTET STRING. From 04 14 and twenty bytes, only the twenty bytes
    // are returned.
    std::optional<Ber> id = berNextIf(rest, 0x04);
    if (!id) return std::nullopt;
    return id->content;
}

IcpIdentifiers icpIdentifiers(std::string_view certDER, std::string_view commonName) {
    IcpIdentifiers out;
    if (std::optional<std::string_view> san = extensionValue(certDER, "2.5.29.17")) {
        std::string_view rest = *san;
        std::optional<Ber> names = berNextIf(rest, 0x30);
        std::optional<std::vector<Ber>> items = names ? berChildren(*names) : std::nullopt;
        // A missing or unparsable name list becomes an empty one, which leads on to the common
        // name.
        for (const Ber& name : items.value_or(std::vector<Ber>{})) {
            if (name.tag != 0xA0) continue;  // otherName
            std::string_view on = name.content;
            std::optional<Ber> type = berNextIf(on, 0x06);
            std::optional<Ber> wrapped = berNextIf(on, 0xA0);
            if (!type || !wrapped) continue;
            std::string_view inner = wrapped->content;
            // The string type of the value is not checked, as writers may choose different ones;
            // only its content is used.
            std::optional<Ber> value = berNext(inner);
            if (!value) continue;
            const std::string id = oidText(type->content);
            const std::string_view text = value->content;
            if (id == "2.16.76.1.3.1" && text.size() >= 19) {
                // The number sits at positions 8 to 18, hence the minimum of 19 characters.
                // "0101199012345678901" gives "12345678901".
                const std::string_view cpf = text.substr(8, 11);
                if (allDigits(cpf) && !allZero(cpf)) out.cpf = cpf;
            } else if (id == "2.16.76.1.3.3" && text.size() >= 14) {
                // Here the number fills the first 14 characters, and anything after it is ignored.
                const std::string_view cnpj = text.substr(0, 14);
                if (allDigits(cnpj) && !allZero(cnpj)) out.cnpj = cnpj;
            }
        }
    }
    if (out.cpf.empty() && out.cnpj.empty()) {
        // The last colon is taken, so a name may contain others. "A:B:12345678901" leaves 11
        // digits, read as a CPF; 14 digits would be a CNPJ, and any other length is ignored.
        const std::size_t colon = commonName.rfind(':');
        if (colon != std::string_view::npos) {
            const std::string_view digits = commonName.substr(colon + 1);
            if (allDigits(digits) && digits.size() == 11) out.cpf = digits;
            if (allDigits(digits) && digits.size() == 14) out.cnpj = digits;
        }
    }
    return out;
}

}  // namespace tavrin::verify
