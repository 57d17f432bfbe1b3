// The PDF object model shared by the reader and the writer, its byte-exact
// serialisation and the two numeric conversions every reader of a numeric
// entry uses.
//
// Dictionaries, arrays and streams are shared by pointer and immutable once
// handed out (`DictPtr`, `ArrayPtr`, `StreamPtr` point to const): code that
// wants to change a dictionary taken from a document takes a `Clone` first.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin::pdf {

class Object;
class Dict;
struct Stream;

// A name's bytes, without the leading "/" and with its #xx escapes decoded.
struct Name {
    std::string B;
    bool operator==(const Name&) const = default;
};

// A non-integer number kept as its text, so that it is written back exactly
// as it was read (or as FormatNumber made it).
struct Real {
    std::string Text;
    bool operator==(const Real&) const = default;
};

// A string's bytes; whether it was literal or hex in the file is not kept.
struct String {
    std::string B;
    bool operator==(const String&) const = default;
};

// An indirect reference.
struct Ref {
    std::int64_t Num = 0;
    std::int64_t Gen = 0;
    bool operator==(const Ref&) const = default;
};

using Array = std::vector<Object>;
using ArrayPtr = std::shared_ptr<const Array>;
using DictPtr = std::shared_ptr<const Dict>;
using MutDictPtr = std::shared_ptr<Dict>;
using StreamPtr = std::shared_ptr<const Stream>;

enum class Kind { Null, Boolean, Integer, Real, Float, Name, String, Array, Dict, Ref, Stream };

// The name of a kind, as failure texts show it ("Dict", "Real", ...).
const char* kindName(Kind k);

// One PDF value: null or exactly one of the kinds above. Copying an Object is
// cheap for containers (they are shared) and copies the bytes of scalars.
class Object {
public:
    Object() = default;
    Object(std::nullptr_t) {}
    Object(bool b) : v_(b) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Object(T i) : v_(static_cast<std::int64_t>(i)) {}
    Object(double f) : v_(f) {}
    Object(Real r) : v_(std::move(r)) {}
    Object(Name n) : v_(std::move(n)) {}
    Object(String s) : v_(std::move(s)) {}
    Object(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
    Object(ArrayPtr a) : v_(std::move(a)) {}
    Object(DictPtr d) : v_(std::move(d)) {}
    Object(MutDictPtr d) : v_(DictPtr(std::move(d))) {}
    Object(Ref r) : v_(r) {}
    Object(StreamPtr s) : v_(std::move(s)) {}
    // A bare text is ambiguous (name? string?) and would silently become a
    // boolean; say Name{...} or String{...}.
    Object(const char*) = delete;

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Typed views: a pointer to the value when the object is of that kind,
    // null otherwise. The pointer lives as long as this Object (not beyond a
    // temporary's full expression).
    const bool* boolean() const { return std::get_if<bool>(&v_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&v_); }
    const Real* real() const { return std::get_if<Real>(&v_); }
    const double* floating() const { return std::get_if<double>(&v_); }
    const Name* name() const { return std::get_if<Name>(&v_); }
    const String* string() const { return std::get_if<String>(&v_); }
    const Ref* ref() const { return std::get_if<Ref>(&v_); }
    // The array when the object is one (never null for an Array object).
    const Array* array() const;
    ArrayPtr arrayPtr() const;
    // The dictionary of a Dict object; null for every other kind (a Stream's
    // dictionary included: use stream()->Dict).
    DictPtr dict() const;
    StreamPtr stream() const;

    // True when the object is the name n.
    bool isName(std::string_view n) const;

private:
    std::variant<std::monostate, bool, std::int64_t, Real, double, Name, String, ArrayPtr, DictPtr,
                 Ref, StreamPtr>
        v_;
};

// An ordered dictionary: keys keep the position where they were first set.
// A key whose value is null is still a key.
class Dict {
public:
    struct Entry {
        std::string Key;
        Object Value;
    };

    // The value of key, or null when absent. The reference stays valid while
    // the dictionary lives and no key is set.
    const Object& Get(std::string_view key) const;
    // Stores value under key; a new key goes to the end, an existing one keeps
    // its place.
    void Set(std::string_view key, Object value);
    // The same for an entry whose key and value are moved in.
    void Set(Entry entry);
    bool Has(std::string_view key) const;
    // Room for n keys in all, so that setting them allocates once.
    void Reserve(std::size_t n) { entries_.reserve(n); }
    // The keys in order.
    std::vector<std::string> Keys() const;
    // The keys and values in order.
    const std::vector<Entry>& Entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    // A new dictionary with the same keys in the same order; the values are
    // shared, not copied.
    MutDictPtr Clone() const;

private:
    // Where key is in entries_, or entries_.size().
    std::size_t find(std::string_view key) const;

    // Most dictionaries hold a handful of keys: looking through them beats
    // any map and costs one allocation.
    std::vector<Entry> entries_;
    // Positions by key, kept only for large dictionaries, so that filling
    // one from a hostile file does not take quadratic time.
    std::map<std::string, std::size_t, std::less<>> index_;
};

// Lookups on a possibly absent dictionary, which behaves as an empty one.
// Get copies the value, so it stays valid even when d was a temporary.
Object Get(const DictPtr& d, std::string_view key);
bool Has(const DictPtr& d, std::string_view key);

// A stream: its dictionary and its stored (still encoded) bytes. Raw is a
// view into the document's bytes, which must outlive the stream.
struct Stream {
    DictPtr Dict;
    std::string_view Raw;
};

MutDictPtr NewDict();

namespace detail {
inline void dictFill(Dict&) {}
inline void dictFill(Dict&, std::string_view) {}  // a final key without a value is ignored
template <class V, class... Rest>
void dictFill(Dict& d, std::string_view key, V&& value, Rest&&... rest) {
    d.Set(key, Object(std::forward<V>(value)));
    dictFill(d, std::forward<Rest>(rest)...);
}
}  // namespace detail

// A new dictionary from alternating keys and values, set in order:
// D("Type", Name{"Sig"}, "P", Ref{12, 0}).
template <class... Args>
MutDictPtr D(Args&&... args) {
    MutDictPtr d = NewDict();
    detail::dictFill(*d, std::forward<Args>(args)...);
    return d;
}

// A rectangle in PDF order: lower-left x, lower-left y, upper-right x,
// upper-right y.
struct Box {
    double LLX = 0, LLY = 0, URX = 0, URY = 0;
    double Width() const { return URX - LLX; }
    double Height() const { return URY - LLY; }
    bool operator==(const Box&) const = default;
};

// Appends the PDF syntax of o to out: one line, single spaces. A Stream
// writes only its dictionary; its data is the caller's.
void WriteObject(std::string& out, const Object& o);
// "/" and the name, escaping with #XX the bytes outside 0x21..0x7E and the
// delimiters # % ( ) / < > [ ] { }.
void writeName(std::string& out, std::string_view name);
// "<", two upper-case hexadecimal digits per byte, ">".
void writeHexString(std::string& out, std::string_view bytes);

// x with four decimals, correctly rounded (ties to even), trailing zeros and
// a trailing point removed; "-0" becomes "0". Non-finite values give "0".
std::string FormatNumber(double x);

// The integer value of an Integer, or of a Real truncated toward zero (a Real
// beyond the int64 range, or not-a-number, gives INT64_MIN). Every other kind,
// a Ref included, is not a number: {0, false}.
struct IntResult {
    std::int64_t value;
    bool ok;
};
IntResult asInt(const Object& o);

// The value of an Integer, Real or Float as a double; {0, false} otherwise.
struct FloatResult {
    double value;
    bool ok;
};
FloatResult asFloat(const Object& o);

}  // namespace tavrin::pdf
