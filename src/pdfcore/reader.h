// An opened PDF document: its cross-reference chain, trailer, and access to
// its objects by number, with object streams and a cache.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "common/limits.h"
#include "pdfcore/objects.h"
#include "pdfcore/pages.h"
#include "pdfcore/parser.h"
#include "pdfcore/xref.h"

namespace tavrin::pdf {

// The text of the failure for a document whose structure cannot be read.
extern const std::string kDamagedStructureText;
// The text of the failure for an encrypted document.
extern const std::string kProtectedDocumentText;

Error damagedStructureError();
// "damaged-structure text (cause)".
Error damagedStructureError(const Error& cause);
Error protectedDocumentError();

// One decoded object stream.
struct ObjStream {
    ObjStream() = default;
    ObjStream(const ObjStream&) = delete;  // data may view decoded
    ObjStream& operator=(const ObjStream&) = delete;

    std::string decoded;               // the decoded bytes of a filtered stream
    std::string_view data;             // decoded, or the raw bytes in the file
    std::vector<std::int64_t> offsets; // index -> offset of the object's value in data
    std::vector<std::int64_t> nums;    // object numbers from the header, in order
};

struct OpenOptions {
    // The offset of the newest cross-reference section when the caller has
    // found it (the last "startxref" may be off); the last "startxref" else.
    std::optional<std::int64_t> lastSection;
    // A decode budget shared with other readers, which must outlive this one.
    std::size_t* sharedDecodeBudget = nullptr;
};

class Reader {
public:
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The whole file as passed to Open; the caller keeps it alive and
    // unchanged while the reader and the objects it handed out are used.
    std::string_view Data;
    // The trailer of the newest section only (for a cross-reference stream,
    // the stream's own dictionary).
    DictPtr Trailer;
    // The number after the last "startxref": offset of the newest section.
    std::int64_t LastXrefOffset = 0;
    // Whether the newest section is a cross-reference stream (false for a
    // classic table, also one that names a stream through /XRefStm).
    bool XrefIsStream = false;

    // True when the trailer has the key /Encrypt.
    bool IsEncrypted() const;
    // The number for the first new object of an update: highest listed
    // object number + 1, or the trailer's /Size if larger.
    std::int64_t NextObjNum() const;
    // The generation of an object stored at an offset; 0 otherwise.
    std::int64_t GenOf(std::int64_t num) const;
    // The cross-reference entry of num, or null.
    const XrefEntry* Entry(std::int64_t num) const { return xref_.find(num); }

    // The object numbered num (null when it has no entry or a free one),
    // parsed once and then shared from the cache.
    Result<Object> GetObject(std::int64_t num);
    // o itself when it is not a Ref; otherwise the object behind it, following
    // at most 31 references in a row; null on any failure.
    Object Resolve(const Object& o);
    // Resolve, then the dictionary (a stream's dictionary counts), or null.
    DictPtr ResolveDict(const Object& o);
    // Resolve, then the array, or null.
    ArrayPtr ResolveArray(const Object& o);

    // The pages in display order.
    Result<std::vector<Page>> Pages();
    // The page with this index (from 0) exactly as Pages() lists it, walked
    // the same way but no further than that page; Pages()'s failures met on
    // the way. No page when the index is not among the tree's pages.
    Result<PageLookup> PageAt(std::int64_t index);
    // A normalised box with positive width and height, or nothing when o is
    // not four finite numbers making one.
    std::optional<Box> readBox(const Object& o);

    // The decoded object stream numbered s, read once: its result, success
    // or failure, is kept.
    Result<std::shared_ptr<const ObjStream>> loadObjStream(std::int64_t s);
    // Inflates the object streams a walk of every page will read, on two
    // threads, ahead of the walk. What the walk then finds is the same as
    // without it.
    void PrefetchObjStreams();
    // Whether an object stream was left unread because the decode budget
    // had run too low for it.
    bool DecodeBudgetRanOut() const { return budgetRanOut_; }

private:
    friend Result<std::unique_ptr<Reader>> Open(std::string_view data, const OpenOptions& options);
    Reader(std::string_view data, std::size_t* sharedBudget)
        : Data(data),
          endstreams_(data),
          ownBudget_(std::max(limits::kDecodedPerDocumentFloor, data.size() * limits::kDecodedPerInputByte)),
          decodeBudget_(sharedBudget != nullptr ? *sharedBudget : ownBudget_) {}
    // Reads the cross-reference chain from the last "startxref", or from
    // lastSection when given.
    Status loadChain(std::optional<std::int64_t> lastSection);

    Result<Object> parseObjectAt(std::int64_t num, const XrefEntry& e);
    void prefetchFlateObjStreams();
    // The inflated bytes PrefetchObjStreams made for stream s, moved into
    // storage, when they are what inflating it now with this cap gives.
    std::optional<Result<std::string_view>> takePrefetched(std::int64_t s, std::size_t cap, std::string& storage);
    IntResult resolveLength(std::int64_t num);
    Result<std::shared_ptr<const ObjStream>> readObjStream(std::int64_t s);

    XrefTable xref_;
    std::unordered_map<std::int64_t, Object> cache_;
    std::unordered_map<std::int64_t, std::shared_ptr<const ObjStream>> objstms_;
    // Object streams inflated ahead, with the cap they were inflated under.
    struct Prefetched {
        Result<std::string> inflated;
        std::size_t cap;
    };
    std::unordered_map<std::int64_t, Prefetched> prefetched_;
    // Object streams that could not be read, so that each object pointing
    // into one does not read it again.
    std::unordered_map<std::int64_t, Error> failedObjstms_;
    // The objects being parsed, each waiting for the next: a short stack
    // (at most kMaxObjectLoadDepth), searched in place.
    std::vector<std::int64_t> loading_;
    // Failures that do not depend on what else was being read at the time,
    // so asking again would only repeat the same work with the same answer.
    std::unordered_map<std::int64_t, Error> failed_;
    // Counts failures that depend on the objects under way (cycles, depth).
    std::uint64_t transientFailures_ = 0;
    EndstreamIndex endstreams_;
    // Decoded bytes this reader may still produce for cross-reference and
    // object streams, which bounds the work a file of Flate bombs can cause:
    // its own, or one that several readers of the same file share.
    std::size_t ownBudget_;
    std::size_t& decodeBudget_;
    bool budgetRanOut_ = false;
};

// Opens a document: checks the header, reads the cross-reference chain from
// the last "startxref". Does not refuse encrypted documents.
Result<std::unique_ptr<Reader>> Open(std::string_view data, const OpenOptions& options);
inline Result<std::unique_ptr<Reader>> Open(std::string_view data) { return Open(data, OpenOptions{}); }

}  // namespace tavrin::pdf
