#include "cms/cms.h"

#include <algorithm>

#include "cms/der.h"
#include "cms/timestamp_request.h"

namespace tavrin::cms {
namespace {

constexpr std::string_view kSignedData = "1.2.840.113549.1.7.2";
constexpr std::string_view kData = "1.2.840.113549.1.7.1";
constexpr std::string_view kContentType = "1.2.840.113549.1.9.3";
constexpr std::string_view kMessageDigest = "1.2.840.113549.1.9.4";
constexpr std::string_view kSigningTime = "1.2.840.113549.1.9.5";
constexpr std::string_view kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
constexpr std::string_view kSigPolicyId = "1.2.840.113549.1.9.16.2.15";
constexpr std::string_view kSpqEtsUri = "1.2.840.113549.1.9.16.5.1";
constexpr std::string_view kSHA256 = "2.16.840.1.101.3.4.2.1";
constexpr std::string_view kRSAEncryption = "1.2.840.113549.1.1.1";
constexpr std::string_view kECDSAWithSHA256 = "1.2.840.10045.4.3.2";

// A NULL is the parameter of SHA-256 and RSA identifiers.
const std::string kNull("\x05\x00", 2);

std::string_view bytesOf(const crypto::Sha256Digest& d) {
    return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// Bytes of the table's lower-case hexadecimal.
std::string fromHex(std::string_view hex) {
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
    return out;
}

// The sigPolicyId attribute: SignaturePolicyId { policy OID, { hash
// algorithm, hash }, { the SPuri qualifier } }. The hash algorithm is
// written without parameters, as the policy writes its own.
std::string sigPolicyIdAttribute(const SignaturePolicy& policy) {
    const std::string hash = seq({seq({mustOID(policy.hashOid)}), octets(fromHex(policy.hashHex))});
    const std::string qualifiers = seq({seq({mustOID(kSpqEtsUri), tlv(0x16, {policy.uri})})});
    return attribute(kSigPolicyId, seq({mustOID(policy.oid), hash, qualifiers}));
}

}  // namespace

bool Supported(const ParsedCert& cert) {
    return cert.key.kind == crypto::KeyKind::RSA || cert.key.kind == crypto::KeyKind::ECDSA;
}

std::size_t EstimateSize(const Signer& signer, SignatureProfile profile) {
    const ParsedCert* cert = signer.Certificate();
    std::size_t n = (cert != nullptr ? cert->raw.size() : 0) + 2048;
    // The issuer name and the serial are written twice, in the signer's
    // identifier and in the signing-certificate attribute; the fixed 2048
    // bytes hold only the rest.
    if (cert != nullptr) n += 2 * (cert->rawIssuer.size() + cert->serial.bytes().size());
    // Repeats are counted as well: the estimate only has to be large enough.
    for (const ParsedCert& c : signer.Chain()) n += c.raw.size();
    if (cert != nullptr && cert->key.kind == crypto::KeyKind::RSA) {
        n += static_cast<std::size_t>(cert->key.rsaBits + 7) / 8;
    } else {
        n += 160;
    }
    // The policy's identifier comes on top; the signing time that a
    // profile leaves out stays counted.
    if (const SignaturePolicy* policy = PolicyOf(profile)) n += sigPolicyIdAttribute(*policy).size();
    return n;
}

Result<std::string> SignDetached(std::span<const std::string_view> parts, Signer& signer,
                                 std::chrono::system_clock::time_point signingTime, SignatureProfile profile) {
    return SignDetached(parts, signer, signingTime, profile, nullptr);
}

Result<std::string> SignDetached(std::span<const std::string_view> parts, Signer& signer,
                                 std::chrono::system_clock::time_point signingTime, SignatureProfile profile,
                                 const StampSignature& stamp) {
    const ParsedCert* cert = signer.Certificate();
    if (cert == nullptr) return Error("certificado ausente");
    const SignaturePolicy* policy = PolicyAt(profile, signingTime);

    std::string signatureAlgorithm;
    switch (cert->key.kind) {
        case crypto::KeyKind::RSA:
            // A policy names the algorithm it admits; the signature's bytes
            // are the same PKCS #1 v1.5 signature either way.
            signatureAlgorithm = seq({mustOID(policy ? policy->signatureAlgorithm : kRSAEncryption), kNull});
            break;
        case crypto::KeyKind::ECDSA:
            signatureAlgorithm = seq({mustOID(kECDSAWithSHA256)});
            break;
        default:
            return Error("tipo de chave não suportado (apenas RSA e ECDSA)");
    }

    crypto::Sha256 contentHash;
    for (std::string_view p : parts) contentHash.update(p);
    const crypto::Sha256Digest contentDigest = contentHash.finish();

    Result<std::string> serial = integer(cert->serial);
    if (!serial) return Error("número de série do certificado inválido: " + serial.error().text());

    const crypto::Sha256Digest certDigest = crypto::sha256(cert->raw);
    const std::string essCertID =
        seq({octets(bytesOf(certDigest)), seq({seq({tlv(0xA4, {cert->rawIssuer})}), *serial})});
    const std::string signingCertificate = seq({seq({essCertID})});

    std::vector<std::string> attrs = {
        attribute(kContentType, mustOID(kData)),
        attribute(kMessageDigest, octets(bytesOf(contentDigest))),
        attribute(kSigningCertificateV2, signingCertificate),
    };
    // PAdES keeps the signing time in the signature dictionary's /M and
    // forbids the attribute; only the legacy form carries it.
    if (profile == SignatureProfile::Default) {
        Result<std::string> time = derTime(signingTime);
        if (!time) return time.error();
        attrs.push_back(attribute(kSigningTime, *time));
    }
    if (policy != nullptr) attrs.push_back(sigPolicyIdAttribute(*policy));
    // DER orders the members of a SET OF by their encodings.
    std::sort(attrs.begin(), attrs.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    std::string joined;
    for (const std::string& a : attrs) joined += a;

    // The signature covers the attributes under the universal SET tag, not
    // the [0] they are stored under.
    Result<std::string> signature = signer.SignSHA256(crypto::sha256(tlv(0x31, {joined})));
    if (!signature) return signature.error();

    std::string unsignedAttrs;
    if (stamp) {
        Result<std::string> token = stamp(*signature);
        if (!token) return token.error();
        unsignedAttrs = tlv(0xA1, {attribute(kSignatureTimeStampToken, *token)});
    }

    const std::string digestAlgorithm = seq({mustOID(kSHA256), kNull});
    const std::string signerInfo = seq({
        integer(1),
        seq({cert->rawIssuer, *serial}),
        digestAlgorithm,
        tlv(0xA0, {joined}),
        signatureAlgorithm,
        octets(*signature),
        unsignedAttrs,
    });

    std::vector<std::string> certificates = {cert->raw};
    for (const ParsedCert& c : signer.Chain()) {
        if (c.raw != cert->raw) certificates.push_back(c.raw);
    }

    const std::string signedData = seq({
        integer(1),
        tlv(0x31, {digestAlgorithm}),
        seq({mustOID(kData)}),
        tlv(0xA0, certificates),
        tlv(0x31, {signerInfo}),
    });
    return seq({mustOID(kSignedData), tlv(0xA0, {signedData})});
}

Result<std::string> ECDSARawToDER(std::string_view raw) {
    if (raw.empty() || raw.size() % 2 != 0) return Error("assinatura ECDSA em formato inesperado");
    const std::size_t half = raw.size() / 2;
    return seq({unsignedInt(raw.substr(0, half)), unsignedInt(raw.substr(half))});
}

}  // namespace tavrin::cms
