// Certification signatures: the author's signature that says which changes a
// document still allows after it.
#pragma once

#include "pdfcore/objects.h"

namespace tavrin::pdf {

class Reader;

// Whether the document carries a certification signature that allows no
// change at all (/Perms /DocMDP, whose DocMDP reference has /P 1): any new
// signature would break that certification.
bool CertifiedAgainstChanges(Reader& r, const DictPtr& catalog);

}  // namespace tavrin::pdf
