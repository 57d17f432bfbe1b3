// X.509 decoding of the crypto seam, bound to crypt32: the certificate,
// SubjectPublicKeyInfo, RSA keys, extensions and times are decoded by
// CryptDecodeObjectEx, which validates them and gives their values; a small
// DER walker of ours takes the raw elements (to-be-signed part, names, key)
// exactly as they stand in the input, applies the rules the decoder does
// not (no trailing data, minimal serial numbers, no repeated extensions),
// and decodes names. BCrypt checks that an elliptic-curve point lies on its
// curve.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/windows/sysdll.h"

namespace tavrin::crypto {

namespace {

using win::Proc;
using win::systemFunction;

using DecodeObjectExFn = BOOL(WINAPI*)(DWORD, LPCSTR, const BYTE*, DWORD, DWORD, PCRYPT_DECODE_PARA, void*, DWORD*);
using OpenAlgorithmProviderFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseAlgorithmProviderFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using ImportKeyPairFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                          ULONG, ULONG);
using DestroyKeyFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE);

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

constexpr char kOidRsa[] = "1.2.840.113549.1.1.1";
constexpr char kOidEc[] = "1.2.840.10045.2.1";

Error invalidCert(const char* why) { return Error(std::string("certificado X.509 inválido: ") + why); }

// --- The DER walker -----------------------------------------------------------

struct Element {
    std::uint8_t tag = 0;
    std::string_view whole;    // tag, length and content
    std::string_view content;
};

// Reads one element with a definite length from the front of data. Tags
// are single bytes; lengths take up to four bytes.
bool next(std::string_view& data, Element& out) {
    if (data.size() < 2) return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    if ((p[0] & 0x1F) == 0x1F) return false;
    std::size_t header = 2;
    std::size_t len = p[1];
    if (len >= 0x80) {
        const std::size_t n = len - 0x80;
        if (n == 0 || n > 4 || data.size() < 2 + n) return false;
        len = 0;
        for (std::size_t i = 0; i < n; ++i) len = (len << 8) | p[2 + i];
        header += n;
    }
    if (len > data.size() - header) return false;
    out.tag = p[0];
    out.whole = data.substr(0, header + len);
    out.content = data.substr(header, len);
    data.remove_prefix(out.whole.size());
    return true;
}

// Reads the next element and checks its tag.
bool next(std::string_view& data, Element& out, std::uint8_t tag) { return next(data, out) && out.tag == tag; }

// Exactly one element of the tag fills data.
bool whole(std::string_view data, Element& out, std::uint8_t tag) { return next(data, out, tag) && data.empty(); }

// --- crypt32's decoder --------------------------------------------------------

// A decoded structure in storage aligned for its pointers.
class Decoded {
public:
    template <class T>
    const T* as() const {
        return reinterpret_cast<const T*>(buf_.data());
    }
    // Bytes of the decoded structure.
    std::size_t size() const { return size_; }

    bool decode(LPCSTR type, std::string_view der) {
        auto fn = systemFunction<DecodeObjectExFn>(Proc::CryptDecodeObjectEx);
        if (fn == nullptr || der.size() > 0xFFFFFFFFu) return false;
        const auto* p = reinterpret_cast<const BYTE*>(der.data());
        const DWORD n = static_cast<DWORD>(der.size());
        DWORD size = 0;
        if (!fn(kEncoding, type, p, n, 0, nullptr, nullptr, &size) || size == 0) return false;
        buf_.assign((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
        size = static_cast<DWORD>(buf_.size() * sizeof(std::uint64_t));
        if (!fn(kEncoding, type, p, n, 0, nullptr, buf_.data(), &size)) return false;
        size_ = size;
        return true;
    }

private:
    std::vector<std::uint64_t> buf_;
    std::size_t size_ = 0;
};

bool decodes(LPCSTR type, std::string_view der) {
    Decoded d;
    return d.decode(type, der);
}

std::string_view viewOf(const BYTE* p, DWORD n) {
    return p == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(p), n);
}

// Seconds since 1970 of a FILETIME (100 ns units since 1601), rounded down.
std::int64_t secondsOf(const FILETIME& ft) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    const std::int64_t since1970 = ticks - 116444736000000000LL;
    std::int64_t s = since1970 / 10000000;
    if (since1970 % 10000000 < 0) --s;
    return s;
}

// --- Names --------------------------------------------------------------------

// The value types a name attribute may have (universal tags, primitive
// except SEQUENCE): the directory strings and the kinds kept as encoded
// values. Anything else makes the name invalid.
bool allowedValueTag(std::uint8_t tag) {
    switch (tag) {
        case 0x03: case 0x07: case 0x08: case 0x09: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
        case 0x12: case 0x13: case 0x14: case 0x16: case 0x1C: case 0x1D: case 0x1E: case 0x30:
            return true;
        default:
            return false;
    }
}

void putUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool validCodePoint(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
bool validUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t b = p[i];
        std::size_t len = 0;
        std::uint32_t c = 0, min = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, c = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c < min || !validCodePoint(c)) return false;
        i += len;
    }
    return true;
}

// The UTF-8 text of a string value; false when the content does not fit
// its type. Returns true with isText false for values of other types.
bool textOf(const Element& value, NameAttribute& attr) {
    const std::string_view c = value.content;
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.data());
    std::string text;
    switch (value.tag) {
        case 0x0C:  // UTF8String
            if (!validUtf8(c)) return false;
            text.assign(c);
            break;
        case 0x12:  // NumericString
        case 0x13:  // PrintableString
        case 0x14:  // T61String, read as Latin-1
        case 0x16:  // IA5String
            for (std::uint8_t b : c) putUtf8(text, b);
            break;
        case 0x1E:  // BMPString: UCS-2, big-endian
            if (c.size() % 2 != 0) return false;
            for (std::size_t i = 0; i < c.size(); i += 2) {
                const std::uint32_t u = (std::uint32_t{p[i]} << 8) | p[i + 1];
                if (!validCodePoint(u)) return false;
                putUtf8(text, u);
            }
            break;
        case 0x1C:  // UniversalString: UCS-4, big-endian
            if (c.size() % 4 != 0) return false;
            for (std::size_t i = 0; i < c.size(); i += 4) {
                const std::uint32_t u = (std::uint32_t{p[i]} << 24) | (std::uint32_t{p[i + 1]} << 16) |
                                        (std::uint32_t{p[i + 2]} << 8) | p[i + 3];
                if (!validCodePoint(u)) return false;
                putUtf8(text, u);
            }
            break;
        default:
            return true;
    }
    attr.value = std::move(text);
    attr.isText = true;
    return true;
}

// The dotted form of an OBJECT IDENTIFIER's content: base-128 arcs in
// their shortest form, the first two arcs sharing one number.
bool dottedOid(std::string_view content, std::string& out) {
    if (content.empty() || (static_cast<std::uint8_t>(content.back()) & 0x80) != 0) return false;
    out.clear();
    std::uint64_t arc = 0;
    bool first = true, start = true;
    for (char ch : content) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (start && b == 0x80) return false;  // a padded arc
        if (arc > (UINT64_MAX >> 7)) return false;
        arc = (arc << 7) | (b & 0x7F);
        start = (b & 0x80) == 0;
        if (!start) continue;
        if (first) {
            const std::uint64_t top = arc < 80 ? arc / 40 : 2;
            out = std::to_string(top) + '.' + std::to_string(arc - top * 40);
            first = false;
        } else {
            out += '.' + std::to_string(arc);
        }
        arc = 0;
    }
    return true;
}

// Names are decoded by the walker alone: crypt32's name decoder differs
// between systems on the value types it takes.
Result<std::vector<NameAttribute>> decodeName(std::string_view der) {
    const Error invalid("nome X.509 inválido");
    Element name;
    if (!whole(der, name, 0x30)) return invalid;
    std::vector<NameAttribute> out;
    std::string_view rdns = name.content;
    while (!rdns.empty()) {
        Element rdn;
        if (!next(rdns, rdn, 0x31)) return invalid;
        std::string_view attrs = rdn.content;
        while (!attrs.empty()) {
            Element seq, oid, value;
            if (!next(attrs, seq, 0x30)) return invalid;
            std::string_view fields = seq.content;
            if (!next(fields, oid, 0x06) || !next(fields, value) || !fields.empty()) return invalid;
            NameAttribute attr;
            if (!allowedValueTag(value.tag) || !dottedOid(oid.content, attr.oid)) return invalid;
            attr.valueDER.assign(value.whole);
            if (!textOf(value, attr)) return invalid;
            out.push_back(std::move(attr));
        }
    }
    return out;
}

// --- Public keys --------------------------------------------------------------

// Key algorithms known besides RSA and EC; their keys count as another kind.
bool knownOtherAlgorithm(const char* oid) {
    static const char* const known[] = {
        "1.2.840.113549.1.1.10",  // RSASSA-PSS
        "1.2.840.10040.4.1",      // DSA
        "1.2.840.113549.1.3.1",   // Diffie-Hellman
        "1.2.840.10046.2.1",      // X9.42 Diffie-Hellman
        "1.3.101.110",            // X25519
        "1.3.101.111",            // X448
        "1.3.101.112",            // Ed25519
        "1.3.101.113",            // Ed448
    };
    for (const char* k : known) {
        if (std::strcmp(oid, k) == 0) return true;
    }
    return false;
}

// Bit length of a little-endian magnitude.
int bitLength(const BYTE* le, std::size_t n) {
    while (n > 0 && le[n - 1] == 0) --n;
    if (n == 0) return 0;
    int bits = static_cast<int>((n - 1) * 8);
    for (unsigned top = le[n - 1]; top != 0; top >>= 1) ++bits;
    return bits;
}

bool rsaKey(const CRYPT_BIT_BLOB& bits, PublicKeyInfo& info) {
    Decoded blob;
    if (!blob.decode(RSA_CSP_PUBLICKEYBLOB, viewOf(bits.pbData, bits.cbData))) return false;
    const std::size_t head = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
    if (blob.size() < head) return false;
    const auto* bytes = blob.as<BYTE>();
    RSAPUBKEY pub;
    std::memcpy(&pub, bytes + sizeof(BLOBHEADER), sizeof pub);
    const std::size_t modulusBytes = pub.bitlen / 8;
    if (modulusBytes == 0 || modulusBytes > blob.size() - head) return false;
    info.kind = KeyKind::RSA;
    info.rsaBits = bitLength(bytes + head, modulusBytes);
    return info.rsaBits > 0;
}

struct Curve {
    std::string_view oidDER;  // the OBJECT IDENTIFIER element
    const wchar_t* algorithm;
    ULONG magic;
    std::size_t coordinate;  // bytes of one coordinate
};

const Curve kCurves[] = {
    {std::string_view("\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07", 10), BCRYPT_ECDSA_P256_ALGORITHM,
     BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32},
    {std::string_view("\x06\x05\x2B\x81\x04\x00\x22", 7), BCRYPT_ECDSA_P384_ALGORITHM, BCRYPT_ECDSA_PUBLIC_P384_MAGIC,
     48},
    {std::string_view("\x06\x05\x2B\x81\x04\x00\x23", 7), BCRYPT_ECDSA_P521_ALGORITHM, BCRYPT_ECDSA_PUBLIC_P521_MAGIC,
     66},
};

// Whether BCrypt takes the uncompressed point as a public key of the curve
// (it refuses points that are not on the curve). When BCrypt or the curve's
// provider is not there, the point is taken on its form alone.
bool pointOnCurve(const Curve& curve, std::string_view xy) {
    auto open = systemFunction<OpenAlgorithmProviderFn>(Proc::BCryptOpenAlgorithmProvider);
    auto close = systemFunction<CloseAlgorithmProviderFn>(Proc::BCryptCloseAlgorithmProvider);
    auto import = systemFunction<ImportKeyPairFn>(Proc::BCryptImportKeyPair);
    auto destroy = systemFunction<DestroyKeyFn>(Proc::BCryptDestroyKey);
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (open == nullptr || close == nullptr || import == nullptr || destroy == nullptr ||
        !BCRYPT_SUCCESS(open(&alg, curve.algorithm, nullptr, 0))) {
        return true;
    }
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + xy.size());
    const BCRYPT_ECCKEY_BLOB head{curve.magic, static_cast<ULONG>(curve.coordinate)};
    std::memcpy(blob.data(), &head, sizeof head);
    std::memcpy(blob.data() + sizeof head, xy.data(), xy.size());
    BCRYPT_KEY_HANDLE key = nullptr;
    const NTSTATUS st =
        import(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(), static_cast<ULONG>(blob.size()), 0);
    if (BCRYPT_SUCCESS(st)) destroy(key);
    close(alg, 0);
    return BCRYPT_SUCCESS(st);
}

// An EC key: named-curve or explicit parameters and a point in
// uncompressed (0x04) or compressed (0x02, 0x03) form of the curve's size.
bool ecKey(const CERT_PUBLIC_KEY_INFO& spki, PublicKeyInfo& info) {
    const std::string_view params = viewOf(spki.Algorithm.Parameters.pbData, spki.Algorithm.Parameters.cbData);
    const std::string_view point = viewOf(spki.PublicKey.pbData, spki.PublicKey.cbData);
    Element p;
    if (spki.PublicKey.cUnusedBits != 0 || point.empty()) return false;
    if (!(whole(params, p, 0x06) || whole(params, p, 0x30))) return false;
    const std::uint8_t form = static_cast<std::uint8_t>(point[0]);
    for (const Curve& c : kCurves) {
        if (params != c.oidDER) continue;
        if (form == 0x04) {
            if (point.size() != 1 + 2 * c.coordinate || !pointOnCurve(c, point.substr(1))) return false;
        } else if (form != 0x02 && form != 0x03) {
            return false;
        } else if (point.size() != 1 + c.coordinate) {
            return false;
        }
        info.kind = KeyKind::ECDSA;
        return true;
    }
    // A curve of other parameters: the form of the point only.
    if (form == 0x04 ? point.size() % 2 != 1 || point.size() < 3 : (form != 0x02 && form != 0x03) || point.size() < 2) {
        return false;
    }
    info.kind = KeyKind::ECDSA;
    return true;
}

enum class KeyResult { Ok, Invalid, Unknown };

KeyResult keyOf(const CERT_PUBLIC_KEY_INFO& spki, PublicKeyInfo& info) {
    const char* oid = spki.Algorithm.pszObjId;
    if (oid == nullptr) return KeyResult::Invalid;
    if (std::strcmp(oid, kOidRsa) == 0) return rsaKey(spki.PublicKey, info) ? KeyResult::Ok : KeyResult::Invalid;
    if (std::strcmp(oid, kOidEc) == 0) return ecKey(spki, info) ? KeyResult::Ok : KeyResult::Invalid;
    info.kind = KeyKind::Other;
    return knownOtherAlgorithm(oid) ? KeyResult::Ok : KeyResult::Unknown;
}

// --- Certificates -------------------------------------------------------------

// INTEGER content in its shortest form: not empty, no redundant leading
// 0x00 or 0xFF byte.
bool minimalInteger(std::string_view c) {
    if (c.empty()) return false;
    if (c.size() < 2) return true;
    const auto b0 = static_cast<std::uint8_t>(c[0]), b1 = static_cast<std::uint8_t>(c[1]);
    return !((b0 == 0x00 && (b1 & 0x80) == 0) || (b0 == 0xFF && (b1 & 0x80) != 0));
}

// Extensions whose value must decode, each with crypt32's structure for it;
// each may appear only once.
struct KnownExtension {
    const char* oid;
    LPCSTR type;
};
const KnownExtension kKnownExtensions[] = {
    {"2.5.29.19", X509_BASIC_CONSTRAINTS2},  {"2.5.29.15", X509_KEY_USAGE},
    {"2.5.29.37", X509_ENHANCED_KEY_USAGE},  {"2.5.29.14", X509_OCTET_STRING},
    {"2.5.29.35", X509_AUTHORITY_KEY_ID2},   {"2.5.29.17", X509_ALTERNATE_NAME},
    {"2.5.29.18", X509_ALTERNATE_NAME},      {"2.5.29.30", X509_NAME_CONSTRAINTS},
    {"2.5.29.31", X509_CRL_DIST_POINTS},
};

bool extensionsWellFormed(const CERT_INFO& info) {
    for (DWORD i = 0; i < info.cExtension; ++i) {
        const CERT_EXTENSION& ext = info.rgExtension[i];
        if (ext.pszObjId == nullptr) return false;
        for (const KnownExtension& k : kKnownExtensions) {
            if (std::strcmp(ext.pszObjId, k.oid) != 0) continue;
            if (!decodes(k.type, viewOf(ext.Value.pbData, ext.Value.cbData))) return false;
            for (DWORD j = 0; j < i; ++j) {
                if (info.rgExtension[j].pszObjId != nullptr && std::strcmp(info.rgExtension[j].pszObjId, k.oid) == 0) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The raw elements of a certificate, as they stand in the input.
struct RawCert {
    Element cert, tbs, serial, issuer, validity, subject, spki;
};

// Walks certificate { tbs, algorithm, signature } and tbs { [0] version,
// serial, algorithm, issuer, validity, subject, key, ... }.
bool walk(std::string_view der, RawCert& r) {
    Element alg, sig, sigAlg, version;
    if (!whole(der, r.cert, 0x30)) return false;
    std::string_view outer = r.cert.content;
    if (!next(outer, r.tbs, 0x30) || !next(outer, alg, 0x30) || !next(outer, sig, 0x03) || !outer.empty()) {
        return false;
    }
    std::string_view f = r.tbs.content;
    std::string_view probe = f;
    if (next(probe, version, 0xA0)) f = probe;
    return next(f, r.serial, 0x02) && next(f, sigAlg, 0x30) && next(f, r.issuer, 0x30) &&
           next(f, r.validity, 0x30) && next(f, r.subject, 0x30) && next(f, r.spki, 0x30);
}

}  // namespace

Result<X509Fields> parseX509(std::string_view der) {
    // The certificate element alone goes to the decoder; what follows it is
    // refused after the structure is known to be sound.
    std::string_view rest = der;
    Element first;
    if (!next(rest, first, 0x30)) return invalidCert("estrutura DER inválida");
    const std::string_view certDER = first.whole;

    Decoded decoded;
    RawCert raw;
    if (!decoded.decode(X509_CERT_TO_BE_SIGNED, certDER) || !walk(certDER, raw) ||
        !minimalInteger(raw.serial.content) || !decodeName(raw.issuer.whole) || !decodeName(raw.subject.whole)) {
        return invalidCert("estrutura DER inválida");
    }
    if (!rest.empty()) return invalidCert("dados após o certificado");
    const CERT_INFO& info = *decoded.as<CERT_INFO>();
    if (info.dwVersion > CERT_V3) return invalidCert("versão desconhecida");
    if (!extensionsWellFormed(info)) return invalidCert("extensão malformada");
    if ((static_cast<std::uint8_t>(raw.serial.content[0]) & 0x80) != 0) {
        return invalidCert("número de série negativo");
    }

    X509Fields f;
    f.der.assign(raw.cert.whole);
    f.tbs.assign(raw.tbs.whole);
    f.serial.assign(raw.serial.content);
    f.issuer.assign(raw.issuer.whole);
    f.subject.assign(raw.subject.whole);
    f.spki.assign(raw.spki.whole);
    f.notBefore = secondsOf(info.NotBefore);
    f.notAfter = secondsOf(info.NotAfter);
    if (keyOf(info.SubjectPublicKeyInfo, f.key) == KeyResult::Invalid) return invalidCert("chave pública inválida");
    return f;
}

Result<PublicKeyInfo> parsePublicKey(std::string_view spki) {
    Element el;
    Decoded decoded;
    PublicKeyInfo info;
    if (!whole(spki, el, 0x30) || !decoded.decode(X509_PUBLIC_KEY_INFO, spki) ||
        keyOf(*decoded.as<CERT_PUBLIC_KEY_INFO>(), info) != KeyResult::Ok) {
        return Error("chave pública inválida");
    }
    return info;
}

Result<std::vector<NameAttribute>> parseName(std::string_view der) { return decodeName(der); }

Result<std::int64_t> parseTime(std::string_view der) {
    Element el;
    Decoded decoded;
    if (!(whole(der, el, 0x17) || whole(der, el, 0x18)) || !decoded.decode(X509_CHOICE_OF_TIME, der)) {
        return Error("data inválida");
    }
    return secondsOf(*decoded.as<FILETIME>());
}

}  // namespace tavrin::crypto
