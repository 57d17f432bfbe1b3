// What later revisions changed in a document, judged by comparing two
// states: the document as the signed revision left it and as it stands
// now, each opened from its own trailer and walked from its own /Root.
// Every object the signed state reaches is compared with what the current
// state holds under its number (object streams included, object by
// object), and each difference is explained by a closed list of allowed
// changes according to the role the object had in the signed state, never
// by what a later object says about itself.
#pragma once

#include <cstdint>
#include <set>

#include "pdfcore/reader.h"
#include "verify/budget.h"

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

// The signature dictionaries this verification checks, as the current
// state holds them: a new signature field counts as a signature only when
// its value is one of these.
struct CheckedSignatures {
    std::set<std::int64_t> objectNumbers;
    std::set<const pdf::Dict*> directDictionaries;
};

struct Comparison {
    ChangeLevel level = ChangeLevel::None;
    // False when the budget ran out before every object was compared; the
    // level is then Other.
    bool complete = true;
};

// before: the document as it stood when signed; after: the whole file.
// Objects parsed and validation data decoded are paid from budget.
Comparison compareStates(pdf::Reader& before, pdf::Reader& after, const CheckedSignatures& checked,
                         VerifyBudget& budget);

// The change level a DocMDP certification level allows: 1 none (but
// validation data), 2 form filling and signing, 3 also annotations.
ChangeLevel allowedByCertification(int level);

}  // namespace tavrin::verify
