// A field whose value repeats another field's signature bytes: one
// signature shown twice, never counted as two.
#pragma once

#include "verify/report.h"

namespace tavrin::verify {

// The record of the copying field: what the original's check found, under
// the copy's own field and page, marked as a copy and never valid on its
// own.
SignatureReport copyRecord(const SignatureReport& original, const SignatureReport& copyField);

}  // namespace tavrin::verify
