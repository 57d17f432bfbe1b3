/*
 * Builds failures whose text already contains their causes, so describing one needs no walk; is()
 * follows the cause chain and compares outer texts.
 */
#include "common/error.h"

namespace tavrin {

Error Error::wrap(std::string outer, const Error& cause) {
    Error e(outer + " (" + cause.text() + ")");
    e.outer_ = std::move(outer);
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
}

Error Error::prefixed(const std::string& prefix) const {
    Error e(*this);
    e.text_ = prefix + text_;
    // An empty outer_ must stay empty: outer() then falls back to text_, which already has the
    // prefix.
    if (!e.outer_.empty()) e.outer_ = prefix + e.outer_;
    return e;
}

bool Error::is(const std::string& outerText) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (e->outer() == outerText) return true;
    }
    return false;
}

std::string describe(const std::optional<Error>& err) {
    return err ? err->text() : std::string("<nil>");
}

}  // namespace tavrin
