// The request record of the protocol and the reading of its JSON text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Where the stamp goes: a 0-based page and a rectangle in fractions of the
// page as displayed (left, top, width, height).
struct placement {
    std::int64_t Page = 0;
    double X = 0;
    double Y = 0;
    double W = 0;
    double H = 0;
};

// The time-stamp authority of a "timestamp" member.
struct timestampAsk {
    std::string Url;       // "url"
    std::string Username;  // "username"
    std::string Password;  // "password"
};

struct request {
    std::string Operation;   // "operation"
    // "pdf_base64", megabytes long: a view into the message it was read
    // from when its JSON text has nothing to decode, else into the decoded
    // copy below. Valid while that message lives.
    std::string_view PDFBase64;
    std::unique_ptr<std::string> PDFBase64Copy;
    // The message PDFBase64 views, when the request was read from one it
    // may decode the PDF over and keep (see takePDF); null otherwise.
    std::string* PDFMessage = nullptr;
    std::string PDFName;     // "pdf_name"
    std::int64_t Page = 0;   // "page"
    std::optional<placement> Placement;  // "placement"
    std::string Store;       // "store"
    std::string Thumbprint;  // "thumbprint"
    std::string PFXBase64;   // "pfx_base64"
    std::string Password;    // "password"
    // "signature_profile"; absent (or null) asks for the default form.
    std::optional<std::string> SignatureProfile;
    std::string Session;     // "session": a signing session's id
    // "with_signatures": a sign request's answer also reports the saved
    // file's signatures.
    bool WithSignatures = false;
    // "document_id": a document kept by "document_open", in place of
    // "pdf_base64".
    std::string DocumentID;
    std::string Path;        // "path": a file the host saved ("open_saved")
    bool Folder = false;     // "folder": open the file's folder instead
    // "with_text_boxes": a preview's answer also says where the page's text is.
    bool WithTextBoxes = false;
    // "timestamp": the signature (or the document) is time-stamped by this
    // authority; absent (or null) asks for none.
    std::optional<timestampAsk> Timestamp;
    // "revision" (from 1): pdf_info and pdf_render read the document as
    // that revision left it.
    std::optional<std::int64_t> Revision;

    request() = default;
    request(const request&) = delete;
    request& operator=(const request&) = delete;
    request(request&&) = default;
    request& operator=(request&&) = default;
    // The password never outlives the request in memory.
    ~request();
};

// Reads one request from a JSON text. Nothing when the text is not exactly
// one JSON value or a member has the wrong type. The request may view into
// the text, which must outlive it.
std::optional<request> decodeRequest(std::string_view text);
// The same from a message that the request may also take the PDF from,
// decoding it over the message's own bytes.
std::optional<request> decodeRequest(std::string& message);

// Overwrites a secret with zeros in a way the compiler cannot drop.
void wipe(std::string& secret);

// Wipes a secret on every way out of a scope.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& secret) : secret_(secret) {}
    ~WipeOnExit() { wipe(secret_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& secret_;
};

}  // namespace tavrin
