// X.509 decoding of the crypto seam, bound to OpenSSL: the strict
// certificate parser, SubjectPublicKeyInfo, names and times.
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>

#include "platform/crypto.h"

namespace tavrin::crypto {
namespace {

// These deleters let the parsers below return at any failed step without freeing by hand.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct NameFree {
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TimeFree {
    void operator()(ASN1_TIME* t) const { ASN1_TIME_free(t); }
};

const unsigned char* bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

Error invalidCert(const char* why) {
    return Error(std::string("certificado X.509 inválido: ") + why);
}

// Seconds since the epoch of a broken-down UTC time, for any year (time_t
// conversions of the C library are limited on some platforms).
std::int64_t epochSeconds(const struct tm& t) {
    using namespace std::chrono;
    // struct tm counts years from 1900 and months from 0, chrono from year 0 and month 1. 1
    // January 2000 arrives as year 100, month 0, and gives 10957 days, or 946684800 seconds.
    const year_month_day ymd{year{t.tm_year + 1900}, month{static_cast<unsigned>(t.tm_mon + 1)},
                             day{static_cast<unsigned>(t.tm_mday)}};
    const std::int64_t days = sys_days(ymd).time_since_epoch().count();
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

bool timeOf(const ASN1_TIME* t, std::int64_t& out) {
    struct tm tm {};
    // The null test comes first because ASN1_TIME_to_tm reads null as the current time. On failure
    // out keeps its old value.
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    out = epochSeconds(tm);
    return true;
}

// Reads one element header with the library's decoder, refusing the
// indefinite form, and returns the element and the content.
bool nextElement(std::string_view& data, std::string_view& element, std::string_view& content) {
    // Both results are views into the bytes of data, which moves past the element on success only.
    // For 30 03 02 01 05 the header is 2 bytes, the element all 5 and the content the last 3. data
    // must not be the same variable as element or content.
    const unsigned char* p = bytesOf(data);
    long len = 0;
    int tag = 0, cls = 0;
    const int ret = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(data.size()));
    // Bit 0x80 reports a header that could not be read, bit 0x01 the indefinite length.
    if ((ret & 0x80) != 0 || (ret & 0x01) != 0) return false;
    const std::size_t header = static_cast<std::size_t>(p - bytesOf(data));
    if (len < 0 || static_cast<std::size_t>(len) > data.size() - header) return false;
    element = data.substr(0, header + static_cast<std::size_t>(len));
    content = data.substr(header, static_cast<std::size_t>(len));
    data.remove_prefix(element.size());
    return true;
}

PublicKeyInfo infoOf(const EVP_PKEY* key) {
    PublicKeyInfo info;
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
            info.kind = KeyKind::RSA;
            info.rsaBits = EVP_PKEY_get_bits(key);
            break;
        case EVP_PKEY_EC:
            info.kind = KeyKind::ECDSA;
            break;
        // A key marked for RSA-PSS has a type id of its own, so it ends up here too, with rsaBits
        // left at 0.
        default:
            info.kind = KeyKind::Other;
            break;
    }
    return info;
}

}  // namespace

Result<X509Fields> parseX509(std::string_view der) {
    const unsigned char* p = bytesOf(der);
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return invalidCert("estrutura DER inválida");
    // d2i_X509 moves p past what it read, so any other end position means extra bytes follow.
    if (p != bytesOf(der) + der.size()) return invalidCert("dados após o certificado");
    // Versions are encoded from 0, so version 3 is the number 2.
    if (X509_get_version(cert.get()) > X509_VERSION_3) return invalidCert("versão desconhecida");
    // Asking for the flags makes OpenSSL decode the extensions, which d2i_X509 alone leaves
    // undecoded.
    if ((X509_get_extension_flags(cert.get()) & EXFLAG_INVALID) != 0) {
        return invalidCert("extensão malformada");
    }

    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
    if (serial == nullptr || ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER) {
        return invalidCert("número de série negativo");
    }

    X509Fields f;
    // The raw elements come from the bytes as received, so that they are
    // exactly what a signature over them covers.
    std::string_view rest = der, whole, certContent, tbs, tbsContent, el, content;
    // The first call opens the certificate, the second its first element, the to-be-signed part;
    // tbsContent then holds the fields one after another.
    if (!nextElement(rest, whole, certContent) || !nextElement(certContent, tbs, tbsContent)) {
        return invalidCert("codificação DER inválida");
    }
    f.der.assign(whole);
    f.tbs.assign(tbs);
    // version (optional), serial, signature algorithm, issuer, validity,
    // subject, SubjectPublicKeyInfo
    std::string_view fields[6];
    int n = 0;
    // Stops after the sixth field, so the optional identifiers and extensions behind the key are
    // not visited.
    while (n < 6 && nextElement(tbsContent, el, content)) {
        // The tag 0xA0 marks the explicit version, which version 1 certificates omit. Skipping it
        // without counting keeps the slots the same either way: 0 serial, 2 issuer, 4 subject, 5
        // key.
        if (n == 0 && static_cast<unsigned char>(el[0]) == 0xA0) continue;
        fields[n++] = el;
    }
    if (n < 6) return invalidCert("codificação DER inválida");
    f.spki.assign(fields[5]);

    // raw will point into memory owned by cert, so the names are copied into f before cert is
    // released.
    const unsigned char* raw = nullptr;
    size_t rawLen = 0;
    if (X509_NAME_get0_der(X509_get_issuer_name(cert.get()), &raw, &rawLen) != 1) {
        return invalidCert("emissor inválido");
    }
    f.issuer.assign(reinterpret_cast<const char*>(raw), rawLen);
    if (X509_NAME_get0_der(X509_get_subject_name(cert.get()), &raw, &rawLen) != 1) {
        return invalidCert("titular inválido");
    }
    f.subject.assign(reinterpret_cast<const char*>(raw), rawLen);

    // The INTEGER's content as received: the library keeps the magnitude
    // only, without the zero that keeps a serial with its top bit set positive.
    std::string_view serialRest = fields[0], serialElement, serialContent;
    // fields[0] is a whole element, so its header is taken off again. 02 02 00 FF keeps the
    // content 00 FF, while the library's magnitude would be FF alone.
    if (!nextElement(serialRest, serialElement, serialContent)) return invalidCert("codificação DER inválida");
    f.serial.assign(serialContent);

    if (!timeOf(X509_get0_notBefore(cert.get()), f.notBefore) ||
        !timeOf(X509_get0_notAfter(cert.get()), f.notAfter)) {
        return invalidCert("validade inválida");
    }

    // RSA and EC keys must decode; keys of algorithms the library does not
    // know are recorded as another kind.
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert.get());
    ASN1_OBJECT* alg = nullptr;
    if (pub == nullptr || X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, pub) != 1) {
        return invalidCert("chave pública inválida");
    }
    const int algNid = OBJ_obj2nid(alg);
    // Borrowed from the certificate and not freed here. Null means the key did not decode; algNid
    // then separates a broken RSA or EC key, which is refused, from an unknown algorithm.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (key != nullptr) {
        f.key = infoOf(key);
    } else if (algNid == NID_rsaEncryption || algNid == NID_X9_62_id_ecPublicKey) {
        return invalidCert("chave pública inválida");
    } else {
        f.key.kind = KeyKind::Other;
    }
    return f;
}

Result<PublicKeyInfo> parsePublicKey(std::string_view spki) {
    const unsigned char* p = bytesOf(spki);
    std::unique_ptr<EVP_PKEY, KeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    // The end position is compared as in parseX509, so a key followed by other bytes fails.
    if (!key || p != bytesOf(spki) + spki.size()) return Error("chave pública inválida");
    return infoOf(key.get());
}

Result<std::vector<NameAttribute>> parseName(std::string_view der) {
    const unsigned char* p = bytesOf(der);
    std::unique_ptr<X509_NAME, NameFree> name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
    if (!name || p != bytesOf(der) + der.size()) return Error("nome X.509 inválido");

    std::vector<NameAttribute> out;
    // Entries are counted across the whole name, so attributes that share one RDN come out as
    // separate items and the grouping is lost.
    const int count = X509_NAME_entry_count(name.get());
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), i);
        const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(entry);
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        NameAttribute attr;
        char oid[128];
        // The final 1 asks for the dotted form even when OpenSSL knows a name for the object. The
        // result is the full length needed, so a value of 128 or more means the text was cut to
        // fit.
        const int oidLen = OBJ_obj2txt(oid, sizeof oid, obj, 1);
        if (oidLen <= 0 || oidLen >= static_cast<int>(sizeof oid)) return Error("nome X.509 inválido");
        attr.oid.assign(oid, static_cast<std::size_t>(oidLen));

        unsigned char* enc = nullptr;
        // With enc null the library allocates the buffer, which is ours to free once copied. The
        // value is encoded under its own string type, tag included.
        const int encLen = i2d_ASN1_PRINTABLE(const_cast<ASN1_STRING*>(data), &enc);
        if (encLen <= 0) return Error("nome X.509 inválido");
        attr.valueDER.assign(reinterpret_cast<const char*>(enc), static_cast<std::size_t>(encLen));
        OPENSSL_free(enc);

        switch (ASN1_STRING_type(data)) {
            case V_ASN1_UTF8STRING:
            case V_ASN1_PRINTABLESTRING:
            case V_ASN1_IA5STRING:
            case V_ASN1_T61STRING:
            case V_ASN1_BMPSTRING:
            case V_ASN1_NUMERICSTRING:
            case V_ASN1_UNIVERSALSTRING:
            case V_ASN1_VISIBLESTRING: {
                unsigned char* utf8 = nullptr;
                // Converts from the string's own encoding: a BMPString holding 00 E9 becomes the
                // bytes C3 A9. This buffer also has to be freed here.
                const int len = ASN1_STRING_to_UTF8(&utf8, data);
                if (len < 0) return Error("nome X.509 inválido");
                attr.value.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(len));
                OPENSSL_free(utf8);
                // Set even for an empty text, which tells it apart from a value that is not text.
                attr.isText = true;
                break;
            }
            // Other types leave value empty, and the caller still has the encoded bytes in
            // valueDER.
            default:
                break;
        }
        out.push_back(std::move(attr));
    }
    return out;
}

Result<std::int64_t> parseTime(std::string_view der) {
    const unsigned char* p = bytesOf(der);
    std::unique_ptr<ASN1_TIME, TimeFree> t(d2i_ASN1_TIME(nullptr, &p, static_cast<long>(der.size())));
    std::int64_t out = 0;
    // timeOf is called last, once the element has decoded and filled the whole input; out is
    // returned only if it succeeded.
    if (!t || p != bytesOf(der) + der.size() || !timeOf(t.get(), out)) return Error("data inválida");
    return out;
}

}  // namespace tavrin::crypto
