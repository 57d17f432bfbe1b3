/*
 * Starts from the original's whole report and overwrites only what sets the copy apart, so the
 * remaining findings carry over unchanged and nothing is checked again.
 */
#include "verify/signature_copy.h"

namespace tavrin::verify {

SignatureReport copyRecord(const SignatureReport& original, const SignatureReport& copyField) {
    SignatureReport r = original;
    r.field = copyField.field;
    r.page = copyField.page;
    r.copyOf = original.field;
    r.verdict = Verdict::Indeterminate;
    r.summary = "O campo \"" + copyField.field + "\" repete os mesmos bytes da assinatura do campo \"" + original.field +
                "\": é uma cópia dela, não uma assinatura a mais.";
    return r;
}

}  // namespace tavrin::verify
