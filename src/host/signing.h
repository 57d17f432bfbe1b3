// The signing workflow: validity checks, the stamp's lines, the update with
// its placeholder, the CMS signature over it, and the answer to the browser.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cms/cms.h"
#include "common/error.h"
#include "host/envelope.h"
#include "host/request.h"
#include "host/timestamping.h"
#include "pdfcore/appearance.h"
#include "pdfcore/sign.h"

namespace tavrin {

// The moment of a signature, whole seconds: the stamp, the signature's /M
// and the CMS signingTime all show this one time.
using SigningTime = std::chrono::sys_seconds;

// The document of a signing request, opened and checked before the signer
// is made (and a password or PIN asked for): the placement's page, or the
// first page without one.
Result<std::unique_ptr<pdf::Signable>> openForSigning(std::string pdf, const std::optional<pdf::Placement>& placement);

// The checks a certificate passes before it signs at `when`: readable,
// valid at that moment, of a supported key kind, and one the profile admits.
Status checkSigningCert(const ParsedCert* cert, SigningTime when,
                        cms::SignatureProfile profile = cms::SignatureProfile::Default);

// The current moment, whole seconds.
SigningTime signingNow();

// What a signature just made covers: its /ByteRange and its CMS, from
// which the digest of those bytes is known without reading them again.
struct NewSignature {
    std::array<std::int64_t, 4> byteRange{};
    std::string cms;
};

// A signature's time-stamp: the authority to ask, and the token it gave.
struct SignatureStamp {
    const TimestampAuthority* authority = nullptr;
    std::optional<TimestampMade> made;
};

// The signed PDF, or the failure with its text for the user. The signature
// is appended to the given document itself, in the form of the profile (a
// certificate the profile refuses fails before the key is used); made, it
// is described in *made when given. With stamp, the signature carries the
// authority's time-stamp over its value; a token larger than the room kept
// for it makes the signature again, once, laid out with its measured size.
Result<std::string> signPDF(std::unique_ptr<pdf::Signable> doc, const std::optional<pdf::Placement>& placement,
                            cms::Signer& signer, SigningTime when,
                            cms::SignatureProfile profile = cms::SignatureProfile::Default,
                            NewSignature* made = nullptr, SignatureStamp* stamp = nullptr);
// openForSigning, then signPDF.
Result<std::string> signPDF(std::string pdf, const std::optional<pdf::Placement>& placement,
                            cms::Signer& signer, SigningTime when,
                            cms::SignatureProfile profile = cms::SignatureProfile::Default);

// The placement a request asks for, if any.
std::optional<pdf::Placement> requestedPlacement(const request& req);

// The profile a request asks for: the default without "signature_profile",
// a failure naming the accepted values for a name not known.
Result<cms::SignatureProfile> requestedProfile(const request& req);

// The time-stamp authority a request names, checked (an address of http or
// https; a profile that requires a time-stamp refuses to go without one)
// before any PIN or password is used; nothing when none is asked for.
Result<std::optional<TimestampAuthority>> requestedTimestamp(const request& req, cms::SignatureProfile profile);

// Signs, saves in the output folder and answers with the saved file's name,
// folder and path, and with the time-stamp when one was asked for. The
// caller releases the signer afterwards.
Envelope finishSign(std::unique_ptr<pdf::Signable> doc, const request& req, cms::Signer& signer,
                    cms::SignatureProfile profile = cms::SignatureProfile::Default,
                    const TimestampAuthority* tsa = nullptr);

// "DD/MM/YYYY" of a moment in the local time zone.
std::string localDate(SigningTime t);

// The stamp's date line: "Data: DD/MM/YYYY HH:MM:SS +HH:MM" in the local zone.
std::string stampDateLine(SigningTime t);

}  // namespace tavrin
