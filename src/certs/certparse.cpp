/*
 * Turns DER certificate bytes into ParsedCert records, and makes the names and thumbprints used to
 * show and match them. parseCert tries fromStrict, built on the crypto parser, then
 * parseCertLenient, which walks the elements with derNext, each step starting at the rest of an
 * earlier one. Both build names through nameFromAttributes, so a name that decodes reads the same
 * by either path. derNext returns views into the caller's bytes; what a ParsedCert keeps is copied
 * into its own strings.
 */
#include "certs/certparse.h"

#include <array>
#include <chrono>

#include "common/text.h"

namespace tavrin {
namespace {

std::chrono::sys_seconds instant(std::int64_t unixSeconds) {
    return std::chrono::sys_seconds(std::chrono::seconds(unixSeconds));
}

// The named attribute types of a distinguished name, in the order their
// components appear in the text form.
struct NamedType {
    const char* oid;
    const char* shortName;
};
// The row order sets the order of the text form, and nameFromAttributes also reads rows 1, 2 and 3
// by number.
constexpr std::array<NamedType, 9> kNamedTypes = {{
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.3", "CN"},
    {"2.5.4.11", "OU"},
    {"2.5.4.10", "O"},
    {"2.5.4.17", "POSTALCODE"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.6", "C"},
}};

const NamedType* namedType(const std::string& oid) {
    for (const NamedType& t : kNamedTypes) {
        if (oid == t.oid) return &t;
    }
    return nullptr;
}

bool singleValued(const NamedType& t) {
    return std::string_view(t.shortName) == "CN" || std::string_view(t.shortName) == "SERIALNUMBER";
}

std::string escapeValue(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        bool escape = false;
        switch (c) {
            case ',':
            case '+':
            case '"':
            case '\\':
            case '<':
            case '>':
            case ';':
                escape = true;
                break;
            case ' ':
                escape = i == 0 || i == v.size() - 1;
                break;
            case '#':
                escape = i == 0;
                break;
            default:
                break;
        }
        if (escape) out += '\\';
        out += c;
    }
    return out;
}

std::string lowerHex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

Result<ParsedCert> fromStrict(std::string_view der) {
    Result<crypto::X509Fields> f = crypto::parseX509(der);
    if (!f) return f.error();
    // Both names are parsed before anything is moved out of f, because parseName reads f's own
    // strings. One name that does not decode refuses the whole certificate here.
    Result<std::vector<crypto::NameAttribute>> issuer = crypto::parseName(f->issuer);
    if (!issuer) return issuer.error();
    Result<std::vector<crypto::NameAttribute>> subject = crypto::parseName(f->subject);
    if (!subject) return subject.error();

    ParsedCert c;
    c.raw = std::move(f->der);
    c.rawTBS = std::move(f->tbs);
    c.serial = BigInt::fromTwosComplement(f->serial);
    c.rawIssuer = std::move(f->issuer);
    c.issuer = nameFromAttributes(std::move(*issuer));
    c.notBefore = instant(f->notBefore);
    c.notAfter = instant(f->notAfter);
    c.rawSubject = std::move(f->subject);
    c.subject = nameFromAttributes(std::move(*subject));
    c.rawSPKI = std::move(f->spki);
    c.key = f->key;
    return c;
}

// A name element of the lenient parse: the raw bytes always, the parsed
// name only when it decodes.
void fillName(std::string_view element, std::string& raw, Name& name) {
    raw.assign(element);
    Result<std::vector<crypto::NameAttribute>> attrs = crypto::parseName(element);
    // On failure the name stays empty while raw still holds its bytes, so the certificate remains
    // usable wherever names are compared as raw bytes.
    if (attrs) name = nameFromAttributes(std::move(*attrs));
}

}  // namespace

Result<DerElement> derNext(std::string_view data) {
    if (data.size() < 2) return Error("DER truncado");
    DerElement e;
    e.tag = static_cast<std::uint8_t>(data[0]);
    const auto first = static_cast<std::uint8_t>(data[1]);
    std::size_t header = 2;
    std::uint64_t length = first;
    if (first >= 0x80) {
        const std::size_t n = first - 0x80u;
        // Long form: the low bits of the first length byte count the bytes that follow. 82 01 0A
        // gives n = 2, length 0x010A = 266 and a header of 4 bytes. n == 0 is the indefinite form.
        if (n == 0 || n > 4 || data.size() < n + 2) return Error("comprimento DER inválido");
        length = 0;
        for (std::size_t i = 0; i < n; ++i) length = (length << 8) | static_cast<std::uint8_t>(data[2 + i]);
        header = n + 2;
    }
    // The header is known to fit by now, so the subtraction cannot wrap, and no sum with a hostile
    // length is ever formed.
    if (length > data.size() - header) return Error("DER truncado");
    const auto len = static_cast<std::size_t>(length);
    e.element = data.substr(0, header + len);
    e.content = data.substr(header, len);
    e.rest = data.substr(header + len);
    return e;
}

Result<ParsedCert> parseCert(std::string_view der) {
    Result<ParsedCert> strict = fromStrict(der);
    if (strict) return strict;
    Result<ParsedCert> lenient = parseCertLenient(der);
    if (lenient) return lenient;
    return strict.error();
}

Result<ParsedCert> parseCertLenient(std::string_view der) {
    ParsedCert c;
    Result<DerElement> outer = derNext(der);
    if (!outer || outer->tag != 0x30) return Error("certificado inválido");
    // Only the outer element is kept: bytes after it do not enter raw.
    c.raw.assign(outer->element);
    Result<DerElement> tbs = derNext(outer->content);
    if (!tbs || tbs->tag != 0x30) return Error("certificado inválido");
    c.rawTBS.assign(tbs->element);

    Result<DerElement> el = derNext(tbs->content);
    if (!el) return el.error();
    // The [0] version is optional, absent in version 1 certificates; when present it is stepped
    // over to reach the serial number.
    if (el->tag == 0xA0) {
        el = derNext(el->rest);
        if (!el) return el.error();
    }

    if (el->tag != 0x02) return Error("número de série ausente");
    c.serial = BigInt::fromTwosComplement(el->content);

    // The signature algorithm is only stepped over, whatever its tag; its rest leads to the
    // issuer.
    Result<DerElement> sigAlg = derNext(el->rest);
    if (!sigAlg) return sigAlg.error();

    el = derNext(sigAlg->rest);
    if (!el || el->tag != 0x30) return Error("emissor ausente");
    fillName(el->element, c.rawIssuer, c.issuer);

    el = derNext(el->rest);
    if (!el || el->tag != 0x30) return Error("validade ausente");
    {
        Result<DerElement> nb = derNext(el->content);
        if (!nb) return Error("validade inválida");
        Result<DerElement> na = derNext(nb->rest);
        if (!na) return Error("validade inválida");
        // The whole elements go to parseTime, tags included, because X.509 allows both UTCTime and
        // GeneralizedTime here and the tag tells them apart.
        Result<std::int64_t> notBefore = crypto::parseTime(nb->element);
        Result<std::int64_t> notAfter = crypto::parseTime(na->element);
        if (!notBefore || !notAfter) return Error("validade inválida");
        c.notBefore = instant(*notBefore);
        c.notAfter = instant(*notAfter);
    }

    el = derNext(el->rest);
    if (!el || el->tag != 0x30) return Error("titular ausente");
    fillName(el->element, c.rawSubject, c.subject);

    el = derNext(el->rest);
    if (!el || el->tag != 0x30) return Error("chave pública ausente");
    c.rawSPKI.assign(el->element);
    Result<crypto::PublicKeyInfo> key = crypto::parsePublicKey(el->element);
    // An unreadable key does not fail the parse: its kind stays None, so the certificate can still
    // be listed, but cms::SignDetached refuses it.
    if (key) c.key = *key;
    return c;
}

Name nameFromAttributes(std::vector<crypto::NameAttribute> attributes) {
    Name n;
    // Values per named type, in the order of kNamedTypes.
    std::array<std::vector<std::string>, kNamedTypes.size()> values;
    // These point into attributes, which is therefore moved into the result only after the
    // components are built.
    std::vector<const crypto::NameAttribute*> others;
    for (const crypto::NameAttribute& a : attributes) {
        const NamedType* t = namedType(a.oid);
        if (t == nullptr) {
            others.push_back(&a);
            continue;
        }
        // A named attribute whose value is not text is left out entirely.
        if (!a.isText) continue;
        auto& list = values[static_cast<std::size_t>(t - kNamedTypes.data())];
        // A name holds one common name and one serial number: the last wins.
        if (singleValued(*t)) list.clear();
        list.push_back(a.value);
    }

    std::vector<std::string> components;
    // Values of one type share a component even when they were encoded apart: organisational units
    // A and B give "OU=A+OU=B".
    for (std::size_t i = 0; i < kNamedTypes.size(); ++i) {
        std::string component;
        for (const std::string& v : values[i]) {
            // An empty CN or SERIALNUMBER disappears from the text, while an empty value of
            // another type still prints, as in "O=".
            if (singleValued(kNamedTypes[i]) && v.empty()) continue;
            if (!component.empty()) component += '+';
            component += kNamedTypes[i].shortName;
            component += '=';
            component += escapeValue(v);
        }
        if (!component.empty()) components.push_back(std::move(component));
    }
    // Types outside the table follow the named ones, last encoded first, with the DER of the value
    // in hexadecimal: bytes 0C 01 41 under 1.2.3 give "1.2.3=#0c0141".
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
        components.push_back((*it)->oid + "=#" + lowerHex((*it)->valueDER));
    }
    for (const std::string& c : components) {
        if (!n.text.empty()) n.text += ',';
        n.text += c;
    }

    if (!values[1].empty()) n.commonName = values[1].back();
    n.organizationalUnit = values[2];
    n.organization = values[3];
    n.attributes = std::move(attributes);
    return n;
}

std::string thumbprint(std::string_view der) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The digits are upper-case because findCert compares them directly with the output of
    // normalizeThumbprint.
    for (std::uint8_t b : crypto::sha1(der)) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string normalizeThumbprint(std::string_view text) {
    // Upper-casing only matters for a-f here: no other character, ASCII or
    // not, upper-cases to a hexadecimal digit.
    std::string out;
    for (char c : text) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        // "ab:1f 9" becomes "AB1F9". The length is not checked; text without hexadecimal digits
        // gives an empty string, which equals no thumbprint.
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) out += c;
    }
    return out;
}

bool isICPBrasil(const ParsedCert& cert) {
    // This reads only what the names claim. listCerts uses it to choose which certificates are
    // worth a chain check, and the chain then decides.
    for (const auto* list : {&cert.subject.organization, &cert.issuer.organization, &cert.subject.organizationalUnit,
                             &cert.issuer.organizationalUnit}) {
        for (const std::string& v : *list) {
            if (toLowerUnicode(v).find("icp-brasil") != std::string::npos) return true;
        }
    }
    return false;
}

}  // namespace tavrin
