// Strict X.509 decoding of the crypto seam on certificates, keys, names and
// times built here byte by byte (a certificate needs no valid signature to
// be parsed). The same program runs against every platform's binding, so
// the fields and failure texts below are what each binding must give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cms/der.h"
#include "platform/crypto.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavrin::crypto {
namespace {

using cms::integer;
using cms::mustOID;
using cms::seq;
using cms::tlv;

// Builds DER from small nested helpers and checks what parseX509, parsePublicKey, parseName and
// parseTime make of it. The helpers wrap bytes into values, values into names and keys, and
// CertParts joins those into a certificate in which a test case swaps single parts. As the parts
// stay at hand as strings, the raw fields a parser returns can be compared with them byte for
// byte. Refusals are checked by their full text, and cases in which Wine differs are passed over
// at run time through underWine.
std::string unhex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// Wine stands in for Windows in the Windows build's tests; the few places
// where it behaves differently are marked where they are skipped.
bool underWine() {
#ifdef _WIN32
    // ntdll is loaded in every Windows process, so looking up its handle is enough and nothing has
    // to be released.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not, so finding it tells the
    // two apart.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// DER NULL, tag 5 with length 0. The explicit size is needed because the literal contains a zero
// byte, where a plain C string would end.
const std::string kNull("\x05\x00", 2);

// The first content byte of a BIT STRING counts the unused bits at its end; zero means the content
// is whole bytes.
std::string bits(std::string_view content) { return tlv(0x03, {std::string(1, '\0'), content}); }
// Takes the tag as a raw number and does not check the bytes against it, so tests also use it for
// integers, booleans and times, malformed ones included.
std::string str(std::uint8_t tag, std::string_view bytes) { return tlv(tag, {bytes}); }
// The value must already be complete DER, usually from str; only the OID is encoded here.
std::string atv(std::string_view oid, std::string_view value) { return seq({mustOID(oid), value}); }
// A SET whose members go in as listed. DER would want them sorted, and the issuer below relies on
// their staying unsorted.
std::string rdn(std::initializer_list<std::string_view> attributes) { return tlv(0x31, attributes); }

// An RSA key whose 256-byte modulus starts with the given byte.
std::string rsaKey(char top) {
    // 1 + 254 + 1 bytes. The first byte decides the bit length: 0xC5 has its top bit set and gives
    // 2048 bits, 0x5A has it clear and gives 2047. The final 1 makes the number odd, as an RSA
    // modulus has to be.
    const std::string modulus = top + std::string(254, '\x37') + "\x01";
    return seq({seq({mustOID("1.2.840.113549.1.1.1"), kNull}),
                bits(seq({cms::unsignedInt(modulus), integer(65537)}))});
}

// The second OID names the curve P-256 and takes the place RSA gives to NULL. The point goes in
// unchecked, so tests can pass a shortened or altered one.
std::string ecKey(std::string_view point) {
    return seq({seq({mustOID("1.2.840.10045.2.1"), mustOID("1.2.840.10045.3.1.7")}), bits(point)});
}

// The base point of P-256, a point on the curve.
const std::string kP256Base = unhex(
    "046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
    "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5");

// The value is DER wrapped once more in an OCTET STRING, so a broken value leaves the
// certificate's outer structure intact. The critical flag is left out, which means false.
std::string extension(std::string_view oid, std::string_view value) {
    return seq({mustOID(oid), cms::octets(value)});
}

// Each field holds one complete DER element, so a case can replace it or blank it to leave it out.
// tbs and der assemble the fields anew at each call, so changes have to be made before calling
// them.
struct CertParts {
    // Versions are numbered from zero: 2 means v3.
    std::string version = tlv(0xA0, {integer(2)});
    std::string serial = str(0x02, unhex("0080"));  // 128: the zero keeps it positive
    std::string alg = seq({mustOID("1.2.840.113549.1.1.11"), kNull});
    // A multi-valued RDN whose members are not in DER's sorted order: taken
    // as received, never re-encoded.
    std::string issuer = seq({rdn({atv("2.5.4.6", str(0x13, "BR"))}),
                              rdn({atv("2.5.4.7", str(0x16, "Recife")), atv("2.5.4.11", str(0x0C, "AC"))})});
    // One date of each time type. 2051 needs the four-digit form, because two-digit years end at
    // 2049.
    std::string validity = seq({str(0x17, "250101000000Z"), str(0x18, "20510630235959Z")});
    std::string subject = seq({rdn({atv("2.5.4.3", str(0x0C, "Fulano de Tal"))})});
    std::string spki = rsaKey('\xC5');
    // Basic constraints with the CA flag set, then a subject key identifier. The identifier is
    // itself an OCTET STRING, so it ends up wrapped twice.
    std::string extensions = tlv(0xA3, {seq({extension("2.5.29.19", seq({str(0x01, "\xFF")})),
                                             extension("2.5.29.14", cms::octets("key-id"))})});

    // X.509 fixes this order. A blanked field adds no bytes, which is how an optional element is
    // left out.
    std::string tbs() const { return seq({version, serial, alg, issuer, validity, subject, spki, extensions}); }
    // Uses the same algorithm element inside and outside the signed part, as X.509 requires the
    // two to match.
    std::string der() const { return seq({tbs(), alg, bits("not a real signature")}); }
};

TEST(CryptoX509, FieldsComeFromTheInput) {
    struct Case {
        const char* name;
        std::function<void(CertParts&)> change;
        KeyKind kind;
        int rsaBits;
        bool wineRefuses = false;  // see the case
    };
    // The v1 case blanks both version and extensions: v1 is the default, which DER leaves out, and
    // extensions exist only in v3. A key of an unknown algorithm is no error for parseX509; it is
    // reported as Other.
    const Case cases[] = {
        {"RSA 2048, v3 with extensions", [](CertParts&) {}, KeyKind::RSA, 2048},
        // Alternative names with an otherName, as ICP-Brasil certificates
        // carry the holder's CPF. Wine's crypt32 decodes no otherName (it
        // refuses the extension), Windows' does.
        {"alternative names with an otherName",
         [](CertParts& c) {
             // The outer 0xA0 selects the otherName form, and the inner one is the explicit tag
             // around its value. The 0x81 entry after it is an e-mail address.
             const std::string cpf = tlv(0xA0, {mustOID("2.16.76.1.3.1"), tlv(0xA0, {str(0x0C, "0101198012345678901")})});
             c.extensions = tlv(0xA3, {seq({extension("2.5.29.17", seq({cpf, str(0x81, "fulano@example.com")}))})});
         },
         KeyKind::RSA, 2048, true},
        {"RSA 2047 bits, v1", [](CertParts& c) { c.spki = rsaKey('\x5A'), c.version = c.extensions = ""; },
         KeyKind::RSA, 2047},
        {"EC P-256", [](CertParts& c) { c.spki = ecKey(kP256Base); }, KeyKind::ECDSA, 0},
        {"key of an unknown algorithm",
         [](CertParts& c) { c.spki = seq({seq({mustOID("1.2.3.4.5")}), bits("key")}); }, KeyKind::Other, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wineRefuses && underWine()) continue;
        CertParts parts;
        c.change(parts);
        const std::string der = parts.der();
        Result<X509Fields> f = parseX509(der);
        // A failed ASSERT leaves the whole test, not just this case, so the fields below are read
        // only from a successful result.
        ASSERT_TRUE(f.ok()) << f.error().text();
        EXPECT_EQ(f->der, der);
        EXPECT_EQ(f->tbs, parts.tbs());
        // The serial comes back as content bytes without tag and length, its leading zero kept,
        // whereas issuer, subject and spki are whole elements with their headers.
        EXPECT_EQ(f->serial, unhex("0080"));
        EXPECT_EQ(f->issuer, parts.issuer);
        EXPECT_EQ(f->subject, parts.subject);
        EXPECT_EQ(f->spki, parts.spki);
        EXPECT_EQ(f->notBefore, 1735689600);  // UTCTime 2025-01-01 00:00:00
        EXPECT_EQ(f->notAfter, 2571782399);   // GeneralizedTime 2051-06-30 23:59:59
        EXPECT_EQ(f->key.kind, c.kind);
        // Zero for keys that are not RSA, the same value withKey's callers use in the profile
        // tests.
        EXPECT_EQ(f->key.rsaBits, c.rsaBits);
    }
}

TEST(CryptoX509, Refusals) {
    struct Case {
        const char* name;
        std::function<std::string(CertParts&)> build;
        const char* why;
        bool wineTakesIt = false;  // see the case
    };
    // Each lambda alters a part, then returns the assembled bytes; the comma operator keeps that
    // order. The serial 0005 is refused because its zero is needless, while 0080 above needs its
    // zero: a lone 80 has the sign bit set and reads as negative. The integer 3 stands for version
    // 4.
    const Case cases[] = {
        {"trailing byte", [](CertParts& c) { return c.der() + '\0'; }, "dados após o certificado"},
        {"truncated", [](CertParts& c) { return c.der().substr(0, c.der().size() - 1); }, "estrutura DER inválida"},
        {"not a certificate", [](CertParts&) { return cms::octets("x"); }, "estrutura DER inválida"},
        {"serial with a needless leading zero",
         [](CertParts& c) { return c.serial = str(0x02, unhex("0005")), c.der(); }, "estrutura DER inválida"},
        {"version 4", [](CertParts& c) { return c.version = tlv(0xA0, {integer(3)}), c.der(); },
         "versão desconhecida"},
        {"malformed basic constraints",
         [](CertParts& c) {
             // The value announces two content bytes and has none. The OCTET STRING around it is
             // sound, so the refusal names the extension and not the DER structure.
             return c.extensions = tlv(0xA3, {seq({extension("2.5.29.19", "\x01\x02")})}), c.der();
         },
         "extensão malformada"},
        {"negative serial", [](CertParts& c) { return c.serial = str(0x02, "\x80"), c.der(); },
         "número de série negativo"},
        {"RSA key without a modulus",
         [](CertParts& c) {
             // The algorithm says RSA, but the key bytes are not a SEQUENCE of modulus and
             // exponent.
             return c.spki = seq({seq({mustOID("1.2.840.113549.1.1.1"), kNull}), bits("\x01\x02\x03")}), c.der();
         },
         "chave pública inválida"},
        {"EC point off the curve",
         [](CertParts& c) {
             std::string point = kP256Base;
             // Flips the lowest bit of Y. Length and leading byte stay right, so it takes a check
             // against the curve equation to notice.
             point.back() ^= 1;
             return c.spki = ecKey(point), c.der();
         },
         // Wine's BCrypt imports EC public keys without checking the point.
         "chave pública inválida", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wineTakesIt && underWine()) continue;
        CertParts parts;
        Result<X509Fields> f = parseX509(c.build(parts));
        ASSERT_FALSE(f.ok());
        EXPECT_EQ(f.error().text(), std::string("certificado X.509 inválido: ") + c.why);
    }
}

// Feeds the key structure on its own, without a certificate around it. The refusal text is the
// same whatever is wrong with the key.
TEST(CryptoX509, PublicKeys) {
    Result<PublicKeyInfo> rsa = parsePublicKey(rsaKey('\xC5'));
    ASSERT_TRUE(rsa.ok()) << rsa.error().text();
    EXPECT_EQ(rsa->kind, KeyKind::RSA);
    EXPECT_EQ(rsa->rsaBits, 2048);
    Result<PublicKeyInfo> ec = parsePublicKey(ecKey(kP256Base));
    ASSERT_TRUE(ec.ok()) << ec.error().text();
    EXPECT_EQ(ec->kind, KeyKind::ECDSA);
    EXPECT_EQ(ec->rsaBits, 0);

    // Adding '\0' as a char appends a real zero byte, which the string literal "\0" would not. The
    // EC point is cut to 40 of its 65 bytes. The unknown algorithm, accepted inside a certificate
    // as Other, is refused here.
    std::vector<std::string> bad = {rsaKey('\xC5') + '\0', ecKey(kP256Base.substr(0, 40)),
                                    seq({seq({mustOID("1.2.3.4.5")}), bits("key")}), std::string()};
    if (!underWine()) {  // Wine's BCrypt imports EC public keys without checking the point
        std::string offCurve = kP256Base;
        // Byte 5 lies in X, so together with the altered Y in Refusals both coordinates are
        // covered.
        offCurve[5] ^= 0x10;
        bad.push_back(ecKey(offCurve));
    }
    for (const std::string& key : bad) {
        Result<PublicKeyInfo> k = parsePublicKey(key);
        ASSERT_FALSE(k.ok()) << key.size();
        EXPECT_EQ(k.error().text(), "chave pública inválida");
    }
}

TEST(CryptoX509, NameAttributesInEncodingOrder) {
    struct Want {
        const char* oid;
        std::string valueDER;
        bool isText;
        std::string value;
    };
    // Whatever the string type, value is UTF-8. BMPString has two bytes per character, so 20AC
    // becomes "€"; UniversalString has four, so 0001F600 becomes one character of four UTF-8
    // bytes. The last row is no string: its DER is kept, isText is false and value stays empty.
    const std::vector<Want> want = {
        {"2.5.4.3", str(0x0C, "José da Silva"), true, "José da Silva"},
        {"2.5.4.6", str(0x13, "BR"), true, "BR"},
        {"2.5.4.10", str(0x1E, unhex("00410063006520AC")), true, "Ace€"},          // BMPString
        {"1.2.840.113549.1.9.1", str(0x16, "a@b"), true, "a@b"},                   // IA5String
        {"2.5.4.11", str(0x14, "Caf\xE9"), true, "Café"},                          // T61String, Latin-1
        {"2.5.4.8", str(0x1C, unhex("000020AC0001F600")), true, "€\xF0\x9F\x98\x80"},  // UniversalString
        {"2.5.4.5", str(0x12, "0123"), true, "0123"},                              // NumericString
        {"2.999.3", seq({integer(7)}), false, ""},                                 // not a string
    };
    // Eight attributes in seven RDNs, as entries 3 and 4 share one. The parser returns a flat list
    // in encoded order, so the index in want is also the index in the result.
    const std::string der = seq({rdn({atv(want[0].oid, want[0].valueDER)}), rdn({atv(want[1].oid, want[1].valueDER)}),
                                 rdn({atv(want[2].oid, want[2].valueDER)}),
                                 rdn({atv(want[3].oid, want[3].valueDER), atv(want[4].oid, want[4].valueDER)}),
                                 rdn({atv(want[5].oid, want[5].valueDER)}), rdn({atv(want[6].oid, want[6].valueDER)}),
                                 rdn({atv(want[7].oid, want[7].valueDER)})});
    Result<std::vector<NameAttribute>> got = parseName(der);
    ASSERT_TRUE(got.ok()) << got.error().text();
    // Must hold before the loop, which indexes both lists by the same counter.
    ASSERT_EQ(got->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].oid);
        EXPECT_EQ((*got)[i].oid, want[i].oid);
        EXPECT_EQ((*got)[i].valueDER, want[i].valueDER);
        EXPECT_EQ((*got)[i].isText, want[i].isText);
        EXPECT_EQ((*got)[i].value, want[i].value);
    }

    // A SEQUENCE without content is a valid name with no attributes, not an error.
    Result<std::vector<NameAttribute>> empty = parseName(seq({}));
    ASSERT_TRUE(empty.ok()) << empty.error().text();
    EXPECT_TRUE(empty->empty());
}

TEST(CryptoX509, BadNames) {
    const std::string good = seq({rdn({atv("2.5.4.3", str(0x0C, "A"))})});
    const std::pair<const char*, std::string> cases[] = {
        {"overlong UTF-8", seq({rdn({atv("2.5.4.3", str(0x0C, "\xC0\x80"))})})},
        {"BMPString of odd length", seq({rdn({atv("2.5.4.3", str(0x1E, unhex("004100")))})})},
        {"INTEGER value", seq({rdn({atv("2.5.4.3", integer(5))})})},
        {"trailing byte", good + '\0'},
        {"truncated", good.substr(0, good.size() - 1)},
        {"a SET, not a SEQUENCE", tlv(0x31, {rdn({atv("2.5.4.3", str(0x0C, "A"))})})},
    };
    for (const auto& [what, der] : cases) {
        Result<std::vector<NameAttribute>> got = parseName(der);
        ASSERT_FALSE(got.ok()) << what;
        EXPECT_EQ(got.error().text(), "nome X.509 inválido") << what;
    }
}

TEST(CryptoX509, Times) {
    // Results are signed seconds since 1970-01-01 00:00:00 UTC, so earlier dates are negative: the
    // last second of 1969 is -1.
    const std::pair<std::string, std::int64_t> good[] = {
        {str(0x17, "250101000000Z"), 1735689600},
        {str(0x17, "491231235959Z"), 2524607999},   // two-digit years below 50 are 20xx
        {str(0x17, "500101000000Z"), -631152000},   // and from 50 on, 19xx
        {str(0x18, "20510630235959Z"), 2571782399},
        {str(0x18, "19691231235959Z"), -1},
        {str(0x18, "20240229123456Z"), 1709210096},  // leap day
    };
    for (const auto& [der, want] : good) {
        Result<std::int64_t> t = parseTime(der);
        ASSERT_TRUE(t.ok()) << der << ": " << t.error().text();
        EXPECT_EQ(*t, want) << der;
    }
    // The cut at 10 bytes leaves the header and 8 of the 13 characters its length announces.
    std::vector<std::string> bad = {
        str(0x17, "251301000000Z"),         // month 13
        str(0x04, "250101000000Z"),         // not a time type
        str(0x17, "250101000000Z") + '\0',  // trailing byte
        str(0x17, "250101000000Z").substr(0, 10),
    };
    // Wine's crypt32 takes days past the end of the month.
    if (!underWine()) bad.push_back(str(0x18, "20230229000000Z"));  // no leap day in 2023
    for (const std::string& der : bad) {
        Result<std::int64_t> t = parseTime(der);
        ASSERT_FALSE(t.ok()) << der;
        EXPECT_EQ(t.error().text(), "data inválida");
    }
}

}  // namespace
}  // namespace tavrin::crypto
