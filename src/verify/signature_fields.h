// The signatures of a document, found through its form's signature fields:
// each field's full name and the signature dictionary's entries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdfcore/objects.h"
#include "pdfcore/reader.h"

namespace tavrin::verify {

struct SignatureEntry {
    std::string fieldName;      // the field's full name, UTF-8
    pdf::DictPtr dict;          // the signature dictionary
    std::int64_t objectNumber = 0;  // 0 when the dictionary is direct
    std::string filter;         // /Filter as written
    std::string subFilter;      // /SubFilter as written
    std::vector<std::int64_t> byteRange;  // /ByteRange as read (integers only)
    bool byteRangeReadable = false;       // every entry was an integer
    std::string_view contents;  // /Contents, decoded: a view of contentsBytes
    // Shared by the entries whose dictionaries name the same /Contents
    // object, which is read once.
    std::shared_ptr<const std::string> contentsBytes;
    bool contentsUnread = false;  // left unread: the values read so far used up the budget
    std::string signingTime;    // /M as written
    std::vector<std::string> certificates;  // /Cert (adbe.x509.rsa_sha1)
    // The DocMDP level (1, 2, 3) when this is the document's certification.
    std::optional<int> certificationLevel;
    bool documentTimestamp = false;  // /Type /DocTimeStamp or ETSI.RFC3161
};

// Every signature of the form, once each, in the order of the fields. A
// document without a form gives none. The signature values read are paid
// from contentsBudget (bytes), for all signatures together.
std::vector<SignatureEntry> findSignatures(pdf::Reader& r, std::size_t& contentsBudget);

// The DocMDP level of a certification: /Reference's DocMDP transform's /P,
// 2 when absent; nothing when the dictionary has no DocMDP reference.
std::optional<int> docMdpLevel(pdf::Reader& r, const pdf::DictPtr& sigDict);

}  // namespace tavrin::verify
