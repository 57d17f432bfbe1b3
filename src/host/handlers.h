// Routing of the protocol's operations and the checks made before each one.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "host/envelope.h"
#include "host/request.h"

namespace tavrin {

inline constexpr const char* kHostVersion = TAVRIN_HOST_VERSION;
inline constexpr const char* kHostName = TAVRIN_HOST_NAME;

// Answers one request. Never fails: every failure is a fail() envelope.
Envelope route(const request& req);

// The PDF bytes of a request's base64 text, within the host's size limit.
Result<std::string> decodePDF(std::string_view base64);

}  // namespace tavrin
