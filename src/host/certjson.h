// The JSON records of certificate lists: one per certificate, one per store
// searched.
#pragma once

#include "certs/certinfo.h"
#include "certs/stores.h"
#include "host/json.h"

namespace tavrin {

// The JSON object of a certInfo, its nine members always present, in the
// order of the record.
json::Object certInfoJson(const certInfo& info);

// {"store", "enumerated"[, "error"]}, in that order.
json::Object storeDiagJson(const storeDiag& d);

}  // namespace tavrin
