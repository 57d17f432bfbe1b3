/*
 * Turns a verification report into JSON records and packs them into a list that fits a byte
 * budget. signaturesMembers takes the signatures in the report's order, has signatureJson build a
 * record, measures its encoded size and stops at the first one that does not fit. Missing facts
 * are written as null rather than left out, so records have the same members whatever was found.
 */
#include "host/signatures_json.h"

#include <algorithm>

#include "common/text.h"
#include "verify/times.h"

namespace tavrin {

namespace {

// Texts from the document (field and holder names) are clipped: a hostile
// file must not fill the answer with one signature.
constexpr std::size_t kMaxTextBytes = 1024;

json::Value text(const std::string& s) { return clipText(s, kMaxTextBytes); }

// An empty text means that nothing was found, and becomes null so that a reader need not tell ""
// from a real value.
json::Value optionalText(const std::string& s) { return s.empty() ? json::Value() : text(s); }

std::string utcIso(std::int64_t t) { return verify::isoTime(verify::Moment{t, 0}); }

json::Value signerJson(const std::optional<verify::SignerReport>& signer) {
    if (!signer) return nullptr;
    return json::Object{
        {"name", text(signer->name)},
        {"subject", text(signer->subject)},
        {"issuer", text(signer->issuer)},
        {"serial", text(signer->serial)},
        {"sha256", signer->sha256},
        {"not_before", utcIso(signer->notBefore)},
        {"not_after", utcIso(signer->notAfter)},
        {"icp_brasil", signer->icpBrasil},
        {"cpf", optionalText(signer->cpf)},
        {"cnpj", optionalText(signer->cnpj)},
    };
}

// An unreadable time becomes null, but the checks' results are still written beside it.
json::Value timestampJson(const std::optional<verify::TimestampReport>& t) {
    if (!t) return nullptr;
    return json::Object{
        {"time", t->readable ? json::Value(utcIso(t->time)) : json::Value()},
        {"imprint_ok", t->imprintMatches},
        {"signature_ok", t->signatureValid},
        {"trusted", t->trusted},
        {"authority", optionalText(t->authority)},
    };
}

json::Value policyJson(const std::optional<verify::PolicyReport>& p) {
    if (!p) return nullptr;
    json::Array problems;
    // Clipping bounds the length of a problem, not how many there are; a record grown too large
    // this way is stopped by the budget in signaturesMembers.
    for (const std::string& problem : p->problems) problems.push_back(text(problem));
    return json::Object{
        {"oid", text(p->oid)},
        {"name", optionalText(p->name)},
        {"hash_ok", p->hashOk ? json::Value(*p->hashOk) : json::Value()},
        {"problems", std::move(problems)},
    };
}

}  // namespace

// The enum results are written as the words the verify functions give them, so a new enum value
// needs its word there.
json::Object signatureJson(const verify::SignatureReport& s) {
    using namespace verify;
    return json::Object{
        {"field", text(s.field)},
        {"sub_filter", text(s.subFilter)},
        {"revision", static_cast<std::int64_t>(s.revision)},
        {"revisions", static_cast<std::int64_t>(s.revisions)},
        {"page", s.page ? json::Value(*s.page) : json::Value()},
        {"copy_of", optionalText(s.copyOf)},
        {"document_timestamp", s.documentTimestamp},
        {"signer", signerJson(s.signer)},
        {"claimed_time", s.claimedTime ? json::Value(isoTime(*s.claimedTime)) : json::Value()},
        {"timestamp", timestampJson(s.timestamp)},
        {"integrity", integrityWord(s.integrity)},
        {"integrity_detail", optionalText(s.integrityDetail)},
        {"covers_whole_file", s.coversWholeFile},
        {"changes_after", changeWord(s.changesAfter)},
        {"certification", s.certification ? json::Value(json::Object{{"level", s.certification->level},
                                                                      {"changes_allowed", s.certification->changesAllowed}})
                                          : json::Value()},
        {"trust", trustWord(s.trust)},
        {"trust_detail", optionalText(s.trustDetail)},
        {"missing_issuer", optionalText(s.missingIssuer)},
        {"validity_time", json::Object{{"source", timeSourceWord(s.validityTime)}, {"time", utcIso(s.validityAt)}}},
        {"certificate_valid_at_time", s.certificateValidAtTime},
        {"revocation", revocationWord(s.revocation)},
        {"policy", policyJson(s.policy)},
        {"verdict", verdictWord(s.verdict)},
        {"summary", s.summary},
    };
}

// The budget covers the records and their separating commas. The list's brackets and the other
// members are not counted, so the caller must leave room for them.
std::vector<std::pair<std::string, json::Value>> signaturesMembers(const verify::DocumentReport& report,
                                                                   std::size_t budget) {
    json::Array list;
    std::size_t used = 0;
    bool truncated = false;
    for (const verify::SignatureReport& s : report.signatures) {
        json::Value record = signatureJson(s);
        std::string encoded;
        // The 1 is for the comma after a record. With a budget of 1000 and records of 400, 500 and
        // 200 bytes, used goes to 401 and 902; the third would make 1103, so two are kept. A
        // record that cannot be encoded ends the list in the same way. Stopping, rather than
        // skipping to a smaller record, keeps the list an unbroken run from the start.
        if (json::write(encoded, record) || used + encoded.size() + 1 > budget) {
            truncated = true;
            break;
        }
        used += encoded.size() + 1;
        list.push_back(std::move(record));
    }
    // The report may count more signatures than it describes. With a total of 5 and 3 described,
    // the answer says 5 and is marked truncated even if the three fit; the larger of the two
    // numbers keeps the total from falling below the described ones.
    const std::size_t total = std::max(report.total, report.signatures.size());
    std::vector<std::pair<std::string, json::Value>> members = {
        {"signatures", std::move(list)},
        {"signatures_total", static_cast<std::int64_t>(total)},
        {"truncated", truncated || total > report.signatures.size()}};
    // Present only when true; its absence means that the report was not marked incomplete.
    if (report.incomplete) members.emplace_back("incomplete", true);
    return members;
}

}  // namespace tavrin
