/*
 * Checks a time-stamp authority's reply and, if it passes, copies out the token with its time and
 * certificates. acceptTimeStampReply walks the DER from the outside in: status first, then the
 * token, whose imprint, nonce, signature, certificate reference and certificate purpose are
 * checked in that order, the first failure being returned as a Portuguese phrase. The parsing
 * helpers share one pattern: berNextIf takes an element off the front of a view when its tag
 * matches, so the order of calls must follow the order of the ASN.1 fields.
 */
#include "verify/timestamp_reply.h"

#include <optional>

#include "verify/algorithms.h"
#include "verify/ber.h"
#include "verify/signed_data.h"
#include "verify/signer_check.h"

namespace tavrin::verify {

namespace {

constexpr std::string_view kExtKeyUsage = "2.5.29.37";
constexpr std::string_view kTimeStamping = "1.3.6.1.5.5.7.3.8";
constexpr std::string_view kSHA1 = "1.3.14.3.2.26";

// PKIFailureInfo's named bits (RFC 3161, section 2.4.2).
struct FailBit {
    int bit;
    const char* words;
};
constexpr FailBit kFailBits[] = {
    {0, "algoritmo não reconhecido"},
    {2, "pedido não permitido ou não entendido"},
    {5, "dados em formato errado"},
    {14, "hora indisponível no momento"},
    {15, "política de carimbo não aceita"},
    {16, "extensão do pedido não aceita"},
    {17, "informação adicional indisponível"},
    {25, "falha interna da autoridade"},
};

std::string statusWords(std::int64_t status) {
    switch (status) {
        case 2: return "recusou o pedido";
        case 3: return "pediu que o pedido fosse repetido mais tarde";
        case 4: return "avisou que seu certificado está para ser revogado";
        case 5: return "informou que seu certificado foi revogado";
        default: return "respondeu com uma situação desconhecida";
    }
}

// The small non-negative value of an INTEGER's content; -1 when larger or
// negative.
std::int64_t smallInteger(std::string_view content) {
    // The top bit of the first byte is the sign in DER. Four bytes with that bit clear reach at
    // most 0x7FFFFFFF, so the shifts below cannot overflow. Content 02 gives 2; content FF gives
    // -1, which statusWords reports as an unknown status.
    if (content.empty() || content.size() > 4 || (static_cast<unsigned char>(content[0]) & 0x80) != 0) return -1;
    std::int64_t v = 0;
    for (char c : content) v = v << 8 | static_cast<unsigned char>(c);
    return v;
}

// The nonce of a TSTInfo: after the time, past the optional accuracy and
// ordering. Nothing when absent.
std::optional<std::string_view> tstNonce(std::string_view tstInfo) {
    std::string_view rest = tstInfo;
    std::optional<Ber> seq = berNextIf(rest, 0x30);
    if (!seq) return std::nullopt;
    std::string_view f = seq->content;
    // Version, policy, imprint, serial number and time are mandatory in a TSTInfo and are consumed
    // in that order. Leaving one out could let the serial number, also tag 0x02, be taken for the
    // nonce.
    if (!berNextIf(f, 0x02) || !berNextIf(f, 0x06) || !berNextIf(f, 0x30) || !berNextIf(f, 0x02) ||
        !berNextIf(f, 0x18)) {
        return std::nullopt;
    }
    (void)berNextIf(f, 0x30);  // accuracy
    (void)berNextIf(f, 0x01);  // ordering
    std::optional<Ber> nonce = berNextIf(f, 0x02);
    if (!nonce) return std::nullopt;
    return nonce->content;
}

// Whether the token's signer names cert by its ESSCertIDv2 (any hash) or
// ESSCertID (SHA-1), the first entry being the signer's own.
bool namesCertificate(const SignerInfo& signer, std::string_view cert) {
    const auto firstId = [](std::string_view attr) -> std::optional<Ber> {
        std::string_view rest = attr;
        std::optional<Ber> outer = berNextIf(rest, 0x30);
        if (!outer) return std::nullopt;
        std::string_view o = outer->content;
        std::optional<Ber> list = berNextIf(o, 0x30);
        if (!list) return std::nullopt;
        std::string_view l = list->content;
        return berNextIf(l, 0x30);
    };
    if (std::optional<std::string_view> v2 = signer.signedAttr(oid::kSigningCertificateV2)) {
        std::optional<Ber> id = firstId(*v2);
        if (!id) return false;
        std::string_view c = id->content;
        // SHA-256 is the default of ESSCertIDv2 and DER leaves a default out, so a missing
        // algorithm means SHA-256. One that is present but not recognised fails the match instead
        // of falling back.
        crypto::HashAlg alg = crypto::HashAlg::SHA256;
        if (std::optional<Ber> algId = berNextIf(c, 0x30)) {
            std::string_view a = algId->content;
            std::optional<Ber> o = berNextIf(a, 0x06);
            std::optional<crypto::HashAlg> named = o ? hashAlgorithm(oidText(o->content)) : std::nullopt;
            if (!named) return false;
            alg = *named;
        }
        std::optional<Ber> hash = berNextIf(c, 0x04);
        return hash && hash->content == crypto::digest(alg, cert);
    }
    if (std::optional<std::string_view> v1 = signer.signedAttr(oid::kSigningCertificate)) {
        std::optional<Ber> id = firstId(*v1);
        if (!id) return false;
        std::string_view c = id->content;
        std::optional<Ber> hash = berNextIf(c, 0x04);
        return hash && hash->content == crypto::digest(*hashAlgorithm(kSHA1), cert);
    }
    return false;
}

}  // namespace

std::string failInfoWords(std::string_view bitString) {
    // The first content byte counts the unused bits; bit 0 is the top bit of
    // the next byte.
    std::string out;
    for (const FailBit& f : kFailBits) {
        // Bit 25 gives byte 1 + 25 / 8 = 4 and mask 0x80 >> 1 = 0x40. DER drops trailing zero
        // bits, so a string too short to hold a bit means that the bit is clear.
        const std::size_t byte = 1 + static_cast<std::size_t>(f.bit) / 8;
        if (byte >= bitString.size()) continue;
        if ((static_cast<unsigned char>(bitString[byte]) & (0x80 >> (f.bit % 8))) == 0) continue;
        if (!out.empty()) out += "; ";
        out += f.words;
    }
    return out;
}

bool hasTimeStampingPurpose(std::string_view certDER) {
    std::string_view rest = certDER;
    std::optional<Ber> cert = berNextIf(rest, 0x30);
    if (!cert) return false;
    std::string_view c = cert->content;
    std::optional<Ber> tbs = berNextIf(c, 0x30);
    if (!tbs) return false;
    std::string_view fields = tbs->content;
    while (!fields.empty()) {
        std::optional<Ber> f = berNext(fields);
        if (!f) return false;
        // Tag 0xA3 is the [3] field that holds the extensions; the other fields of the certificate
        // body are stepped over.
        if (f->tag != 0xA3) continue;
        std::string_view e = f->content;
        std::optional<Ber> list = berNextIf(e, 0x30);
        if (!list) return false;
        std::string_view items = list->content;
        while (!items.empty()) {
            std::optional<Ber> ext = berNextIf(items, 0x30);
            if (!ext) return false;
            std::string_view x = ext->content;
            std::optional<Ber> id = berNextIf(x, 0x06);
            if (!id || oidText(id->content) != kExtKeyUsage) continue;
            std::optional<Ber> critical = berNextIf(x, 0x01);
            // The critical flag is FALSE by default and DER omits it then, so an absent BOOLEAN
            // means not critical and is refused; DER writes TRUE as FF.
            if (!critical || critical->content != std::string_view("\xFF", 1)) return false;
            std::optional<Ber> value = berNextIf(x, 0x04);
            if (!value) return false;
            std::string_view v = value->content;
            std::optional<Ber> purposes = berNextIf(v, 0x30);
            if (!purposes) return false;
            std::string_view p = purposes->content;
            std::optional<Ber> only = berNextIf(p, 0x06);
            // p is empty after one OID only if that was the sole purpose; a certificate that lists
            // another next to time-stamping is refused.
            return only && p.empty() && oidText(only->content) == kTimeStamping;
        }
    }
    return false;
}

Result<AcceptedToken> acceptTimeStampReply(std::string_view reply, std::string_view stampedBytes,
                                           std::string_view nonce) {
    const Error unreadable("respondeu com algo que não é um carimbo do tempo");
    std::string_view rest = reply;
    std::optional<Ber> resp = berNextIf(rest, 0x30);
    if (!resp || !rest.empty()) return unreadable;
    std::string_view r = resp->content;
    std::optional<Ber> statusInfo = berNextIf(r, 0x30);
    if (!statusInfo) return unreadable;
    std::string_view s = statusInfo->content;
    std::optional<Ber> status = berNextIf(s, 0x02);
    if (!status) return unreadable;
    const std::int64_t code = smallInteger(status->content);
    // Status 0 is granted and 1 is granted with modifications. For the others the failure bits are
    // read after the optional status text and added to the message.
    if (code != 0 && code != 1) {
        std::string text = statusWords(code);
        (void)berNextIf(s, 0x30);  // statusString
        if (std::optional<Ber> failInfo = berNextIf(s, 0x03)) {
            const std::string words = failInfoWords(failInfo->content);
            if (!words.empty()) text += ": " + words;
        }
        return Error(text);
    }
    std::optional<Ber> token = berNextIf(r, 0x30);
    if (!token) return Error("não devolveu o carimbo do tempo");

    Result<TokenCheck> check = checkTimestampToken(token->element, stampedBytes);
    if (!check) return Error("devolveu um carimbo do tempo ilegível (" + check.error().text() + ")");
    if (check->info.imprintAlg != crypto::HashAlg::SHA256 || !check->imprintMatches) {
        return Error("devolveu um carimbo do tempo de outro conteúdo");
    }
    // The token is parsed again for what is read from it below: the TSTInfo bytes with the nonce,
    // the signer's attributes and the list of certificates.
    Result<SignedData> sd = parseSignedData(token->element);
    if (!sd || !sd->content) return unreadable;
    std::optional<std::string_view> echoed = tstNonce(*sd->content);
    // Compared as raw INTEGER content, so the caller must pass nonce in exactly the bytes DER
    // gives it, including a leading 00 where the top bit would otherwise be set.
    if (!echoed || *echoed != nonce) return Error("devolveu um carimbo do tempo de outro pedido (número único diferente)");
    if (check->authorityCertificate.empty()) return Error("não incluiu seu certificado no carimbo do tempo");
    if (check->signature.integrity != Integrity::Valid) {
        return Error("devolveu um carimbo do tempo cuja assinatura não confere (" + check->signature.detail + ")");
    }
    // The reference sits in a signed attribute, so it means something only once the signature has
    // been found valid above.
    if (sd->signers.empty() || !namesCertificate(sd->signers.front(), check->authorityCertificate)) {
        return Error("devolveu um carimbo do tempo que não identifica o certificado da autoridade");
    }
    if (!hasTimeStampingPurpose(check->authorityCertificate)) {
        return Error("usa um certificado que não é destinado a carimbo do tempo");
    }
    AcceptedToken out;
    // The parsed views lead back to the reply's bytes; copying them into strings lets the result
    // outlive the caller's buffer.
    out.token = std::string(token->element);
    out.genTime = check->info.genTime;
    out.authorityCertificate = std::move(check->authorityCertificate);
    for (std::string_view c : sd->certificates) out.certificates.emplace_back(c);
    return out;
}

}  // namespace tavrin::verify
