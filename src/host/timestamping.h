// Time-stamps from the authority a request names (RFC 3161 over HTTP): the
// address checked before any PIN is asked for, the token fetched and
// checked, and what the answer reports about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/limits.h"
#include "host/json.h"

namespace tavrin {

// The authority of a request's "timestamp" member. The password is wiped
// when the record goes.
struct TimestampAuthority {
    std::string url;
    std::string username;
    std::string password;
    // The whole exchange with the authority; tests lower it.
    int timeoutSeconds = limits::kTimestampSeconds;

    TimestampAuthority() = default;
    TimestampAuthority(const TimestampAuthority&) = default;
    TimestampAuthority& operator=(const TimestampAuthority&) = default;
    ~TimestampAuthority();
};

// A time-stamp received and checked.
struct TimestampMade {
    std::string token;          // the TimeStampToken's DER
    std::int64_t time = 0;      // genTime, Unix seconds
    std::string authority;      // the authority certificate's common name
    bool trusted = false;       // its chain reaches a trusted root
    bool icpBrasil = false;     // ... an ICP-Brasil one
};

// Why the address cannot be used (only http and https, with a host); nothing
// when it can.
Status checkTimestampUrl(std::string_view url);

// The host an address names, for the failures' sentences.
std::string urlHost(std::string_view url);

// Asks the authority for a token over stampedBytes (SHA-256 imprint) and
// checks the answer. Every failure is a sentence naming the host.
Result<TimestampMade> fetchTimestamp(const TimestampAuthority& tsa, std::string_view stampedBytes);

// Bytes to reserve for a token of this authority: its largest token seen,
// with room for the next to be a little longer, or a token with a short
// chain before it has answered.
std::size_t timestampRoom(const std::string& url);
void rememberTimestampSize(const std::string& url, std::size_t tokenSize);

// {"time", "authority", "trusted", "icp_brasil"} of the answers.
json::Object timestampJson(const TimestampMade& made);

}  // namespace tavrin
