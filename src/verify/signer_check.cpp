/*
 * Decides whether one CMS signer's signature holds, and applies the same check to time-stamp
 * tokens. signerCertificate finds the certificate, the caller hashes the content with the
 * algorithm from signerDigestAlgorithm, and checkSigner takes both. checkTimestampToken runs that
 * whole sequence on a token, with parseTstInfo reading the time and imprint from its content. A
 * SignerCheck starts as Unsupported, so an early return that sets just detail means that the check
 * could not be carried out, not that the signature is wrong.
 */
#include "verify/signer_check.h"

#include "certs/certparse.h"
#include "verify/algorithms.h"
#include "verify/ber.h"
#include "verify/cert_extensions.h"

namespace tavrin::verify {

namespace {

// Serial numbers compared as integers: some signers drop or add the
// leading zero byte.
std::string_view trimSerial(std::string_view s) {
    while (s.size() > 1 && s[0] == 0 && (static_cast<unsigned char>(s[1]) & 0x80) == 0) s.remove_prefix(1);
    return s;
}

// A key identifier, when the signer gives one, decides alone: there is no falling back to issuer
// and serial. A certificate that can't be parsed does not match, and the search goes on to the
// next.
bool names(std::string_view cert, const SignerInfo& signer) {
    if (!signer.keyIdentifier.empty()) {
        std::optional<std::string_view> ski = subjectKeyIdentifier(cert);
        return ski && *ski == signer.keyIdentifier;
    }
    Result<ParsedCert> parsed = parseCert(cert);
    return parsed && parsed->rawIssuer == signer.issuer &&
           trimSerial(parsed->serial.bytes()) == trimSerial(signer.serial);
}

}  // namespace

// The message's own certificates come before extra, and the first match wins. The returned view
// points into the bytes sd was parsed from or into a string of extra, so it must not be used after
// they are gone.
std::optional<std::string_view> signerCertificate(const SignedData& sd, const SignerInfo& signer,
                                                  const std::vector<std::string>& extra) {
    for (std::string_view c : sd.certificates) {
        if (names(c, signer)) return c;
    }
    for (const std::string& c : extra) {
        if (names(c, signer)) return std::string_view(c);
    }
    return std::nullopt;
}

Result<crypto::HashAlg> signerDigestAlgorithm(const SignerInfo& signer) {
    std::optional<crypto::HashAlg> alg = hashAlgorithm(signer.digestAlgorithm.oid);
    if (!alg) return Error("algoritmo de resumo não suportado: " + signer.digestAlgorithm.oid);
    return *alg;
}

// contentDigest must come from the algorithm signerDigestAlgorithm gives for this signer. With
// signed attributes the proof has two links: the content matches messageDigest, and the signature
// covers the attributes. Without them the signature covers the content digest directly.
SignerCheck checkSigner(const SignerInfo& signer, std::string_view certificate, std::string_view contentDigest) {
    SignerCheck out;
    Result<crypto::HashAlg> digestAlg = signerDigestAlgorithm(signer);
    if (!digestAlg) {
        out.detail = digestAlg.error().text();
        return out;
    }
    Result<crypto::SignatureCheck> check = signatureCheck(signer.signatureAlgorithm, *digestAlg);
    if (!check) {
        out.detail = check.error().text();
        return out;
    }
    Result<ParsedCert> cert = parseCert(certificate);
    if (!cert) {
        out.detail = "certificado do signatário ilegível";
        return out;
    }
    std::string signedDigest;
    if (!signer.signedAttrsElement.empty()) {
        // The attribute's value is a whole OCTET STRING element, so it is unwrapped before the
        // comparison. A missing attribute becomes an empty view and fails at the same read.
        std::optional<std::string_view> md = signer.signedAttr(oid::kMessageDigest);
        std::string_view mdRest = md.value_or(std::string_view());
        std::optional<Ber> mdValue = berNextIf(mdRest, 0x04);
        if (!mdValue) {
            out.integrity = Integrity::SignatureInvalid;
            out.detail = "atributo messageDigest ausente";
            return out;
        }
        if (mdValue->content != contentDigest) {
            out.integrity = Integrity::DigestMismatch;
            out.detail = "o resumo do conteúdo não confere com o atributo messageDigest";
            return out;
        }
        // The signature covers the attributes' DER with the SET OF tag.
        std::string attrs(signer.signedAttrsElement);
        // Just the tag byte changes, in a copy: A0 4B ... is hashed as 31 4B .... The hash is the
        // one of the signature check, which on this path may differ from the one used on the
        // content.
        attrs[0] = static_cast<char>(0x31);
        signedDigest = crypto::digest(check->hash, attrs);
    } else {
        // Here contentDigest itself goes into the signature check, so the hash the signature uses
        // must be the one the digest was made with.
        if (check->hash != *digestAlg) {
            out.detail = "algoritmos de resumo inconsistentes";
            return out;
        }
        signedDigest = std::string(contentDigest);
    }
    Result<bool> verified = crypto::verifyDigestSignature(cert->rawSPKI, *check, signedDigest, signer.signature);
    // An error means that the check could not run and leaves Unsupported; a false result, handled
    // next, is a real mismatch.
    if (!verified) {
        out.detail = verified.error().text();
        return out;
    }
    if (!*verified) {
        out.integrity = Integrity::SignatureInvalid;
        out.detail = std::string("a assinatura ") + schemeName(check->scheme) + " não confere com a chave do certificado";
        return out;
    }
    out.integrity = Integrity::Valid;
    return out;
}

// The fields are positional: version and policy are stepped over, then come the imprint, the
// serial number and the time (0x18). What follows the time is not read.
Result<TstInfo> parseTstInfo(std::string_view content) {
    const Error bad("carimbo do tempo ilegível");
    std::string_view rest = content;
    std::optional<Ber> seq = berNextIf(rest, 0x30);
    if (!seq) return bad;
    std::string_view f = seq->content;
    if (!berNextIf(f, 0x02) || !berNextIf(f, 0x06)) return bad;
    std::optional<Ber> imprint = berNextIf(f, 0x30);
    if (!imprint) return bad;
    std::string_view im = imprint->content;
    std::optional<Ber> alg = berNextIf(im, 0x30);
    std::optional<Ber> hashed = berNextIf(im, 0x04);
    if (!alg || !hashed) return bad;
    std::string_view a = alg->content;
    std::optional<Ber> algId = berNextIf(a, 0x06);
    std::optional<crypto::HashAlg> h = algId ? hashAlgorithm(oidText(algId->content)) : std::nullopt;
    if (!h) return Error("algoritmo do carimbo do tempo não suportado");
    if (!berNextIf(f, 0x02)) return bad;
    std::optional<Ber> gen = berNextIf(f, 0x18);
    if (!gen) return bad;
    TstInfo out;
    out.imprintAlg = *h;
    out.imprint = std::string(hashed->content);
    // GeneralizedTime with fractions of a second: the seam reads whole
    // seconds, so the fraction is dropped before the zone.
    std::string text(gen->content);
    if (const std::size_t dot = text.find('.'); dot != std::string::npos) {
        // For a text ending in 05.25Z, end stops at the Z, .25 is erased and 05Z remains.
        std::size_t end = dot + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
        text.erase(dot, end - dot);
    }
    std::string element;
    // parseTime is given a full element, so tag and length are built anew for the shortened text:
    // 15 characters are preceded by 18 0F.
    element += static_cast<char>(0x18);
    element += static_cast<char>(text.size());
    element += text;
    Result<std::int64_t> t = crypto::parseTime(element);
    if (!t) return bad;
    out.genTime = *t;
    return out;
}

Result<TokenCheck> checkTimestampToken(std::string_view token, std::string_view stampedBytes) {
    Result<SignedData> sd = parseSignedData(token);
    if (!sd) return sd.error();
    if (sd->contentType != oid::kTstInfo || !sd->content) return Error("carimbo do tempo sem TSTInfo");
    Result<TstInfo> info = parseTstInfo(*sd->content);
    if (!info) return info.error();
    TokenCheck out;
    out.info = *info;
    // A mismatch is recorded rather than returned as an error, and the signature is still checked,
    // so callers must look at both results.
    out.imprintMatches = crypto::digest(info->imprintAlg, stampedBytes) == info->imprint;
    const SignerInfo& signer = sd->signers.front();
    // Copied into strings because the views in sd point into token, which the result may outlive.
    out.certificates.assign(sd->certificates.begin(), sd->certificates.end());
    std::optional<std::string_view> cert = signerCertificate(*sd, signer, {});
    if (!cert) {
        out.signature.detail = "certificado da autoridade de carimbo do tempo ausente";
        return out;
    }
    out.authorityCertificate = std::string(*cert);
    Result<crypto::HashAlg> alg = signerDigestAlgorithm(signer);
    if (!alg) {
        out.signature.detail = alg.error().text();
        return out;
    }
    // The digest is taken over the encapsulated TSTInfo, not over stampedBytes; those are tied to
    // the token by the imprint inside it.
    out.signature = checkSigner(signer, *cert, crypto::digest(*alg, *sd->content));
    return out;
}

}  // namespace tavrin::verify
