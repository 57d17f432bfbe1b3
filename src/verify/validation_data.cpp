#include "verify/validation_data.h"

#include "certs/certparse.h"
#include "pdfcore/filters.h"
#include "verify/algorithms.h"
#include "verify/ber.h"
#include "verify/signed_data.h"

namespace tavrin::verify {

namespace {

// Items of one /DSS list read: a real one holds a few dozen.
constexpr std::size_t kMaxDssItems = 1000;
// Bytes of one decoded item: certificates and lists are far smaller.
constexpr std::size_t kMaxDssItemBytes = std::size_t{16} << 20;

void readList(pdf::Reader& r, const pdf::DictPtr& dss, std::string_view key, std::vector<std::string>& out) {
    const pdf::ArrayPtr list = r.ResolveArray(pdf::Get(dss, key));
    if (!list) return;
    for (std::size_t i = 0; i < list->size() && i < kMaxDssItems; i++) {
        const pdf::StreamPtr s = r.Resolve((*list)[i]).stream();
        if (!s) continue;
        std::string storage;
        Result<std::string_view> bytes = pdf::decodeStream(*s, storage, kMaxDssItemBytes);
        if (bytes) out.emplace_back(*bytes);
    }
}

struct Crl {
    std::string_view tbs;
    AlgorithmId signatureAlgorithm;
    std::string signature;
    std::string_view issuer;
    std::int64_t thisUpdate = 0;
    std::optional<std::int64_t> nextUpdate;
    std::vector<std::pair<std::string_view, std::int64_t>> revoked;  // serial content, date
};

std::optional<std::int64_t> timeOf(const Ber& e) {
    if (e.tag != 0x17 && e.tag != 0x18) return std::nullopt;
    Result<std::int64_t> t = crypto::parseTime(e.element);
    return t ? std::optional(*t) : std::nullopt;
}

std::optional<Crl> parseCrl(std::string_view der) {
    std::string_view rest = der;
    std::optional<Ber> list = berNextIf(rest, 0x30);
    if (!list) return std::nullopt;
    std::string_view l = list->content;
    std::optional<Ber> tbs = berNextIf(l, 0x30);
    std::optional<Ber> alg = berNextIf(l, 0x30);
    std::optional<Ber> sig = berNextIf(l, 0x03);
    if (!tbs || !alg || !sig || sig->content.empty() || sig->content[0] != 0) return std::nullopt;
    Crl crl;
    crl.tbs = tbs->element;
    std::string_view a = alg->content;
    std::optional<Ber> algId = berNextIf(a, 0x06);
    if (!algId) return std::nullopt;
    crl.signatureAlgorithm.oid = oidText(algId->content);
    if (std::optional<Ber> params = berNext(a)) crl.signatureAlgorithm.params = params->element;
    crl.signature = std::string(sig->content.substr(1));
    std::string_view f = tbs->content;
    (void)berNextIf(f, 0x02);  // version
    if (!berNextIf(f, 0x30)) return std::nullopt;
    std::optional<Ber> issuer = berNextIf(f, 0x30);
    std::optional<Ber> thisUpdate = berNext(f);
    if (!issuer || !thisUpdate) return std::nullopt;
    crl.issuer = issuer->element;
    std::optional<std::int64_t> tu = timeOf(*thisUpdate);
    if (!tu) return std::nullopt;
    crl.thisUpdate = *tu;
    if (!f.empty() && (f[0] == 0x17 || f[0] == 0x18)) crl.nextUpdate = timeOf(*berNext(f));
    if (std::optional<Ber> entries = berNextIf(f, 0x30)) {
        std::optional<std::vector<Ber>> items = berChildren(*entries);
        if (!items) return std::nullopt;
        for (const Ber& item : *items) {
            std::string_view e = item.content;
            std::optional<Ber> serial = berNextIf(e, 0x02);
            std::optional<Ber> date = berNext(e);
            std::optional<std::int64_t> when = date ? timeOf(*date) : std::nullopt;
            if (!serial || !when) return std::nullopt;
            crl.revoked.emplace_back(serial->content, *when);
        }
    }
    return crl;
}

}  // namespace

ValidationData readValidationData(pdf::Reader& r) {
    ValidationData out;
    const pdf::DictPtr catalog = r.ResolveDict(pdf::Get(r.Trailer, "Root"));
    const pdf::DictPtr dss = r.ResolveDict(pdf::Get(catalog, "DSS"));
    if (!dss) return out;
    readList(r, dss, "Certs", out.certificates);
    readList(r, dss, "CRLs", out.crls);
    return out;
}

Revocation revocationFromCrls(std::string_view certificate, std::string_view issuer,
                              const std::vector<std::string_view>& crls, std::int64_t atTime) {
    Result<ParsedCert> cert = parseCert(certificate);
    Result<ParsedCert> issuerCert = parseCert(issuer);
    if (!cert || !issuerCert) return Revocation::NotChecked;
    Revocation out = Revocation::NotChecked;
    for (std::string_view der : crls) {
        std::optional<Crl> crl = parseCrl(der);
        if (!crl || crl->issuer != cert->rawIssuer || crl->issuer != issuerCert->rawSubject) continue;
        std::optional<crypto::HashAlg> hash = namedHash(crl->signatureAlgorithm);
        if (!hash) continue;
        Result<crypto::SignatureCheck> check = signatureCheck(crl->signatureAlgorithm, *hash);
        if (!check) continue;
        Result<bool> ok = crypto::verifyDigestSignature(issuerCert->rawSPKI, *check, crypto::digest(check->hash, crl->tbs),
                                                        crl->signature);
        if (!ok || !*ok) continue;
        for (const auto& [serial, date] : crl->revoked) {
            if (serial == cert->serial.bytes() && date <= atTime) return Revocation::Revoked;
        }
        // A list issued after the moment judged says the certificate was
        // not revoked then.
        if (crl->thisUpdate >= atTime || (crl->nextUpdate && atTime <= *crl->nextUpdate)) out = Revocation::Good;
    }
    return out;
}

}  // namespace tavrin::verify
