// The objects that make a document know about a new signature: the form (or
// the catalogue holding it) with the field registered, the page with the
// widget in its /Annots, the widget that is also the field, and for a
// visible signature the form XObject that draws the stamp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "pdfcore/appearance.h"
#include "pdfcore/objects.h"
#include "pdfcore/pages.h"
#include "pdfcore/reader.h"
#include "pdfcore/update.h"

namespace tavrin::pdf {

// What the signature field is built from.
struct FieldRequest {
    DictPtr catalog;                  // the document catalogue
    Ref catalogRef;                   // the trailer's /Root
    const Page* page = nullptr;       // the page that receives the widget
    const Placement* placement = nullptr;  // absent: invisible signature
    std::string_view title;
    std::string_view holder;
    const std::vector<std::string>* lines = nullptr;
    std::int64_t n = 0;               // number of the signature dictionary
};

// The new field's name and its widget rectangle (zeros when invisible).
struct FieldResult {
    std::string fieldName;
    Box rect;
};

// Appends to objs, in this order: the rewritten form dictionary (or the
// rewritten catalogue when the form is not an object of its own), the
// rewritten page, the appearance stream (visible only, number n + 2) and the
// widget (number n + 1). Fails only with the errors of stampGeometry, and
// then appends nothing.
Result<FieldResult> addSignatureField(Reader& r, const FieldRequest& req, std::vector<outObj>& objs);

// "TavrinSign_Assinatura<k>" with the smallest k >= 1 that none of the first
// 5,001 fields uses as its /T.
std::string uniqueFieldName(Reader& r, const ArrayPtr& fields);

}  // namespace tavrin::pdf
