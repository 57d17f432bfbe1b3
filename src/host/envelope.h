// The response envelope: "ok" always, "error" on failure, and the members of
// each operation. Its keys are written in ascending byte order.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "host/json.h"

namespace tavrin {

using Envelope = std::map<std::string, json::Value>;

// {"ok": true} plus the given members.
Envelope ok(std::vector<std::pair<std::string, json::Value>> members = {});

// {"ok": false, "error": text}.
Envelope fail(const std::string& text);
inline Envelope fail(const Error& err) { return fail(err.text()); }

// The compact JSON text of the envelope, or the failure of a non-finite
// number.
Result<std::string> encodeEnvelope(const Envelope& env);

}  // namespace tavrin
