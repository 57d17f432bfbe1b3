/*
 * Verifies the signatures of a PDF and reports on the document and on each signature it took up.
 * verifyDocument opens the file and hands it to a Verifier, whose run() makes a Work item per
 * signature, parses its contents, checks the file structure, computes digests, compares older
 * revisions with the present file and then finishes the items in turn. finish() joins these
 * results with trust, time-stamp and revocation into a verdict and a summary. The stages share the
 * Work list, validation_, changes_ and one budget; finish() needs the results of the earlier ones
 * in place.
 */
#include "verify/verifier.h"

#include <algorithm>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <new>

#include "certs/certinfo.h"
#include "certs/certparse.h"
#include "platform/process.h"
#include "platform/trust.h"
#include "verify/ber.h"
#include "verify/cert_extensions.h"
#include "verify/chain_judgement.h"
#include "verify/policy_check.h"
#include "verify/range_digests.h"
#include "verify/revisions.h"
#include "verify/revocation.h"
#include "verify/signature_copy.h"
#include "verify/signature_fields.h"
#include "verify/signer_check.h"
#include "verify/structure.h"
#include "verify/summary.h"
#include "verify/times.h"
#include "verify/timestamp_judgement.h"
#include "verify/validation_data.h"
#include "verify/widget_pages.h"

namespace tavrin::verify {

const char* const kEncryptedForVerifyText =
    "este PDF é protegido por senha ou criptografia e suas assinaturas não podem ser verificadas por aqui";

namespace {

std::string upperHex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Signatures checked in one document: each may need the document as it
// stood at its revision, so a file made of thousands of them is cut here.
constexpr std::size_t kMaxCheckedSignatures = 500;

// One signature under way: its entry, its parsed contents and the digest
// job over its ranges. Kept in place (a list) once made, since the parsed
// contents view the entry's bytes.
struct Work {
    SignatureEntry entry;
    SignatureReport report;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // End of the last signed range, one past its final byte; it decides which revision the
    // signature belongs to.
    std::int64_t signedEnd = 0;
    std::optional<SignedData> cms;
    std::string rawSignature;  // adbe.x509.rsa_sha1
    RangeDigest job;
    // Set as the last step of a successful prepare(), so a true value also promises that the
    // contents parsed: checkIntegrity() relies on it when it dereferences cms and the TSTInfo.
    bool needsDigest = false;
    const Work* copyOf = nullptr;  // the earlier field with the same signature bytes
    std::optional<std::string> structureProblem;
};

// How the signature refers to the document: Cms signs over the digest of the ranges, CmsSha1 and
// Timestamp carry a digest of the ranges inside their own content, and RawRsaSha1 is a bare RSA
// value whose certificate is kept beside it in the entry.
enum class Kind { Cms, CmsSha1, Timestamp, RawRsaSha1, Unknown };

Kind kindOf(const SignatureEntry& e) {
    const std::string& s = e.subFilter;
    if (s == "adbe.pkcs7.detached" || s == "ETSI.CAdES.detached" || s == "PBAD.PAdES") return Kind::Cms;
    if (s == "adbe.pkcs7.sha1") return Kind::CmsSha1;
    if (s == "ETSI.RFC3161") return Kind::Timestamp;
    if (s == "adbe.x509.rsa_sha1") return Kind::RawRsaSha1;
    return Kind::Unknown;
}

void unsupported(Work& w, std::string why) {
    w.report.integrity = Integrity::Unsupported;
    w.report.integrityDetail = std::move(why);
}

// Reads the byte ranges; whether they are sound is checked with the
// structure of the file.
bool readRanges(Work& w, std::string_view data) {
    if (w.entry.contentsUnread) {
        unsupported(w, "a assinatura não foi lida: as assinaturas deste arquivo passam do limite de leitura");
        return false;
    }
    const std::vector<std::int64_t>& br = w.entry.byteRange;
    if (!w.entry.byteRangeReadable || br.empty() || br.size() % 2 != 0) {
        unsupported(w, "/ByteRange ausente ou ilegível");
        return false;
    }
    const auto size = static_cast<std::int64_t>(data.size());
    for (std::size_t i = 0; i < br.size(); i += 2) {
        if (br[i] < 0 || br[i + 1] < 0 || br[i] > size) {
            unsupported(w, "/ByteRange inválido");
            return false;
        }
        // Subtracting instead of adding keeps huge values from overflowing. In a 1000-byte file,
        // start 900 with length 200 fails because 200 > 100; signed content is missing from the
        // end, so this is a mismatch and not an unsupported signature.
        if (br[i + 1] > size - br[i]) {
            w.report.integrity = Integrity::DigestMismatch;
            w.report.integrityDetail = "o arquivo termina antes do fim do conteúdo assinado";
            return false;
        }
        // Stored as start and end, not start and length: 0 840 960 240 becomes [0, 840) and [960,
        // 1200), and signedEnd is then 1200.
        w.ranges.emplace_back(br[i], br[i] + br[i + 1]);
    }
    w.signedEnd = w.ranges.back().second;
    return true;
}

// Parses the contents and sets the digest job the kind of signature needs.
void prepare(Work& w) {
    const Kind kind = kindOf(w.entry);
    if (kind == Kind::Unknown) {
        unsupported(w, "SubFilter não suportado: " + (w.entry.subFilter.empty() ? std::string("(ausente)") : w.entry.subFilter));
        return;
    }
    if (kind == Kind::RawRsaSha1) {
        // The contents are a bare OCTET STRING with the RSA value and no CMS around it, so no
        // signer names an algorithm; the subfilter itself fixes the digest as SHA-1.
        std::string_view rest = w.entry.contents;
        std::optional<Ber> value = berNext(rest);
        std::optional<std::string> bytes = value ? octetBytes(*value) : std::nullopt;
        if (!bytes || w.entry.certificates.empty()) {
            unsupported(w, "assinatura adbe.x509.rsa_sha1 ilegível");
            return;
        }
        w.rawSignature = std::move(*bytes);
        w.job.alg = crypto::HashAlg::SHA1;
        w.needsDigest = true;
        return;
    }
    Result<SignedData> sd = parseSignedData(w.entry.contents);
    if (!sd) {
        unsupported(w, sd.error().text());
        return;
    }
    w.cms = std::move(*sd);
    if (kind == Kind::CmsSha1) {
        w.job.alg = crypto::HashAlg::SHA1;
    } else if (kind == Kind::Timestamp) {
        if (w.cms->contentType != oid::kTstInfo || !w.cms->content) {
            unsupported(w, "carimbo do tempo sem TSTInfo");
            return;
        }
        Result<TstInfo> info = parseTstInfo(*w.cms->content);
        if (!info) {
            unsupported(w, info.error().text());
            return;
        }
        w.job.alg = info->imprintAlg;
    } else {
        Result<crypto::HashAlg> alg = signerDigestAlgorithm(w.cms->signers.front());
        if (!alg) {
            unsupported(w, alg.error().text());
            return;
        }
        w.job.alg = *alg;
    }
    w.needsDigest = true;
}

SignerReport describeSigner(std::string_view der, const ParsedCert& cert) {
    SignerReport s;
    s.name = holderName(cert);
    s.subject = cert.subject.text;
    s.issuer = displayName(cert.issuer);
    // DER puts a 00 in front of a serial number whose top bit is set, to keep it positive. 00 A1
    // B2 is shown as A1B2, while a lone 00 keeps its one byte.
    std::string_view serial = cert.serial.bytes();
    while (serial.size() > 1 && serial[0] == 0) serial.remove_prefix(1);
    s.serial = upperHex(serial);
    const crypto::Sha256Digest fp = crypto::sha256(der);
    s.sha256 = upperHex(std::string_view(reinterpret_cast<const char*>(fp.data()), fp.size()));
    s.notBefore = cert.notBefore.time_since_epoch().count();
    s.notAfter = cert.notAfter.time_since_epoch().count();
    // Set only once the chain reaches an ICP-Brasil root: names prove nothing.
    s.icpBrasil = false;
    const IcpIdentifiers ids = icpIdentifiers(der, cert.subject.commonName);
    s.cpf = ids.cpf;
    s.cnpj = ids.cnpj;
    return s;
}

class Verifier {
public:
    Verifier(std::string_view data, pdf::Reader& doc, const VerifyOptions& options, RevisionChain chain,
             VerifyBudget& budget)
        : data_(data), doc_(doc), options_(options), chain_(std::move(chain)), budget_(budget) {}

    DocumentReport run() {
        // Numbers counted from a start that could not be reached would be
        // wrong: none are given then.
        const bool numbered = chain_.problem.empty();
        // Read before any signature is finished: certificatePool(), the signer lookup and the
        // revocation sources draw on it.
        validation_ = readValidationData(doc_);
        std::list<Work> works;
        std::vector<SignatureEntry> entries = findSignatures(doc_, budget_.signatureBytes);
        const std::map<const pdf::Dict*, std::int64_t> pages = signatureWidgetPages(doc_);
        std::map<std::string, const Work*> byContents;
        const std::size_t total = entries.size();
        if (entries.size() > kMaxCheckedSignatures) entries.resize(kMaxCheckedSignatures);
        for (SignatureEntry& e : entries) {
            // References taken here stay good while the list grows; copyOf, byContents and the
            // digest jobs hold pointers to these items or into them. A vector could move them.
            Work& w = works.emplace_back();
            w.entry = std::move(e);
            w.report.field = w.entry.fieldName;
            w.report.subFilter = w.entry.subFilter;
            w.report.documentTimestamp = w.entry.documentTimestamp;
            if (auto page = pages.find(w.entry.dict.get()); page != pages.end()) w.report.page = page->second;
            // Fields with identical contents are recognised by SHA-256. The first keeps its place
            // in the map and later ones point to it, skipping the parse and the digest. Empty
            // contents are left out, or unrelated fields would count as copies of one another.
            if (!w.entry.contents.empty()) {
                const crypto::Sha256Digest d = crypto::sha256(w.entry.contents);
                const auto [at, fresh] = byContents.emplace(std::string(d.begin(), d.end()), &w);
                if (!fresh) {
                    w.copyOf = at->second;
                    continue;
                }
            }
            if (readRanges(w, data_)) prepare(w);
        }
        checkStructures(works);
        digest(works);
        compareRevisions(works);
        DocumentReport out;
        out.revisions = numbered ? revisions_.size() : 0;
        out.total = total;
        out.structureProblem = chain_.problem;
        for (Work& w : works) {
            // The original comes earlier in the list, so its report is already finished when a
            // copy's record is made from it.
            if (w.copyOf != nullptr) {
                out.signatures.push_back(copyRecord(w.copyOf->report, w.report));
                continue;
            }
            finish(w);
            if (!numbered) w.report.revision = w.report.revisions = 0;
            if (w.entry.contentsUnread) budget_.exceeded = true;
            // A copy: a later copy's record is made from this report.
            out.signatures.push_back(w.report);
        }
        // Running out of either limit means that something may have been left unread or
        // uncompared, so the report is marked as not complete.
        out.incomplete = budget_.exceeded || doc_.DecodeBudgetRanOut();
        std::stable_sort(out.signatures.begin(), out.signatures.end(),
                         [](const SignatureReport& a, const SignatureReport& b) { return a.revision < b.revision; });
        return out;
    }

private:
    // Structure before meaning: each signature's ranges, what they leave
    // out and what follows them, before any object is compared.
    void checkStructures(std::list<Work>& works) {
        // The gaps of the whole list are gathered first because each check below receives the full
        // set, not just its own. With ranges [0, 840) and [960, 1200) the gap is [840, 960), the
        // place of the signature value.
        ByteRanges gaps;
        for (const Work& w : works) {
            if (w.ranges.size() == 2 && w.ranges[0].second < w.ranges[1].first) {
                gaps.emplace_back(w.ranges[0].second, w.ranges[1].first);
            }
        }
        for (Work& w : works) {
            if (w.ranges.empty()) continue;
            // Stays empty for a dictionary without an object number. Cross-reference type 1 is an
            // object at a byte offset, here a; for an object that is missing or held otherwise,
            // such as in an object stream, -1 says that it has no offset of its own.
            std::optional<std::int64_t> dictAt;
            if (w.entry.objectNumber > 0) {
                const pdf::XrefEntry* e = doc_.Entry(w.entry.objectNumber);
                dictAt = e != nullptr && e->typ == 1 ? e->a : -1;
            }
            w.structureProblem = checkStructure(data_, chain_, SignedStructure{w.ranges, w.entry.contents, dictAt}, gaps);
            w.report.coversWholeFile = !w.structureProblem && reachesEndOfFile(data_, chain_, w.ranges);
        }
    }

    // A tampered structure makes the signature not valid, whatever its
    // value says about the bytes it names.
    void applyStructure(Work& w) {
        if (!w.structureProblem) return;
        w.report.coversWholeFile = false;
        // A value that does not match the bytes it names says so first.
        if (w.report.integrity == Integrity::DigestMismatch || w.report.integrity == Integrity::SignatureInvalid) return;
        w.report.structureTampered = true;
        w.report.integrity = Integrity::DigestMismatch;
        w.report.integrityDetail = *w.structureProblem;
    }

    // Each revision that holds a signature compared with the whole file,
    // oldest first, the older state's reader released once compared.
    void compareRevisions(const std::list<Work>& works) {
        // Completed over the whole list before the first comparison, because each comparison is
        // given the full set of checked signatures, not just those of its own revision.
        CheckedSignatures checked;
        std::set<std::size_t> revs;
        for (const Work& w : works) {
            // A copy vouches for nothing: the field that holds it is judged
            // as a field without a signature of its own.
            if (w.copyOf != nullptr) continue;
            if (w.entry.objectNumber > 0) {
                checked.objectNumbers.insert(w.entry.objectNumber);
            } else if (w.entry.dict) {
                checked.directDictionaries.insert(w.entry.dict.get());
            }
            if (!w.ranges.empty() && !revisions_.empty()) revs.insert(revisionOf(revisions_, w.signedEnd));
        }
        for (const std::size_t rev : revs) {
            // Nothing follows the last revision. Of three revisions, index 2 gets None without a
            // comparison, while 0 and 1 are compared with the present file.
            if (rev + 1 >= revisions_.size()) {
                changes_[rev] = ChangeLevel::None;
                continue;
            }
            std::unique_ptr<pdf::Reader> before = revisionReader(rev);
            if (!before) {
                changes_[rev] = ChangeLevel::Other;
                continue;
            }
            const Comparison c = compareStates(*before, doc_, checked, budget_);
            if (!c.complete || before->DecodeBudgetRanOut()) budget_.exceeded = true;
            changes_[rev] = c.level;
        }
    }

    void digest(std::list<Work>& works) {
        std::vector<RangeDigest*> jobs;
        for (Work& w : works) {
            if (!w.needsDigest) continue;
            w.job.ranges = w.ranges;
            // A digest the caller already has is reused only when ranges and algorithm are both
            // equal. The rest go to digestRanges() in one call, with pointers through which the
            // results land in the Work items.
            const auto known = std::find_if(options_.known.begin(), options_.known.end(), [&](const KnownDigest& k) {
                return k.ranges == w.ranges && k.alg == w.job.alg;
            });
            if (known != options_.known.end()) {
                w.job.digest = known->digest;
            } else {
                jobs.push_back(&w.job);
            }
        }
        digestRanges(data_, jobs);
    }

    void finish(Work& w) {
        SignatureReport& r = w.report;
        const std::size_t rev = revisionOf(revisions_, w.signedEnd);
        r.revisions = revisions_.size();
        // Indexes count from 0 and reported numbers from 1; 0 is kept for a document without
        // revisions.
        r.revision = revisions_.empty() ? 0 : rev + 1;
        // The order matters: applyStructure() looks at the integrity just found, the certification
        // needs the change level, and the verdict is stored before the summary is written from the
        // same report.
        if (w.needsDigest) checkIntegrity(w);
        applyStructure(w);
        if (!w.ranges.empty()) r.changesAfter = changesAfter(w, rev);
        // Change levels are ordered, so a certification counts as respected while the level found
        // does not exceed the one it allows.
        if (w.entry.certificationLevel) {
            r.certification = CertificationReport{*w.entry.certificationLevel,
                                                  r.changesAfter <= allowedByCertification(*w.entry.certificationLevel)};
        }
        r.verdict = decideVerdict(r);
        r.summary = summarize(r);
    }

    // Fills in integrity, signer, times, policy and trust. A failed digest or signature does not
    // stop the later steps, so the report can still describe the certificate; a signer's
    // certificate that is absent or cannot be parsed ends the work early and leaves the remaining
    // fields at their defaults.
    void checkIntegrity(Work& w) {
        SignatureReport& r = w.report;
        std::string_view certDER;
        std::optional<std::int64_t> signingTime;
        const SignerInfo* signer = nullptr;
        if (kindOf(w.entry) == Kind::RawRsaSha1) {
            certDER = w.entry.certificates.front();
            Result<ParsedCert> cert = parseCert(certDER);
            Result<bool> ok = cert ? crypto::verifyDigestSignature(
                                         cert->rawSPKI, {crypto::SignatureScheme::RsaPkcs1, crypto::HashAlg::SHA1},
                                         w.job.digest, w.rawSignature)
                                   : Result<bool>(cert.error());
            if (!ok) {
                unsupported(w, ok.error().text());
            } else {
                r.integrity = *ok ? Integrity::Valid : Integrity::SignatureInvalid;
                if (!*ok) r.integrityDetail = "a assinatura RSA não confere com a chave do certificado";
            }
        } else {
            const SignedData& sd = *w.cms;
            signer = &sd.signers.front();
            std::optional<std::string_view> cert = signerCertificate(sd, *signer, validation_.certificates);
            if (!cert) {
                unsupported(w, "o certificado do signatário não está na assinatura");
                return;
            }
            certDER = *cert;
            std::string contentDigest = w.job.digest;
            const Kind kind = kindOf(w.entry);
            // Two links are checked for these kinds: the embedded content must hold the digest of
            // the ranges, and the signature must cover that content. So contentDigest is
            // recomputed over the embedded content and replaces the digest of the document.
            if (kind == Kind::CmsSha1 || kind == Kind::Timestamp) {
                const std::string expected =
                    kind == Kind::CmsSha1 ? sd.content.value_or("") : parseTstInfo(*sd.content)->imprint;
                if (expected != w.job.digest) {
                    r.integrity = Integrity::DigestMismatch;
                    r.integrityDetail = "o resumo do documento não confere com o que a assinatura guarda";
                }
                Result<crypto::HashAlg> alg = signerDigestAlgorithm(*signer);
                contentDigest = alg && sd.content ? crypto::digest(*alg, *sd.content) : std::string();
            }
            // A mismatch found above is kept; a signature that is good over its own content would
            // otherwise overwrite it with Valid.
            if (r.integrity != Integrity::DigestMismatch) {
                const SignerCheck check = checkSigner(*signer, certDER, contentDigest);
                r.integrity = check.integrity;
                r.integrityDetail = check.detail;
            }
            if (std::optional<std::string_view> st = signer->signedAttr(oid::kSigningTime)) {
                if (Result<std::int64_t> t = crypto::parseTime(*st)) signingTime = *t;
            }
            // A document time-stamp states its time in the TSTInfo, which takes precedence over a
            // signing-time attribute.
            if (kind == Kind::Timestamp && sd.content) {
                if (Result<TstInfo> info = parseTstInfo(*sd.content)) signingTime = info->genTime;
            }
        }
        // claimedTime() comes before checkPolicy(), which is given its result, and
        // signatureTimestamp() before trust(), which picks the moment of judgement from it.
        claimedTime(w, signingTime);
        Result<ParsedCert> parsed = parseCert(certDER);
        if (!parsed) return;
        r.signer = describeSigner(certDER, *parsed);
        if (signer != nullptr) {
            signatureTimestamp(w, *signer);
            r.policy = checkPolicy(*signer, w.entry, &*parsed, r.claimedTime ? std::optional(r.claimedTime->unixSeconds)
                                                                             : std::nullopt);
        }
        trust(w, certDER, signer);
        if (r.trust == Trust::TrustedIcpBrasil) r.signer->icpBrasil = true;
    }

    // The CMS signing-time when the signer wrote one, shown in the zone of
    // /M when /M says the same moment; otherwise /M.
    void claimedTime(Work& w, std::optional<std::int64_t> signingTime) {
        const std::optional<Moment> m = parsePdfDate(w.entry.signingTime);
        if (signingTime) {
            std::int32_t offset = platformLocalTime(*signingTime).offsetSeconds;
            // A /M of 14:07:00-03'00' is 17:07:00 UTC. A signing-time of 17:07:30 UTC is 30
            // seconds away, within the 120 allowed, so it is shown as 14:07 at -03:00. Farther
            // apart, the offset platformLocalTime gives is used. The seconds come from the
            // signing-time in both cases.
            if (m && std::llabs(m->unixSeconds - *signingTime) <= 120) offset = m->offsetSeconds;
            w.report.claimedTime = Moment{*signingTime, offset};
        } else {
            w.report.claimedTime = m;
        }
    }

    // Certificates that may serve as issuers: the signature's own and the
    // document's validation data.
    std::vector<std::string_view> certificatePool(const Work& w) const {
        // The views point into w and validation_, so the pool must not outlive them.
        std::vector<std::string_view> pool;
        if (w.cms) pool.assign(w.cms->certificates.begin(), w.cms->certificates.end());
        for (const std::string& c : w.entry.certificates) pool.push_back(c);
        for (const std::string& c : validation_.certificates) pool.push_back(c);
        return pool;
    }

    void signatureTimestamp(Work& w, const SignerInfo& signer) {
        std::optional<std::string_view> token = signer.unsignedAttr(oid::kTimeStampToken);
        if (!token) return;
        // What is stamped is the signature value, not the document; that ties the time to this
        // signature.
        w.report.timestamp = judgeTimestamp(*token, signer.signature, certificatePool(w));
    }

    // The certificate is judged at the time a trusted time-stamp proves,
    // otherwise now: a time the signer wrote proves nothing.
    void trust(Work& w, std::string_view certDER, const SignerInfo* signer) {
        SignatureReport& r = w.report;
        if (r.timestamp && r.timestamp->proves()) {
            r.validityTime = TimeSource::Timestamp;
            r.validityAt = r.timestamp->time;
        } else {
            r.validityTime = TimeSource::Current;
            r.validityAt = options_.now;
        }
        const ChainJudgement chain = judgeChain(
            certDER, certificatePool(w), r.documentTimestamp ? CertPurpose::TimeStamping : CertPurpose::DocumentSigning,
            r.validityAt);
        r.trust = chain.trust;
        r.trustDetail = chain.detail;
        r.missingIssuer = chain.missingIssuer;
        r.purposeOk = chain.purposeOk;
        r.certificateValidAtTime = chain.validAtTime;
        RevocationSources sources;
        if (w.cms) sources.crls.assign(w.cms->crls.begin(), w.cms->crls.end());
        for (const std::string& c : validation_.crls) sources.crls.push_back(c);
        for (const std::string& o : validation_.ocsps) sources.ocsps.push_back(o);
        if (signer != nullptr) {
            if (std::optional<std::string_view> archive = signer->signedAttr(oid::kAdobeRevocation)) {
                readRevocationArchive(*archive, sources);
            }
        }
        // chain[1] is the issuer of the certificate in chain[0]. Without an issuer in the chain no
        // status is asked for, and revocation keeps its default.
        if (chain.chain.size() >= 2) {
            r.revocation = revocationStatus(chain.chain[0], chain.chain[1], sources, r.validityAt);
        }
    }

    // A revision without an entry counts as Other, not as unchanged.
    ChangeLevel changesAfter(const Work&, std::size_t rev) {
        const auto it = changes_.find(rev);
        return it == changes_.end() ? ChangeLevel::Other : it->second;
    }

    // The document as it stood at the end of a revision: the bytes up to
    // there, opened from that revision's own newest section.
    std::unique_ptr<pdf::Reader> revisionReader(std::size_t rev) {
        const Revision& r = revisions_[rev];
        pdf::OpenOptions open;
        if (!r.sections.empty()) open.lastSection = r.sections.front();
        // Older states draw on the same decoding budget as the document itself, so a file with
        // many signed revisions cannot multiply the work.
        open.sharedDecodeBudget = &budget_.decoded;
        Result<std::unique_ptr<pdf::Reader>> reader = pdf::Open(data_.substr(0, static_cast<std::size_t>(r.end)), open);
        return reader ? std::move(*reader) : nullptr;
    }

    std::string_view data_;
    pdf::Reader& doc_;
    const VerifyOptions& options_;
    RevisionChain chain_;
    VerifyBudget& budget_;
    // Refers into chain_, so it must stay declared after it; a copied Verifier would still refer
    // to the original's chain.
    const std::vector<Revision>& revisions_ = chain_.revisions;
    ValidationData validation_;
    std::map<std::size_t, ChangeLevel> changes_;
};

}  // namespace

Result<DocumentReport> verifyDocument(std::string_view pdf, const VerifyOptions& options) {
    try {
        VerifyBudget budget(pdf.size());
        // The revisions come first because they give the section from which the reader starts.
        // lastSection is read before the chain is moved into the Verifier, and budget and doc live
        // here for as long as the Verifier that borrows them.
        RevisionChain chain = readRevisions(pdf, &budget.decoded);
        Result<std::unique_ptr<pdf::Reader>> doc =
            pdf::Open(pdf, pdf::OpenOptions{chain.lastSection, &budget.decoded});
        if (!doc) return doc.error();
        if ((*doc)->IsEncrypted()) return Error(kEncryptedForVerifyText);
        return Verifier(pdf, **doc, options, std::move(chain), budget).run();
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it and lose
        // this message.
        return pdf::damagedStructureError(Error("memória insuficiente"));
    } catch (const std::exception& ex) {
        return pdf::damagedStructureError(Error(ex.what()));
    }
}

}  // namespace tavrin::verify
