// The verdict of a checked signature and the Portuguese sentence that says
// it to a person.
#pragma once

#include "verify/report.h"

namespace tavrin::verify {

// Invalid when the signature does not verify, its certificate was revoked
// before the time of judgement, or its certification forbids the changes
// found after it; indeterminate when it could not be checked, or its
// certificate cannot be trusted, is not meant for signing or was outside
// its validity at the time of judgement; valid, or valid_changed_after when
// the document was changed after it beyond further signatures and
// validation data.
Verdict decideVerdict(const SignatureReport& r);

// One sentence, such as "Assinatura válida de MARIA DA SILVA, com data
// declarada pelo signatário de 05/03/2026 14:07; o documento recebeu depois
// apenas outras assinaturas." A change after the signature is never
// headlined valid: the sentence says the document was changed after it was
// signed, and how.
std::string summarize(const SignatureReport& r);

}  // namespace tavrin::verify
