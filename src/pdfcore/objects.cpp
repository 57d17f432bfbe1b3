/*
 * Gives typed access to PDF values, stores dictionaries in insertion order and turns values back
 * into PDF text. Dictionary reads and writes all locate their key through one lookup, which scans
 * small dictionaries and uses an index for larger ones. WriteObject and writeDict call each other
 * to serialise nested values, appending to a single string. Numbers go out through FormatNumber or
 * as their stored text, and come back through asInt and asFloat, which report failure in their
 * result.
 */
#include "pdfcore/objects.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/text.h"
#include "pdfcore/number.h"

namespace tavrin::pdf {

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Null: return "Null";
        case Kind::Boolean: return "Boolean";
        case Kind::Integer: return "Integer";
        case Kind::Real: return "Real";
        case Kind::Float: return "Float";
        case Kind::Name: return "Name";
        case Kind::String: return "String";
        case Kind::Array: return "Array";
        case Kind::Dict: return "Dict";
        case Kind::Ref: return "Ref";
        case Kind::Stream: return "Stream";
    }
    return "desconhecido";
}

// An array object holding a null pointer reads as an empty array, so nullptr means only "another
// kind". WriteObject relies on this when it dereferences the result.
const Array* Object::array() const {
    const ArrayPtr* a = std::get_if<ArrayPtr>(&v_);
    if (a == nullptr) return nullptr;
    static const Array empty;
    return *a ? a->get() : &empty;
}

ArrayPtr Object::arrayPtr() const {
    const ArrayPtr* a = std::get_if<ArrayPtr>(&v_);
    if (a == nullptr) return nullptr;
    return *a ? *a : std::make_shared<const Array>();
}

// Null comes back both for another kind and for a dictionary object without a dictionary. A stream
// also gives null here; its dictionary is reached through stream().
DictPtr Object::dict() const {
    const DictPtr* d = std::get_if<DictPtr>(&v_);
    return d ? *d : nullptr;
}

StreamPtr Object::stream() const {
    const StreamPtr* s = std::get_if<StreamPtr>(&v_);
    return s ? *s : nullptr;
}

bool Object::isName(std::string_view n) const {
    const Name* nm = name();
    return nm != nullptr && nm->B == n;
}

namespace {

// Dictionaries larger than this keep an index of their keys.
constexpr std::size_t kIndexedDictFrom = 16;

}  // namespace

// Returns the entry's position, or entries_.size() when the key is absent; Get, Set and Has test
// for that value.
std::size_t Dict::find(std::string_view key) const {
    if (!index_.empty()) {
        auto it = index_.find(key);
        return it == index_.end() ? entries_.size() : it->second;
    }
    for (std::size_t i = 0; i < entries_.size(); i++) {
        if (entries_[i].Key == key) return i;
    }
    return entries_.size();
}

const Object& Dict::Get(std::string_view key) const {
    // One shared null serves every absent key, so a missing key and a stored null look alike here;
    // Has tells them apart.
    static const Object null;
    const std::size_t i = find(key);
    return i == entries_.size() ? null : entries_[i].Value;
}

void Dict::Set(std::string_view key, Object value) { Set(Entry{std::string(key), std::move(value)}); }

void Dict::Set(Entry entry) {
    const std::size_t i = find(entry.Key);
    // Replacing a value keeps the entry's position, so the keys are written in the order they were
    // first set and the index stays correct.
    if (i != entries_.size()) {
        entries_[i].Value = std::move(entry.Value);
        return;
    }
    entries_.push_back(std::move(entry));
    // The 17th entry triggers indexing of all entries so far; each later one adds only itself. The
    // index must cover every entry, because find no longer scans once it is non-empty.
    if (entries_.size() > kIndexedDictFrom) {
        if (index_.empty()) {
            for (std::size_t k = 0; k < entries_.size(); k++) index_.emplace(entries_[k].Key, k);
        } else {
            index_.emplace(entries_.back().Key, entries_.size() - 1);
        }
    }
}

bool Dict::Has(std::string_view key) const { return find(key) != entries_.size(); }

std::vector<std::string> Dict::Keys() const {
    std::vector<std::string> keys;
    keys.reserve(entries_.size());
    for (const Entry& e : entries_) keys.push_back(e.Key);
    return keys;
}

// The copy is shallow: entries can be changed independently, but nested arrays, dictionaries and
// streams are still shared with the source.
MutDictPtr Dict::Clone() const { return std::make_shared<Dict>(*this); }

Object Get(const DictPtr& d, std::string_view key) { return d ? d->Get(key) : Object(); }

bool Has(const DictPtr& d, std::string_view key) { return d && d->Has(key); }

MutDictPtr NewDict() { return std::make_shared<Dict>(); }

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void writeDict(std::string& out, const Dict* d) {
    out += "<<";
    if (d != nullptr) {
        for (const Dict::Entry& e : d->Entries()) {
            out += ' ';
            writeName(out, e.Key);
            out += ' ';
            WriteObject(out, e.Value);
        }
    }
    out += " >>";
}

}  // namespace

void writeName(std::string& out, std::string_view name) {
    out += '/';
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes outside the printable range 0x21 to 0x7E, and the delimiters below, would end or
        // alter the name if written raw. "A B" becomes "/A#20B"; "#" is escaped too because it
        // starts an escape.
        bool escape = c < 0x21 || c > 0x7E;
        switch (c) {
            case '#': case '%': case '(': case ')': case '/': case '<':
            case '>': case '[': case ']': case '{': case '}':
                escape = true;
                break;
            default:
                break;
        }
        if (escape) {
            out += '#';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0x0F];
        } else {
            out += ch;
        }
    }
}

// Hexadecimal form needs no escaping of parentheses, backslashes or binary bytes: "AB" becomes
// "<4142>".
void writeHexString(std::string& out, std::string_view bytes) {
    out.reserve(out.size() + bytes.size() * 2 + 2);
    out += '<';
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0x0F];
    }
    out += '>';
}

void WriteObject(std::string& out, const Object& o) {
    switch (o.kind()) {
        case Kind::Null:
            out += "null";
            return;
        case Kind::Boolean:
            out += *o.boolean() ? "true" : "false";
            return;
        case Kind::Integer: {
            // The longest value, -2^63, takes 20 characters, so the conversion cannot run out of
            // room.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, *o.integer());
            out.append(buf, r.ptr);
            return;
        }
        case Kind::Real:
            // The stored text goes out as it is, so 0.123456 keeps its digits, whereas a Float is
            // rounded to four decimals.
            out += o.real()->Text;
            return;
        case Kind::Float:
            out += FormatNumber(*o.floating());
            return;
        case Kind::Name:
            writeName(out, o.name()->B);
            return;
        case Kind::String:
            writeHexString(out, o.string()->B);
            return;
        case Kind::Array: {
            out += '[';
            bool first = true;
            for (const Object& e : *o.array()) {
                if (!first) out += ' ';
                first = false;
                WriteObject(out, e);
            }
            out += ']';
            return;
        }
        case Kind::Dict:
            writeDict(out, o.dict().get());
            return;
        case Kind::Ref:
            // The reference is written without being followed, so objects that refer to each other
            // do not cause endless recursion.
            out += strprintf("%lld %lld R", static_cast<long long>(o.ref()->Num),
                             static_cast<long long>(o.ref()->Gen));
            return;
        case Kind::Stream: {
            StreamPtr s = o.stream();
            // Only the dictionary is appended; the stream's data and its surrounding keywords are
            // left to the caller.
            writeDict(out, s ? s->Dict.get() : nullptr);
            return;
        }
    }
    // Only reachable if a kind is added without teaching the writer about it.
    throw std::logic_error(std::string("pdfcore: tipo de objeto não suportado: ") + kindName(o.kind()));
}

std::string FormatNumber(double x) {
    if (!std::isfinite(x)) return "0";
    // Fixed notation of a double needs at most 309 integer digits.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 4);
    std::string s(buf, r.ptr);
    // Trailing zeros go first, then a bare point: "1.5000" becomes "1.5" and "2.0000" becomes "2".
    // A tiny negative such as -0.00001 ends as "-0", which is written as "0" below.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0" || s.empty()) return "0";
    return s;
}

// Reals are truncated toward zero, so "-2.9" gives -2. A Float is refused, although asFloat
// accepts it.
IntResult asInt(const Object& o) {
    if (const std::int64_t* i = o.integer()) return {*i, true};
    if (const Real* r = o.real()) {
        double v = 0;
        if (!parseNumber(r->Text, v)) return {0, false};
        // 2^63 is exactly representable; anything at or beyond it (or below
        // -2^63) does not fit.
        constexpr double kTwo63 = 9223372036854775808.0;
        // This test must precede the cast, which is undefined for values that do not fit. Such
        // values, infinities and nan give the smallest integer with ok still true, so callers need
        // their own range check.
        if (std::isnan(v) || v >= kTwo63 || v < -kTwo63) {
            return {std::numeric_limits<std::int64_t>::min(), true};
        }
        return {static_cast<std::int64_t>(v), true};
    }
    return {0, false};
}

// Integers beyond 2^53 may lose their low digits here, and the result can be infinite or nan.
FloatResult asFloat(const Object& o) {
    if (const std::int64_t* i = o.integer()) return {static_cast<double>(*i), true};
    if (const Real* r = o.real()) {
        double v = 0;
        if (!parseNumber(r->Text, v)) return {0, false};
        return {v, true};
    }
    if (const double* f = o.floating()) return {*f, true};
    return {0, false};
}

}  // namespace tavrin::pdf
