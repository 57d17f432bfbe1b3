/*
 * Maps algorithm identifiers to hashes and to the settings needed to check a signature value.
 * Plain RSA and ECDSA identifiers are looked up in one table, while RSA-PSS goes to pssCheck,
 * because its hash, mask hash and salt length are in the encoded parameters. signatureCheck and
 * namedHash share both sources but differ in the hash they give: signatureCheck uses the signer's
 * digest for table entries, and namedHash the hash the identifier itself states.
 */
#include "verify/algorithms.h"

#include "verify/ber.h"

namespace tavrin::verify {

using crypto::HashAlg;
using crypto::SignatureScheme;

std::optional<HashAlg> hashAlgorithm(std::string_view oid) {
    if (oid == "1.3.14.3.2.26") return HashAlg::SHA1;
    if (oid == "2.16.840.1.101.3.4.2.4") return HashAlg::SHA224;
    if (oid == "2.16.840.1.101.3.4.2.1") return HashAlg::SHA256;
    if (oid == "2.16.840.1.101.3.4.2.2") return HashAlg::SHA384;
    if (oid == "2.16.840.1.101.3.4.2.3") return HashAlg::SHA512;
    return std::nullopt;
}

const char* hashName(HashAlg alg) {
    switch (alg) {
        case HashAlg::SHA1: return "SHA-1";
        case HashAlg::SHA224: return "SHA-224";
        case HashAlg::SHA256: return "SHA-256";
        case HashAlg::SHA384: return "SHA-384";
        case HashAlg::SHA512: return "SHA-512";
    }
    // Reached only by a value outside the enumeration, since each listed hash returns above.
    return "?";
}

const char* schemeName(SignatureScheme scheme) {
    switch (scheme) {
        case SignatureScheme::RsaPkcs1: return "RSA";
        case SignatureScheme::RsaPss: return "RSA-PSS";
        case SignatureScheme::Ecdsa: return "ECDSA";
    }
    return "?";
}

namespace {

struct Named {
    std::string_view oid;
    SignatureScheme scheme;
    std::optional<HashAlg> hash;  // the hash the identifier names, if any
};

// The entries without a hash are bare key algorithms: signatureCheck accepts them because the
// digest comes from the caller, while namedHash returns nothing for them.
constexpr Named kSignatureAlgorithms[] = {
    {"1.2.840.113549.1.1.1", SignatureScheme::RsaPkcs1, std::nullopt},
    {"1.2.840.113549.1.1.5", SignatureScheme::RsaPkcs1, HashAlg::SHA1},
    {"1.2.840.113549.1.1.14", SignatureScheme::RsaPkcs1, HashAlg::SHA224},
    {"1.2.840.113549.1.1.11", SignatureScheme::RsaPkcs1, HashAlg::SHA256},
    {"1.2.840.113549.1.1.12", SignatureScheme::RsaPkcs1, HashAlg::SHA384},
    {"1.2.840.113549.1.1.13", SignatureScheme::RsaPkcs1, HashAlg::SHA512},
    {"1.2.840.10045.2.1", SignatureScheme::Ecdsa, std::nullopt},
    {"1.2.840.10045.4.1", SignatureScheme::Ecdsa, HashAlg::SHA1},
    {"1.2.840.10045.4.3.1", SignatureScheme::Ecdsa, HashAlg::SHA224},
    {"1.2.840.10045.4.3.2", SignatureScheme::Ecdsa, HashAlg::SHA256},
    {"1.2.840.10045.4.3.3", SignatureScheme::Ecdsa, HashAlg::SHA384},
    {"1.2.840.10045.4.3.4", SignatureScheme::Ecdsa, HashAlg::SHA512},
};

constexpr std::string_view kRsaPss = "1.2.840.113549.1.1.10";
constexpr std::string_view kMgf1 = "1.2.840.113549.1.1.8";

// Expects a whole algorithm identifier, header included: a sequence that starts with an object
// identifier. Parameters after the identifier, such as a NULL, are not looked at.
std::optional<HashAlg> hashOfAlgorithmElement(std::string_view element) {
    std::string_view rest = element;
    std::optional<Ber> seq = berNextIf(rest, 0x30);
    if (!seq) return std::nullopt;
    std::string_view inner = seq->content;
    std::optional<Ber> id = berNextIf(inner, 0x06);
    if (!id) return std::nullopt;
    return hashAlgorithm(oidText(id->content));
}

Result<crypto::SignatureCheck> pssCheck(std::string_view params) {
    // These are the defaults the RSA-PSS encoding leaves out, so each field below only overrides
    // when present. An empty sequence therefore means SHA-1, a SHA-1 mask and a salt of 20 bytes.
    crypto::SignatureCheck check{SignatureScheme::RsaPss, HashAlg::SHA1, HashAlg::SHA1, 20};
    const Error bad("parâmetros RSA-PSS ilegíveis ou não suportados");
    std::string_view rest = params;
    std::optional<Ber> seq = berNextIf(rest, 0x30);
    if (!seq) return bad;
    std::string_view fields = seq->content;
    // The fields are optional but ordered. berNextIf leaves the input where it was when the tag
    // differs, so a missing hash does not disturb the reading of the mask or salt.
    if (std::optional<Ber> hash = berNextIf(fields, 0xA0)) {
        std::optional<HashAlg> h = hashOfAlgorithmElement(hash->content);
        if (!h) return bad;
        check.hash = *h;
    }
    if (std::optional<Ber> mgf = berNextIf(fields, 0xA1)) {
        std::string_view m = mgf->content;
        std::optional<Ber> mseq = berNextIf(m, 0x30);
        if (!mseq) return bad;
        std::string_view mfields = mseq->content;
        std::optional<Ber> mid = berNextIf(mfields, 0x06);
        // MGF1 is the one mask function accepted; any other identifier fails the whole check.
        if (!mid || oidText(mid->content) != kMgf1) return bad;
        std::optional<Ber> mhash = berNext(mfields);
        // The nested identifier is handed over as element, not content, because
        // hashOfAlgorithmElement reads the sequence header itself.
        std::optional<HashAlg> h = mhash ? hashOfAlgorithmElement(mhash->element) : std::nullopt;
        if (!h) return bad;
        check.mgfHash = *h;
    }
    if (std::optional<Ber> salt = berNextIf(fields, 0xA2)) {
        std::string_view s = salt->content;
        std::optional<Ber> n = berNextIf(s, 0x02);
        // Two bytes at most keep the value within 0 to 65535. Content 20 gives 32, and content 01
        // 00 gives 1 << 8 | 0, which is 256.
        if (!n || n->content.empty() || n->content.size() > 2) return bad;
        int v = 0;
        for (char c : n->content) v = v << 8 | static_cast<std::uint8_t>(c);
        check.saltLength = v;
    }
    return check;
}

}  // namespace

std::optional<HashAlg> namedHash(const AlgorithmId& alg) {
    if (alg.oid == kRsaPss) {
        Result<crypto::SignatureCheck> pss = pssCheck(alg.params);
        // Unreadable parameters yield no hash here, and the error text is dropped; signatureCheck
        // is the one that reports it.
        return pss ? std::optional(pss->hash) : std::nullopt;
    }
    for (const Named& n : kSignatureAlgorithms) {
        if (n.oid == alg.oid) return n.hash;
    }
    return std::nullopt;
}

Result<crypto::SignatureCheck> signatureCheck(const AlgorithmId& alg, HashAlg digest) {
    // The digest argument is not consulted for RSA-PSS: the hash comes from the parameters.
    if (alg.oid == kRsaPss) return pssCheck(alg.params);
    for (const Named& n : kSignatureAlgorithms) {
        // As OpenSSL does, the signer's digest algorithm is the one signed,
        // whatever hash the identifier names.
        if (n.oid == alg.oid) return crypto::SignatureCheck{n.scheme, digest, HashAlg::SHA256, 0};
    }
    // Both EdDSA identifiers get a message naming the family, which tells the user more than the
    // bare number below.
    if (alg.oid == "1.3.101.112" || alg.oid == "1.3.101.113") {
        return Error("algoritmo de assinatura não suportado: EdDSA (" + alg.oid + ")");
    }
    return Error("algoritmo de assinatura não suportado: " + alg.oid);
}

}  // namespace tavrin::verify
