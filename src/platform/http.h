// The system's HTTP client, for the few servers the host may reach: the
// time-stamp authority a request names. One body per backend (libcurl on
// Linux, WinHTTP on Windows); both follow the user's proxy settings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tavrin {

struct HttpPost {
    std::string url;          // http:// or https:// only
    std::string contentType;  // of the body sent
    std::string_view body;
    // HTTP Basic credentials, sent only when username is not empty. The
    // backend wipes its own copies once the request is done.
    std::string_view username;
    std::string_view password;
    int timeoutSeconds = 15;         // the whole exchange, connection included
    std::size_t maxAnswer = 0x40000; // larger answers are refused
};

enum class HttpFailure {
    Unreachable,   // no connection: name not found, refused, no route
    Timeout,       // no whole answer in time
    TooLarge,      // the answer was longer than allowed
    Redirect,      // sent to another scheme, or too many times
    Tls,           // the secure connection failed (certificate, protocol)
    Other,
};

struct HttpAnswer {
    long status = 0;
    std::string contentType;  // as sent, parameters included
    std::string body;
};

// The failure of an exchange: its kind and the system's own words.
struct HttpError {
    HttpFailure kind = HttpFailure::Other;
    std::string detail;
};

// The outcome of a POST: an answer (whatever its status) or why none came.
struct HttpResult {
    bool ok = false;
    HttpAnswer answer;
    HttpError error;
};

HttpResult platformHttpPost(const HttpPost& request);

}  // namespace tavrin
