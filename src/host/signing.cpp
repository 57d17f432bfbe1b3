/*
 * Signs a PDF from an opened document to a saved file and the answer that names it. finishSign
 * fixes one time for the whole operation, calls signPDF and writes to disk only once the signed
 * bytes are complete. signPDF checks the certificate, lays out the stamp with room reserved for
 * the CMS, signs the prepared parts and embeds the result in that room. If a timestamp token makes
 * the CMS too large, the layout and signature are made a second time. The requested functions turn
 * members of a request into the values signing takes, refusing what they cannot accept.
 */
#include "host/signing.h"

#include <utility>

#include "common/text.h"
#include "certs/certinfo.h"
#include "certs/certparse.h"
#include "host/savefile.h"
#include "host/signatures_op.h"
#include "pdfcore/sign.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "verify/icp_chain.h"

namespace tavrin {

namespace {

LocalTime localParts(SigningTime t) { return platformLocalTime(t.time_since_epoch().count()); }

// The offset is that of the instant itself, not of today, so a date on the other side of a clock
// change keeps its own.
pdf::ZonedTime zoned(SigningTime t) {
    return pdf::ZonedTime{t.time_since_epoch().count(), localParts(t).offsetSeconds};
}

// Variation between two signature values of one key.
constexpr std::size_t kRelayoutSlack = 256;

}  // namespace

std::string localDate(SigningTime t) {
    const LocalTime lt = localParts(t);
    return strprintf("%02d/%02d/%04d", lt.day, lt.month, lt.year);
}

std::string stampDateLine(SigningTime t) {
    const LocalTime lt = localParts(t);
    const long offset = lt.offsetSeconds;
    // The sign is printed apart, so the parts must be positive. An offset of -12600 seconds gives
    // 12600 / 3600 = 3 and 1800 / 60 = 30, hence "-03:30"; dividing the negative value would put a
    // minus on the minutes too.
    const long magnitude = offset < 0 ? -offset : offset;
    return strprintf("Data: %02d/%02d/%04d %02d:%02d:%02d %c%02ld:%02ld", lt.day, lt.month, lt.year, lt.hour,
                     lt.minute, lt.second, offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
}

// Without a placement, page 0 is passed in place of a page number.
Result<std::unique_ptr<pdf::Signable>> openForSigning(std::string pdf,
                                                     const std::optional<pdf::Placement>& placement) {
    return pdf::OpenForSigning(std::move(pdf), placement ? placement->Page : 0);
}

// Opens the bytes and goes on to the overload below without a stamp to fill, so a signature made
// this way carries no timestamp token.
Result<std::string> signPDF(std::string pdf, const std::optional<pdf::Placement>& placement,
                            cms::Signer& signer, SigningTime when, cms::SignatureProfile profile) {
    Result<std::unique_ptr<pdf::Signable>> doc = openForSigning(std::move(pdf), placement);
    if (!doc) return doc.error();
    return signPDF(std::move(doc).value(), placement, signer, when, profile);
}

// The null check comes first because the rest reads the certificate. Both ends of the validity
// period are accepted: a signature at exactly notAfter passes, one second later it fails. Opening
// a session makes this check, and signPDF repeats it for the document, since a certificate can
// expire while its session is open.
Status checkSigningCert(const ParsedCert* cert, SigningTime when, cms::SignatureProfile profile) {
    if (cert == nullptr) return Error("O certificado escolhido não pôde ser lido.");
    if (when > cert->notAfter) {
        return Error(strprintf("O certificado venceu em %s.", localDate(cert->notAfter).c_str()));
    }
    if (when < cert->notBefore) {
        return Error(strprintf("O certificado só passa a valer em %s.", localDate(cert->notBefore).c_str()));
    }
    if (!cms::Supported(*cert)) {
        return Error("O tipo de chave deste certificado não é suportado (apenas RSA e ECDSA).");
    }
    if (std::optional<Error> refused = cms::ProfileRefusal(profile, *cert, when)) return *refused;
    return std::nullopt;
}

// On success made, if given, receives the final byte range and CMS, and stamp receives the token
// that was embedded. A failure returns before made is touched.
Result<std::string> signPDF(std::unique_ptr<pdf::Signable> doc, const std::optional<pdf::Placement>& placement,
                            cms::Signer& signer, SigningTime when, cms::SignatureProfile profile,
                            NewSignature* made, SignatureStamp* stamp) {
    const ParsedCert* cert = signer.Certificate();
    if (Status st = checkSigningCert(cert, when, profile)) return *st;

    const std::string holder = holderName(*cert);
    // The stamp states ICP-Brasil on the document only when the chain of
    // the signer's certificate, with the issuers it signs with, reaches an
    // ICP-Brasil root; a name claiming it is not enough.
    const bool icpBrasil = verify::isIcpBrasilByChain(*cert, signer.Chain(), when.time_since_epoch().count());
    pdf::PrepareOptions opts;
    opts.Placement = placement;
    opts.Title = "ASSINADO DIGITALMENTE";
    opts.Holder = holder;
    opts.Lines = {
        "Emitido por: " + displayName(cert->issuer),
        stampDateLine(when),
        icpBrasil ? "Certificado ICP-Brasil · Tavrin Sign" : "Assinatura digital · Tavrin Sign",
    };
    opts.SignerName = holder;
    opts.SigningTime = zoned(when);
    // The room for the CMS is fixed before it exists, because the signature covers the bytes
    // around that room. A timestamp adds its authority's expected size.
    const std::size_t estimate = cms::EstimateSize(signer, profile);
    const bool stamped = stamp != nullptr && stamp->authority != nullptr;
    opts.Reserve = static_cast<std::int64_t>(estimate + (stamped ? timestampRoom(stamp->authority->url) : 0));
    opts.AppName = "Tavrin Sign";
    opts.AppVersion = TAVRIN_HOST_VERSION;
    const cms::DictionaryEntries entries = cms::EntriesOf(profile);
    opts.Filter = entries.filter;
    opts.SubFilter = entries.subFilter;

    cms::StampSignature stampValue;
    if (stamped) {
        // Runs inside SignDetached, once the signature value exists, because the token is made
        // over that value. A second run replaces stamp->made, so it describes the token that ends
        // up in the file.
        stampValue = [stamp](std::string_view signatureValue) -> Result<std::string> {
            Result<TimestampMade> got = fetchTimestamp(*stamp->authority, signatureValue);
            if (!got) return got.error();
            stamp->made = std::move(got).value();
            return stamp->made->token;
        };
    }

    // Read before doc is moved away; a second layout needs it to cut the prepared file back to the
    // document.
    const std::size_t originalSize = doc->Data.size();
    Result<pdf::Prepared> prepared = pdf::Prepare(std::move(doc), opts);
    if (!prepared) return prepared.error();
    Result<std::string> cmsDER = cms::SignDetached(prepared->SignedParts(), signer, when, profile, stampValue);
    if (!cmsDER) return cmsDER.error();
    // The authority's tokens are measured from its first answer on.
    if (stamped) rememberTimestampSize(stamp->authority->url, stamp->made->token.size());
    // Only a stamped signature gets a second try. With 8000 bytes reserved and a CMS of 9000, the
    // new room is 9000 + 2 * 256 = 9512, which leaves some play for a second signature and token
    // of slightly different size.
    if (stamped && static_cast<std::int64_t>(cmsDER->size()) > prepared->Reserve) {
        // The token outgrew its room: the layout is made again with the
        // size now known, and the same unlocked key signs it.
        opts.Reserve = static_cast<std::int64_t>(cmsDER->size() + 2 * kRelayoutSlack);
        std::string original = std::move(prepared->Data);
        // The first originalSize bytes are taken as the document itself; dropping what follows
        // removes the first layout, so the stamp and signature field are not added twice.
        original.resize(originalSize);
        prepared = pdf::Prepare(std::move(original), opts);
        if (!prepared) return prepared.error();
        // The new layout changes the signed bytes, so the first CMS cannot be reused: the key
        // signs again and the authority is asked for another token.
        cmsDER = cms::SignDetached(prepared->SignedParts(), signer, when, profile, stampValue);
        if (!cmsDER) return cmsDER.error();
    }
    Result<std::string_view> embedded = prepared->Embed(*cmsDER);
    if (!embedded) return embedded.error();
    // The CMS is moved out only after Embed has read it, and the byte range comes from the layout
    // that was kept, the second one if there were two.
    if (made != nullptr) *made = NewSignature{prepared->ByteRange, std::move(*cmsDER)};
    // Embed wrote into the prepared file in place: hand it over, uncopied.
    return std::move(prepared->Data);
}

std::optional<pdf::Placement> requestedPlacement(const request& req) {
    if (!req.Placement) return std::nullopt;
    return pdf::Placement{req.Placement->Page, req.Placement->X, req.Placement->Y, req.Placement->W,
                          req.Placement->H};
}

// A request without a profile gets the default, while a name that is not recognised is refused, so
// a misspelt one does not silently sign in another form.
Result<cms::SignatureProfile> requestedProfile(const request& req) {
    if (!req.SignatureProfile) return cms::SignatureProfile::Default;
    std::optional<cms::SignatureProfile> profile = cms::ParseSignatureProfile(*req.SignatureProfile);
    if (!profile) return cms::UnknownProfileError(*req.SignatureProfile);
    return *profile;
}

// Rounded down to whole seconds, the precision of the stamp's text, so the printed time and the
// one given to the signer are the same.
SigningTime signingNow() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// There are three outcomes: an error when the profile needs a timestamp and none was asked for or
// the address is refused, a success holding nothing when none is needed, and a success holding the
// authority.
Result<std::optional<TimestampAuthority>> requestedTimestamp(const request& req, cms::SignatureProfile profile) {
    if (!req.Timestamp) {
        if (cms::RequiresTimestamp(profile)) return cms::MissingTimestampError(profile);
        return std::optional<TimestampAuthority>();
    }
    if (Status bad = checkTimestampUrl(req.Timestamp->Url)) return *bad;
    TimestampAuthority tsa;
    tsa.url = req.Timestamp->Url;
    tsa.username = req.Timestamp->Username;
    tsa.password = req.Timestamp->Password;
    return std::optional<TimestampAuthority>(std::move(tsa));
}

Envelope finishSign(std::unique_ptr<pdf::Signable> doc, const request& req, cms::Signer& signer,
                    cms::SignatureProfile profile, const TimestampAuthority* tsa) {
    // Taken once, so the certificate check, the visible stamp and the signature agree on the time.
    const SigningTime now = signingNow();

    NewSignature made;
    SignatureStamp stamp{tsa, std::nullopt};
    Result<std::string> signedPDF =
        signPDF(std::move(doc), requestedPlacement(req), signer, now, profile, &made, tsa ? &stamp : nullptr);
    if (!signedPDF) return fail(signedPDF.error());

    Result<std::string> folder = platformOutputDir();
    if (!folder) return fail("Não foi possível localizar a pasta Downloads: " + folder.error().text());

    Result<SavedFile> saved = saveSigned(*folder, req.PDFName, *signedPDF);
    if (!saved) return fail("Não foi possível salvar o PDF assinado: " + saved.error().text());

    Envelope answer = ok({{"file_name", saved->name}, {"output_directory", saved->folder}, {"output_path", saved->path}});
    // Uses the bytes still in memory instead of reading the saved file back, and made, which
    // signPDF has filled by now.
    if (req.WithSignatures) addSavedFileSignatures(answer, *signedPDF, made);
    // Stays empty without an authority, so the answer has this member only when a token was
    // obtained.
    if (stamp.made) answer.emplace("timestamp", timestampJson(*stamp.made));
    return answer;
}

}  // namespace tavrin
