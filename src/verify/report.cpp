/*
 * Maps each enumerator of a report to the fixed word that stands for it in output. The switches
 * have no default, so a compiler can warn when an enumerator is added without a word. The return
 * after each switch serves values outside the enum, and picks a word that does not claim success.
 * The results are string literals, so callers must not free them.
 */
#include "verify/report.h"

namespace tavrin::verify {

const char* integrityWord(Integrity i) {
    switch (i) {
        case Integrity::Valid: return "valid";
        case Integrity::DigestMismatch: return "digest_mismatch";
        case Integrity::SignatureInvalid: return "signature_invalid";
        case Integrity::Unsupported: return "unsupported";
    }
    return "unsupported";
}

// The two trusted outcomes have different words, so a reader comparing with "trusted" alone misses
// ICP-Brasil chains.
const char* trustWord(Trust t) {
    switch (t) {
        case Trust::TrustedIcpBrasil: return "trusted_icp_brasil";
        case Trust::Trusted: return "trusted";
        case Trust::Untrusted: return "untrusted";
        case Trust::Incomplete: return "incomplete";
    }
    return "incomplete";
}

const char* revocationWord(Revocation r) {
    switch (r) {
        case Revocation::NotChecked: return "not_checked";
        case Revocation::Good: return "good";
        case Revocation::Revoked: return "revoked";
    }
    return "not_checked";
}

const char* verdictWord(Verdict v) {
    switch (v) {
        case Verdict::Valid: return "valid";
        case Verdict::ValidChangedAfter: return "valid_changed_after";
        case Verdict::Invalid: return "invalid";
        case Verdict::Indeterminate: return "indeterminate";
    }
    return "indeterminate";
}

// Six levels become five words, so the level cannot be recovered from the word.
const char* changeWord(ChangeLevel c) {
    switch (c) {
        case ChangeLevel::None: return "none";
        // Validation data and document time-stamps are reported with the
        // signatures: both only add to what proves the document.
        case ChangeLevel::Validation:
        case ChangeLevel::Signatures: return "signatures";
        case ChangeLevel::Form: return "form";
        case ChangeLevel::Annotations: return "annotations";
        case ChangeLevel::Other: return "other";
    }
    // An unexpected level is given the most serious word.
    return "other";
}

const char* timeSourceWord(TimeSource s) {
    switch (s) {
        case TimeSource::Timestamp: return "timestamp";
        case TimeSource::Claimed: return "claimed";
        case TimeSource::Current: return "current";
    }
    return "current";
}

}  // namespace tavrin::verify
