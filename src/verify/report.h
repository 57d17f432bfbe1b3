// What checking a document's signatures found, signature by signature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "verify/changes.h"

namespace tavrin::verify {

enum class Integrity { Valid, DigestMismatch, SignatureInvalid, Unsupported };
enum class Trust { TrustedIcpBrasil, Trusted, Untrusted, Incomplete };
enum class Revocation { NotChecked, Good, Revoked };
enum class Verdict { Valid, ValidChangedAfter, Invalid, Indeterminate };

// A moment and the offset of the zone it was written in.
struct Moment {
    std::int64_t unixSeconds = 0;
    std::int32_t offsetSeconds = 0;
};

struct SignerReport {
    std::string name;     // the holder's name (common name without CPF/CNPJ digits)
    std::string subject;  // the subject's text form
    std::string issuer;   // the issuer's display name
    std::string serial;   // upper-case hexadecimal
    std::string sha256;   // fingerprint, upper-case hexadecimal
    std::int64_t notBefore = 0;
    std::int64_t notAfter = 0;
    bool icpBrasil = false;
    std::string cpf, cnpj;
};

struct TimestampReport {
    bool readable = true;            // false: nothing else is known of the token
    std::int64_t time = 0;
    bool imprintMatches = false;     // the token's imprint is the signature value's digest
    bool signatureValid = false;     // the token's own signature verifies
    // The authority's chain reaches a trusted root, its certificate is
    // meant for time-stamping and was within its validity at the time.
    bool trusted = false;
    std::string authority;           // the time-stamping authority's name
    std::string detail;              // why the token does not prove its time
    // Only such a token says when the signature existed.
    bool proves() const { return readable && imprintMatches && signatureValid && trusted; }
};

struct CertificationReport {
    int level = 2;
    bool changesAllowed = true;
};

struct PolicyReport {
    std::string oid;
    std::string name;  // empty for a policy the program does not know
    std::optional<bool> hashOk;  // nothing for an unknown policy
    std::vector<std::string> problems;
};

// Claimed is no longer chosen (a moment the signer wrote proves nothing);
// it stays for the word of older answers.
enum class TimeSource { Timestamp, Claimed, Current };

struct SignatureReport {
    std::string field;
    std::optional<std::int64_t> page;  // from 0: the page of the field's widget
    // The earlier field holding the same signature bytes; such a copy is
    // not a signature of its own.
    std::string copyOf;
    std::string subFilter;
    std::size_t revision = 0;   // from 1
    std::size_t revisions = 0;
    bool documentTimestamp = false;
    std::optional<SignerReport> signer;
    std::optional<Moment> claimedTime;
    std::optional<TimestampReport> timestamp;
    Integrity integrity = Integrity::Unsupported;
    std::string integrityDetail;  // why, for anything but Valid
    bool coversWholeFile = false;
    // The byte ranges or the bytes after them are not what a signed file
    // followed by incremental updates is (integrityDetail says how): the
    // integrity is then DigestMismatch though the value matches the bytes
    // its ranges name.
    bool structureTampered = false;
    ChangeLevel changesAfter = ChangeLevel::None;
    std::optional<CertificationReport> certification;
    Trust trust = Trust::Incomplete;
    std::string trustDetail;
    std::string missingIssuer;  // incomplete chains: the issuer the file lacks
    bool purposeOk = true;      // the certificate is meant for this kind of signature
    TimeSource validityTime = TimeSource::Current;
    std::int64_t validityAt = 0;
    bool certificateValidAtTime = true;  // the signer's chain was within its validity at validityAt
    Revocation revocation = Revocation::NotChecked;
    std::optional<PolicyReport> policy;
    Verdict verdict = Verdict::Indeterminate;
    std::string summary;
};

struct DocumentReport {
    std::vector<SignatureReport> signatures;
    std::size_t revisions = 0;
    // Signatures the document has; more than were checked when a hostile
    // number of them was cut.
    std::size_t total = 0;
    // Why the chain of revisions could not be followed to its start (then
    // revisions is 0), or empty.
    std::string structureProblem;
    // The verification ran out of its budget (decoding, objects compared,
    // signature bytes read): what it says is true, but not all was checked.
    bool incomplete = false;
};

// The texts of the answer and the command line.
const char* integrityWord(Integrity i);
const char* trustWord(Trust t);
const char* revocationWord(Revocation r);
const char* verdictWord(Verdict v);
const char* changeWord(ChangeLevel c);  // "none", "signatures", "form", "annotations", "other"
const char* timeSourceWord(TimeSource s);

}  // namespace tavrin::verify
