// Documents a page sends once and names by id afterwards: their decoded
// bytes stay in the host's memory, never on disk, for the life of the
// process, within a count and a size, the oldest forgotten first.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "host/request.h"

namespace tavrin {

// A kept document. Its bytes are shared with the requests that read them,
// so that forgetting it never pulls them from under a request.
struct KeptDocument {
    std::shared_ptr<const std::string> bytes;
    std::string name;  // the "pdf_name" it was opened with
};

class DocumentStore {
public:
    DocumentStore(std::size_t maxDocuments, std::size_t maxBytes);

    // Keeps the bytes under a new random id (32 lower-case hexadecimal
    // digits), forgetting the documents opened first until both limits hold.
    // The bytes must fit the size limit on their own.
    std::string keep(std::string bytes, std::string name);

    std::optional<KeptDocument> find(std::string_view id) const;

    // False when no document has this id (never had, or already forgotten).
    bool forget(std::string_view id);

    std::size_t count() const;
    std::size_t totalBytes() const;

private:
    struct Entry {
        std::string id;
        KeptDocument doc;
    };

    const std::size_t maxDocuments_;
    const std::size_t maxBytes_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;  // oldest first
    std::size_t bytes_ = 0;
};

// The host's documents, with the limits of common/limits.h.
DocumentStore& openDocuments();

// The text of a request that names a document the host does not hold (never
// opened, closed, or forgotten for newer ones). Its answer also carries
// "document_missing": true, on which a page sends the file again.
extern const std::string kDocumentMissingText;

// The PDF of a request: decoded from its "pdf_base64" into a buffer of its
// own, or a kept document's bytes, shared with the store.
class RequestPDF {
public:
    explicit RequestPDF(std::string own) : own_(std::move(own)) {}
    explicit RequestPDF(std::shared_ptr<const std::string> kept) : kept_(std::move(kept)) {}

    std::string_view bytes() const { return kept_ ? std::string_view(*kept_) : std::string_view(own_); }
    operator std::string_view() const { return bytes(); }

    // The bytes in a buffer the caller may change, with room for a
    // signature update behind them: the request's own buffer, handed over,
    // or a copy of the kept document, which stays as it was opened.
    std::string take() &&;

private:
    std::string own_;
    std::shared_ptr<const std::string> kept_;
};

// The PDF a request names: by "document_id", a kept document (whose name
// stands in for a missing "pdf_name"), else by "pdf_base64" as takePDF
// decodes it. Naming both is a failure, and so is an id the host does not
// hold (kDocumentMissingText).
Result<RequestPDF> readPDF(request& req);

}  // namespace tavrin
