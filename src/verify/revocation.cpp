/*
 * Decides whether a certificate was revoked at a given moment, from CRLs and OCSP responses
 * already in hand. revocationStatus parses the certificate and its issuer, then passes the sources
 * to fromCrl and fromOcsp, which return a Statement only when the source concerns this certificate
 * and its signature verifies. The statements are then weighed together, and one revocation
 * outweighs any number of good answers. DER is read in place: berNext and berNextIf take elements
 * off the front of a view, so the calls must keep the order of the encoded fields.
 */
#include "verify/revocation.h"

#include <optional>
#include <string>

#include "certs/certparse.h"
#include "verify/algorithms.h"
#include "verify/ber.h"
#include "verify/cert_purpose.h"
#include "verify/signed_object.h"

namespace tavrin::verify {

namespace {

// The response type fromOcsp accepts; a response of another type yields no statement.
constexpr std::string_view kOcspBasic = "1.3.6.1.5.5.7.48.1.1";

// What one source says about one certificate.
struct Statement {
    std::int64_t thisUpdate = 0;
    // Empty when the source gives no such time or an unreadable one; the source then counts as
    // good only for moments up to thisUpdate.
    std::optional<std::int64_t> nextUpdate;
    std::optional<std::int64_t> revokedAt;  // set when it lists the certificate as revoked
};

// Takes the two ASN.1 time types, UTCTime (0x17) and GeneralizedTime (0x18); another tag gives
// nothing, as does a time that fails to parse.
std::optional<std::int64_t> timeOf(const Ber& e) {
    if (e.tag != 0x17 && e.tag != 0x18) return std::nullopt;
    Result<std::int64_t> t = crypto::parseTime(e.element);
    return t ? std::optional(*t) : std::nullopt;
}

// Serial numbers compared as integers.
std::string_view trimSerial(std::string_view s) {
    while (s.size() > 1 && s[0] == 0 && (static_cast<unsigned char>(s[1]) & 0x80) == 0) s.remove_prefix(1);
    // A zero goes only while the next byte's high bit is clear: 00 00 85 becomes 00 85 and stops
    // there, because 85 alone would be a negative integer and a different serial.
    return s;
}

// A CRL signed by the issuer: whether it lists the certificate, and when.
std::optional<Statement> fromCrl(std::string_view der, const ParsedCert& cert, const ParsedCert& issuer) {
    std::optional<SignedObject> crl = readSignedObject(der);
    if (!crl) return std::nullopt;
    std::string_view rest = crl->tbs;
    std::optional<Ber> tbs = berNextIf(rest, 0x30);
    if (!tbs) return std::nullopt;
    std::string_view f = tbs->content;
    (void)berNextIf(f, 0x02);  // version
    std::optional<Ber> alg = berNextIf(f, 0x30);
    std::optional<Ber> name = berNextIf(f, 0x30);
    std::optional<Ber> thisUpdate = berNext(f);
    if (!alg || !name || !thisUpdate) return std::nullopt;
    // The names are compared as encoded bytes, and both must match: the list has to come from the
    // certificate's issuer, and the key used below has to belong to that same name.
    if (name->element != cert.rawIssuer || name->element != issuer.rawSubject) return std::nullopt;
    if (!signatureVerifies(*crl, issuer.rawSPKI)) return std::nullopt;
    Statement out;
    std::optional<std::int64_t> tu = timeOf(*thisUpdate);
    if (!tu) return std::nullopt;
    out.thisUpdate = *tu;
    // nextUpdate is optional, so its tag is looked at before anything is taken; otherwise the list
    // of entries could be consumed in its place.
    if (!f.empty() && (f[0] == 0x17 || f[0] == 0x18)) {
        std::optional<Ber> next = berNext(f);
        if (!next) return std::nullopt;
        out.nextUpdate = timeOf(*next);
    }
    // The list of entries is absent when nothing is revoked; the statement then carries no
    // revocation date.
    if (std::optional<Ber> entries = berNextIf(f, 0x30)) {
        std::optional<std::vector<Ber>> items = berChildren(*entries);
        if (!items) return std::nullopt;
        for (const Ber& item : *items) {
            std::string_view e = item.content;
            std::optional<Ber> serial = berNextIf(e, 0x02);
            std::optional<Ber> date = berNext(e);
            std::optional<std::int64_t> when = date ? timeOf(*date) : std::nullopt;
            // One unreadable entry discards the whole CRL, since that entry might be the one for
            // this certificate and skipping it could turn a revocation into a good answer.
            if (!serial || !when) return std::nullopt;
            if (trimSerial(serial->content) == trimSerial(cert.serial.bytes())) {
                // When a serial is listed twice the earlier date stands: entries dated 200 and 150
                // give 150.
                out.revokedAt = out.revokedAt ? std::min(*out.revokedAt, *when) : *when;
            }
        }
    }
    return out;
}

// The subjectPublicKey bits of a SubjectPublicKeyInfo (after the unused-bits
// byte), which OCSP's issuerKeyHash covers.
std::string_view publicKeyBits(std::string_view spki) {
    std::string_view rest = spki;
    std::optional<Ber> seq = berNextIf(rest, 0x30);
    if (!seq) return {};
    std::string_view f = seq->content;
    // Steps over the algorithm identifier to reach the BIT STRING.
    if (!berNextIf(f, 0x30)) return {};
    std::optional<Ber> bits = berNextIf(f, 0x03);
    // The emptiness check also keeps substr(1) below from throwing on a BIT STRING without its
    // unused-bits byte.
    if (!bits || bits->content.empty()) return {};
    return bits->content.substr(1);
}

// Whether the response was signed by the issuer or by a responder the
// issuer certified for OCSP.
bool signedByAuthorisedResponder(const SignedObject& basic, const ParsedCert& issuer) {
    // The issuer's own key is tried first; the certificates sent along matter only when it did not
    // sign.
    if (signatureVerifies(basic, issuer.rawSPKI)) return true;
    std::string_view rest = basic.rest;
    std::optional<Ber> wrapped = berNextIf(rest, 0xA0);
    if (!wrapped) return false;
    std::string_view w = wrapped->content;
    std::optional<Ber> list = berNextIf(w, 0x30);
    std::optional<std::vector<Ber>> certs = list ? berChildren(*list) : std::nullopt;
    for (const Ber& c : certs.value_or(std::vector<Ber>{})) {
        // Being enclosed in the response gives a certificate no standing: it must be issued by
        // this issuer and fit for OCSP signing before its key is tried. One that fails is passed
        // over, as a later one may still match.
        if (!issuedBy(c.element, issuer.raw) || purposeProblem(c.element, CertPurpose::OcspSigning)) continue;
        Result<ParsedCert> responder = parseCert(c.element);
        if (responder && signatureVerifies(basic, responder->rawSPKI)) return true;
    }
    return false;
}

// A single response about this certificate, from an OCSP response its
// issuer vouches for.
std::optional<Statement> fromOcsp(std::string_view der, const ParsedCert& cert, const ParsedCert& issuer) {
    std::string_view rest = der;
    std::optional<Ber> response = berNextIf(rest, 0x30);
    if (!response) return std::nullopt;
    std::string_view r = response->content;
    std::optional<Ber> status = berNextIf(r, 0x0A);
    std::optional<Ber> bytes = berNextIf(r, 0xA0);
    // Only status 0, successful, carries a usable answer. The length is given explicitly because a
    // string_view built from "\0" alone would be empty.
    if (!status || status->content != std::string_view("\0", 1) || !bytes) return std::nullopt;
    std::string_view b = bytes->content;
    std::optional<Ber> rb = berNextIf(b, 0x30);
    if (!rb) return std::nullopt;
    std::string_view rbc = rb->content;
    std::optional<Ber> type = berNextIf(rbc, 0x06);
    std::optional<Ber> octets = berNextIf(rbc, 0x04);
    if (!type || !octets || oidText(type->content) != kOcspBasic) return std::nullopt;
    std::optional<SignedObject> basic = readSignedObject(octets->content);
    if (!basic) return std::nullopt;

    std::string_view t = basic->tbs;
    std::optional<Ber> data = berNextIf(t, 0x30);
    if (!data) return std::nullopt;
    std::string_view d = data->content;
    (void)berNextIf(d, 0xA0);  // version
    // The responder's identity may be encoded in more than one form, so it is taken whatever its
    // tag; reading it moves d on to producedAt.
    std::optional<Ber> responder = berNext(d);
    std::optional<Ber> producedAt = berNextIf(d, 0x18);
    std::optional<Ber> responses = berNextIf(d, 0x30);
    std::optional<std::vector<Ber>> singles = responses ? berChildren(*responses) : std::nullopt;
    if (!responder || !producedAt || !singles) return std::nullopt;

    std::optional<Statement> found;
    for (const Ber& single : *singles) {
        std::string_view s = single.content;
        std::optional<Ber> certId = berNextIf(s, 0x30);
        std::optional<Ber> certStatus = berNext(s);
        std::optional<Ber> thisUpdate = berNextIf(s, 0x18);
        // A malformed entry is skipped rather than ending the search, unlike in fromCrl: each OCSP
        // entry names its own certificate, so the others can still be read.
        if (!certId || !certStatus || !thisUpdate) continue;
        std::string_view id = certId->content;
        std::optional<Ber> alg = berNextIf(id, 0x30);
        std::optional<Ber> nameHash = berNextIf(id, 0x04);
        std::optional<Ber> keyHash = berNextIf(id, 0x04);
        std::optional<Ber> serial = berNextIf(id, 0x02);
        if (!alg || !nameHash || !keyHash || !serial) continue;
        std::string_view a = alg->content;
        std::optional<Ber> algId = berNextIf(a, 0x06);
        std::optional<crypto::HashAlg> hash = algId ? hashAlgorithm(oidText(algId->content)) : std::nullopt;
        // The entry chooses the hash, so the issuer's name and key are hashed again with that
        // algorithm. The serial alone would not do, because two issuers may use the same one.
        if (!hash || trimSerial(serial->content) != trimSerial(cert.serial.bytes()) ||
            nameHash->content != crypto::digest(*hash, issuer.rawSubject) ||
            keyHash->content != crypto::digest(*hash, publicKeyBits(issuer.rawSPKI))) {
            continue;
        }
        Statement st;
        std::optional<std::int64_t> tu = timeOf(*thisUpdate);
        if (!tu) continue;
        st.thisUpdate = *tu;
        // nextUpdate is wrapped in an explicit [0] tag, so the time itself lies one level further
        // in.
        if (std::optional<Ber> next = berNextIf(s, 0xA0)) {
            std::string_view n = next->content;
            std::optional<Ber> when = berNext(n);
            st.nextUpdate = when ? timeOf(*when) : std::nullopt;
        }
        // The status is told by its tag: 0xA1 is revoked, with the date inside, and 0x80 is good.
        // A revoked entry whose date cannot be read is skipped and never falls through to good.
        if (certStatus->tag == 0xA1) {
            std::string_view info = certStatus->content;
            std::optional<Ber> when = berNextIf(info, 0x18);
            std::optional<std::int64_t> at = when ? timeOf(*when) : std::nullopt;
            if (!at) continue;
            st.revokedAt = *at;
        } else if (certStatus->tag != 0x80) {
            continue;  // unknown
        }
        // The first usable entry for the certificate decides; later ones are not looked at.
        found = st;
        break;
    }
    // The signature is checked only for a response about this certificate.
    if (!found || !signedByAuthorisedResponder(*basic, issuer)) return std::nullopt;
    return found;
}

}  // namespace

void readRevocationArchive(std::string_view value, RevocationSources& sources) {
    std::string_view rest = value;
    std::optional<Ber> archive = berNextIf(rest, 0x30);
    std::optional<std::vector<Ber>> parts = archive ? berChildren(*archive) : std::nullopt;
    for (const Ber& part : parts.value_or(std::vector<Ber>{})) {
        // 0xA0 holds the CRLs and 0xA1 the OCSP responses; parts with other tags are ignored. A
        // part that cannot be read adds nothing, and what sources already held stays.
        if (part.tag != 0xA0 && part.tag != 0xA1) continue;
        std::string_view p = part.content;
        std::optional<Ber> list = berNextIf(p, 0x30);
        std::optional<std::vector<Ber>> items = list ? berChildren(*list) : std::nullopt;
        // The whole element is stored, tag and length included, because fromCrl and fromOcsp begin
        // by reading the outer structure themselves.
        for (const Ber& item : items.value_or(std::vector<Ber>{})) {
            (part.tag == 0xA0 ? sources.crls : sources.ocsps).push_back(item.element);
        }
    }
}

Revocation revocationStatus(std::string_view certificate, std::string_view issuer, const RevocationSources& sources,
                            std::int64_t atTime) {
    Result<ParsedCert> cert = parseCert(certificate);
    Result<ParsedCert> issuerCert = parseCert(issuer);
    if (!cert || !issuerCert) return Revocation::NotChecked;
    std::vector<Statement> statements;
    for (std::string_view der : sources.crls) {
        if (std::optional<Statement> s = fromCrl(der, *cert, *issuerCert)) statements.push_back(*s);
    }
    for (std::string_view der : sources.ocsps) {
        if (std::optional<Statement> s = fromOcsp(der, *cert, *issuerCert)) statements.push_back(*s);
    }
    Revocation out = Revocation::NotChecked;
    for (const Statement& s : statements) {
        // Returns at once, while a good answer only sets out and lets the loop go on, so the order
        // of the sources cannot hide a revocation. This holds even if the source was no longer in
        // force at atTime.
        if (s.revokedAt && *s.revokedAt <= atTime) return Revocation::Revoked;
        // A source issued after the moment judged, or in force then, says
        // the certificate was not revoked at that moment.
        if (s.thisUpdate >= atTime || (s.thisUpdate <= atTime && s.nextUpdate && atTime <= *s.nextUpdate)) {
            // With atTime 100, a source covering 90 to 120 gives good, and so does one issued at
            // 150 that dates the revocation 130; one covering 50 to 80 without a revocation leaves
            // the result unchanged.
            out = Revocation::Good;
        }
    }
    return out;
}

}  // namespace tavrin::verify
