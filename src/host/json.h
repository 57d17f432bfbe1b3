// The protocol's JSON values and the writer of Part of the wire format:
// compact text, "<", ">", "&", U+2028 and U+2029 escaped, invalid UTF-8 as
// U+FFFD, shortest round-trip numbers in the ECMAScript form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"

namespace tavrin::json {

class Value;

// A record: members written in the order they were added.
using Object = std::vector<std::pair<std::string, Value>>;
using Array = std::vector<Value>;

struct Null {};

class Value {
public:
    Value() : v_(Null{}) {}
    Value(std::nullptr_t) : v_(Null{}) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : v_(i) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    bool isNull() const { return std::holds_alternative<Null>(v_); }
    const bool* asBool() const { return std::get_if<bool>(&v_); }
    const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&v_); }
    const double* asDouble() const { return std::get_if<double>(&v_); }
    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    const Array* asArray() const { return std::get_if<Array>(&v_); }
    const Object* asObject() const { return std::get_if<Object>(&v_); }

private:
    std::variant<Null, bool, std::int64_t, double, std::string, Array, Object> v_;
};

// Appends the JSON text of v to out. Fails only on a non-finite number.
Status write(std::string& out, const Value& v);

// Appends a JSON string literal with the host's escapes.
void writeString(std::string& out, std::string_view s);

// Shortest text that reads back to d, in the ECMAScript number form.
std::string formatNumber(double d);

}  // namespace tavrin::json
