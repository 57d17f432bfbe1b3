// What later revisions changed in a document, judged by comparing each
// object they replace with the object as it stood before; never by what a
// later revision says about itself. New objects count through the objects
// that come to refer to them (a page's new annotation, the form's new
// field): an object nothing old refers to changes nothing that is shown.
#pragma once

#include <cstdint>
#include <set>

#include "pdfcore/reader.h"

namespace tavrin::verify {

// From the mildest to the most serious.
enum class ChangeLevel {
    None,
    Validation,   // validation data (/DSS), document time-stamps, metadata
    Signatures,   // further signatures and their fields and appearances
    Form,         // field values filled
    Annotations,  // annotations added, changed or removed
    Other,        // page contents, resources, anything else
};

// before: the document as it stood when signed; after: the whole file.
// inUse and freed: the object numbers the later revisions list.
ChangeLevel classifyChanges(pdf::Reader& before, pdf::Reader& after, const std::set<std::int64_t>& inUse,
                            const std::set<std::int64_t>& freed);

// The change level a DocMDP certification level allows: 1 none (but
// validation data), 2 form filling and signing, 3 also annotations.
ChangeLevel allowedByCertification(int level);

}  // namespace tavrin::verify
