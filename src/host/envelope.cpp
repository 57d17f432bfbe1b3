/*
 * Builds response envelopes and writes them as JSON, relying on the map's ordering for the sorted
 * keys.
 */
#include "host/envelope.h"

namespace tavrin {

Envelope ok(std::vector<std::pair<std::string, json::Value>> members) {
    Envelope env;
    env["ok"] = true;
    // Assignment by key means that a repeated member keeps its last value.
    for (auto& [key, value] : members) env[key] = std::move(value);
    return env;
}

Envelope fail(const std::string& text) {
    return Envelope{{"ok", false}, {"error", text}};
}

Result<std::string> encodeEnvelope(const Envelope& env) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : env) {
        if (!first) out += ',';
        first = false;
        json::writeString(out, key);
        out += ':';
        // A failure drops the partly written text, so the caller gets a complete object or an
        // error.
        if (Status err = json::write(out, value)) return *err;
    }
    out += '}';
    return out;
}

}  // namespace tavrin
