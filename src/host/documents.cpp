/*
 * Keeps opened PDFs in memory under random ids and hands a request its PDF, from the store or from
 * the message itself. One mutex guards the entries and their byte total, which must change
 * together. Bytes are held through shared pointers to constant strings, so readers work outside
 * the lock, and take() copies them before a change.
 */
#include "host/documents.h"

#include <cstdint>
#include <utility>

#include "common/limits.h"
#include "host/handlers.h"
#include "host/random_id.h"

namespace tavrin {

const std::string kDocumentMissingText =
    "O documento não está mais aberto no Tavrin Sign Host. Envie o arquivo novamente.";

DocumentStore::DocumentStore(std::size_t maxDocuments, std::size_t maxBytes)
    : maxDocuments_(maxDocuments), maxBytes_(maxBytes) {}

std::string DocumentStore::keep(std::string bytes, std::string name) {
    std::string id = newRandomId();
    // Taken before bytes is moved from, and used for both the limit and the total.
    const std::size_t size = bytes.size();
    auto kept = std::make_shared<const std::string>(std::move(bytes));
    std::lock_guard<std::mutex> lock(mutex_);
    // With a limit of 100 bytes and documents of 40, 30 and 20, a new one of 50 drops the 40,
    // since 50 + 50 just fits. The emptiness test ends the loop when nothing is left to drop.
    while (!entries_.empty() && (entries_.size() >= maxDocuments_ || bytes_ + size > maxBytes_)) {
        bytes_ -= entries_.front().doc.bytes->size();
        entries_.pop_front();
    }
    entries_.push_back(Entry{id, KeptDocument{std::move(kept), std::move(name)}});
    bytes_ += size;
    return id;
}

std::optional<KeptDocument> DocumentStore::find(std::string_view id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) {
        // Copies the shared pointer under the lock, so the bytes outlive a later forget or
        // eviction.
        if (e.id == id) return e.doc;
    }
    return std::nullopt;
}

bool DocumentStore::forget(std::string_view id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->id == id) {
            // Subtract before erasing: the size is read from the entry itself.
            bytes_ -= it->doc.bytes->size();
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

std::size_t DocumentStore::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

std::size_t DocumentStore::totalBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

DocumentStore& openDocuments() {
    static DocumentStore store(limits::kMaxOpenDocuments, limits::kMaxOpenDocumentBytes);
    return store;
}

std::string RequestPDF::take() && {
    if (!kept_) return std::move(own_);
    std::string copy;
    // Reserving for both at once lets the update be appended without moving the document again.
    copy.reserve(kept_->size() + kSignatureRoom);
    copy.append(*kept_);
    kept_.reset();
    return copy;
}

Result<RequestPDF> readPDF(request& req) {
    if (req.DocumentID.empty()) {
        Result<std::string> sent = takeSentPDF(req);
        if (!sent) return sent.error();
        return RequestPDF(std::move(sent).value());
    }
    if (!req.PDFBase64.empty()) {
        return Error("Envie o PDF ou o identificador de um documento aberto, não os dois.");
    }
    std::optional<KeptDocument> kept = openDocuments().find(req.DocumentID);
    if (!kept) return Error(kDocumentMissingText);
    // A name sent with the request wins over the stored one.
    if (req.PDFName.empty()) req.PDFName = kept->name;
    return RequestPDF(std::move(kept->bytes));
}

}  // namespace tavrin
