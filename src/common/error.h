// Failures as values: every failure carries the Portuguese text meant for the
// user and, when it wraps another one, that cause. A wrapped failure reads
// "outer (inner)".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tavrin {

class Error {
public:
    explicit Error(std::string text) : text_(std::move(text)) {}

    // "outer (cause)": the outer text, a space, the cause's description in
    // parentheses.
    static Error wrap(std::string outer, const Error& cause);

    // A fixed prefix in front of the whole description, as callers that only
    // add context do ("Não foi possível salvar o PDF assinado: ...").
    Error prefixed(const std::string& prefix) const;

    // The full description, causes included.
    const std::string& text() const { return text_; }
    // The outer text alone, without the cause.
    const std::string& outer() const { return outer_.empty() ? text_ : outer_; }
    const Error* cause() const { return cause_.get(); }

    // True when this failure or one of its causes has the given outer text.
    bool is(const std::string& outerText) const;

private:
    std::string text_;
    std::string outer_;  // set only for wrapped failures
    std::shared_ptr<const Error> cause_;
};

// "%v" of an optional failure: its description, or "<nil>" when absent.
std::string describe(const std::optional<Error>& err);

// A value or the failure that prevented it.
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error err) : v_(std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// For operations that produce nothing but may fail.
using Status = std::optional<Error>;

}  // namespace tavrin
