#include "pdfcore/parser.h"

#include <algorithm>
#include <optional>

#include "common/limits.h"
#include "common/text.h"
#include "pdfcore/number.h"

namespace tavrin::pdf {

namespace {

// Counts the parseObject calls active on one parser, on every way out.
class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

// The values of the arrays and dictionaries being parsed, innermost last,
// shared by every parser of the thread: a container is made at its final
// size once its end is seen, rather than grown one value at a time.
std::vector<Object>& pendingValues() {
    thread_local std::vector<Object> values;
    return values;
}

std::vector<Dict::Entry>& pendingEntries() {
    thread_local std::vector<Dict::Entry> entries;
    return entries;
}

// Drops what one container added to a pending list, on every way out.
template <class T>
class PendingGuard {
public:
    explicit PendingGuard(std::vector<T>& list) : list_(list), start_(list.size()) {}
    ~PendingGuard() { list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(start_), list_.end()); }
    PendingGuard(const PendingGuard&) = delete;
    PendingGuard& operator=(const PendingGuard&) = delete;
    std::size_t start() const { return start_; }

private:
    std::vector<T>& list_;
    std::size_t start_;
};

}  // namespace

std::size_t EndstreamIndex::findFrom(std::size_t pos) const {
    if (!built_) {
        for (std::size_t p = data_.find("endstream"); p != std::string_view::npos; p = data_.find("endstream", p + 9)) {
            positions_.push_back(p);
        }
        built_ = true;
    }
    auto it = std::lower_bound(positions_.begin(), positions_.end(), pos);
    return it == positions_.end() ? std::string_view::npos : *it;
}

Result<Object> Parser::parseObject() {
    DepthGuard guard(depth_);
    if (depth_ > limits::kMaxNesting) return Error("PDF com estrutura aninhada demais");
    return parseObjectBody();
}

Result<Object> Parser::parseObjectBody() {
    lex_.skipWS();
    switch (lex_.peek()) {
        case -1:
            return Error(kUnexpectedEnd);
        case '(':
            return parseLiteralString();
        case '/':
            return parseName();
        case '<':
            if (lex_.peek(1) == '<') return parseDict();
            return parseHexString();
        case '[':
            return parseArray();
        default:
            return parseNumberOrKeyword();
    }
}

namespace {

// A whole token of at most 18 decimal digits at pos (so that its value fits
// without checks), or nothing; pos moves past it.
std::optional<std::int64_t> shortUnsignedInt(std::string_view data, std::size_t& pos) {
    constexpr std::size_t kMaxDigits = 18;
    std::size_t q = pos;
    std::int64_t v = 0;
    while (q < data.size() && q - pos < kMaxDigits && data[q] >= '0' && data[q] <= '9') {
        v = v * 10 + (data[q] - '0');
        q++;
    }
    if (q == pos || (q < data.size() && !endsToken(static_cast<unsigned char>(data[q])))) return std::nullopt;
    pos = q;
    return v;
}

}  // namespace

// After an unsigned integer n: "g R" makes it a reference.
Object Parser::integerOrRef(std::int64_t n) {
    const std::size_t after = lex_.pos();
    lex_.skipWS();
    const std::string_view gen = lex_.readToken();
    if (isUnsignedInt(gen) && gen.size() <= 5) {
        lex_.skipWS();
        if (lex_.hasKeyword("R")) {
            lex_.advance(1);
            std::int64_t g = 0;
            parseInt64(gen, g, false);
            return Object(Ref{n, g});
        }
    }
    lex_.setPos(after);
    return Object(n);
}

Result<Object> Parser::parseNumberOrKeyword() {
    const std::size_t p = lex_.pos();
    // Object numbers, generations and most other numbers are short unsigned
    // integers: read in one pass, without the token and its checks.
    std::size_t end = p;
    if (const std::optional<std::int64_t> n = shortUnsignedInt(lex_.data(), end)) {
        lex_.setPos(end);
        return integerOrRef(*n);
    }
    const std::string_view tok = lex_.readToken();
    if (tok.empty()) {
        return Error(strprintf("caractere inesperado %s na posição %zu",
                               quoteByte(static_cast<unsigned char>(lex_.peek())).c_str(), p));
    }
    if (tok == "null") return Object();
    if (tok == "true") return Object(true);
    if (tok == "false") return Object(false);

    std::int64_t n = 0;
    if (isUnsignedInt(tok)) {
        if (!parseInt64(tok, n, false)) return Error(strprintf("número inválido na posição %zu", p));
        return integerOrRef(n);
    }
    if (parseInt64(tok, n, true)) return Object(n);
    double f = 0;
    if (parseNumber(tok, f)) return Object(Real{std::string(tok)});
    return Error(strprintf("token inesperado %s na posição %zu", quote(tok).c_str(), p));
}

Object Parser::parseName() { return Object(Name{parseNameBytes()}); }

std::string Parser::parseNameBytes() {
    lex_.advance(1);  // "/"
    // Most names have no #xx escape: they are their bytes, taken at once.
    const std::string_view data = lex_.data();
    const std::size_t start = lex_.pos();
    std::size_t end = start;
    bool escaped = false;
    for (; end < data.size() && !endsToken(static_cast<unsigned char>(data[end])); end++) {
        escaped |= data[end] == '#';
    }
    if (!escaped) {
        lex_.setPos(end);
        return std::string(data.substr(start, end - start));
    }
    std::string name;
    for (int c = lex_.peek(); c >= 0; c = lex_.peek()) {
        const auto b = static_cast<unsigned char>(c);
        if (isWhite(b) || isDelim(b)) break;
        if (b == '#') {
            const int h1 = lex_.peek(1);
            const int h2 = lex_.peek(2);
            if (h1 >= 0 && h2 >= 0) {
                const int hi = unhex(static_cast<unsigned char>(h1));
                const int lo = unhex(static_cast<unsigned char>(h2));
                if (hi >= 0 && lo >= 0) {
                    name += static_cast<char>(hi * 16 + lo);
                    lex_.advance(3);
                    continue;
                }
            }
        }
        name += static_cast<char>(b);
        lex_.advance(1);
    }
    return name;
}

Result<Object> Parser::parseHexString() {
    lex_.advance(1);  // "<"
    std::string out;
    int high = -1;
    for (int c = lex_.peek(); c >= 0; c = lex_.peek()) {
        lex_.advance(1);
        if (c == '>') {
            if (high >= 0) out += static_cast<char>(high << 4);
            return Object(String{std::move(out)});
        }
        const int v = unhex(static_cast<unsigned char>(c));
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    return Error(kUnexpectedEnd);
}

Result<Object> Parser::parseLiteralString() {
    lex_.advance(1);  // "("
    std::string out;
    int open = 1;
    for (int c = lex_.peek(); c >= 0; c = lex_.peek()) {
        lex_.advance(1);
        if (c == '(') {
            open++;
            out += '(';
        } else if (c == ')') {
            if (open == 1) return Object(String{std::move(out)});
            open--;
            out += ')';
        } else if (c == '\\') {
            const int e = lex_.peek();
            if (e < 0) return Error(kUnexpectedEnd);
            lex_.advance(1);
            switch (e) {
                case '\n': break;
                case '\r':
                    if (lex_.peek() == '\n') lex_.advance(1);
                    break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                default:
                    if (e >= '0' && e <= '7') {
                        int v = e - '0';
                        for (int k = 0; k < 2; k++) {
                            const int d = lex_.peek();
                            if (d < '0' || d > '7') break;
                            v = v * 8 + (d - '0');
                            lex_.advance(1);
                        }
                        out += static_cast<char>(v & 0xFF);
                    } else {
                        out += static_cast<char>(e);
                    }
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return Error(kUnexpectedEnd);
}

Result<Object> Parser::parseArray() {
    lex_.advance(1);  // "["
    std::vector<Object>& values = pendingValues();
    const PendingGuard<Object> guard(values);
    for (;;) {
        lex_.skipWS();
        const int c = lex_.peek();
        if (c < 0) return Error(kUnexpectedEnd);
        if (c == ']') {
            lex_.advance(1);
            const auto first = values.begin() + static_cast<std::ptrdiff_t>(guard.start());
            return Object(Array(std::make_move_iterator(first), std::make_move_iterator(values.end())));
        }
        Result<Object> item = parseObject();
        if (!item) return item.error();
        values.push_back(std::move(item).value());
    }
}

Result<Object> Parser::parseDict() {
    lex_.advance(2);  // "<<"
    std::vector<Dict::Entry>& entries = pendingEntries();
    const PendingGuard<Dict::Entry> guard(entries);
    for (;;) {
        lex_.skipWS();
        const int c = lex_.peek();
        if (c < 0) return Error(kUnexpectedEnd);
        if (lex_.hasPrefix(">>")) {
            lex_.advance(2);
            MutDictPtr d = NewDict();
            d->Reserve(entries.size() - guard.start());
            for (std::size_t i = guard.start(); i < entries.size(); i++) d->Set(std::move(entries[i]));
            return Object(std::move(d));
        }
        if (c != '/') return Error(strprintf("chave de dicionário inválida na posição %zu", lex_.pos()));
        std::string key = parseNameBytes();
        Result<Object> value = parseObject();
        if (!value) return value.error();
        entries.push_back(Dict::Entry{std::move(key), std::move(value).value()});
    }
}

Result<Indirect> Parser::parseIndirect() {
    Indirect ind;
    Result<std::int64_t> num = lex_.readInt();
    if (!num) return num.error();
    Result<std::int64_t> gen = lex_.readInt();
    if (!gen) return gen.error();
    lex_.skipWS();
    if (!lex_.hasKeyword("obj")) {
        return Error(strprintf("palavra-chave obj esperada na posição %zu", lex_.pos()));
    }
    lex_.advance(3);
    Result<Object> obj = parseObject();
    if (!obj) return obj.error();
    ind.num = *num;
    ind.gen = *gen;
    ind.obj = std::move(obj).value();
    lex_.skipWS();
    DictPtr dict = ind.obj.dict();
    if (dict && lex_.hasPrefix("stream")) {
        Result<std::string_view> raw = streamData(*dict);
        if (!raw) return raw.error();
        ind.obj = Object(std::make_shared<const Stream>(Stream{std::move(dict), *raw}));
    }
    return ind;
}

Result<std::string_view> Parser::streamData(const Dict& dict) {
    const std::string_view data = lex_.data();
    lex_.advance(6);  // "stream"
    if (lex_.peek() == '\r') lex_.advance(1);
    if (lex_.peek() == '\n') lex_.advance(1);
    const std::size_t s = lex_.pos();

    std::int64_t length = -1;
    const Object len = dict.Get("Length");
    if (const std::int64_t* i = len.integer()) {
        length = *i;
    } else if (const Ref* r = len.ref(); r && resolveLength_) {
        const IntResult v = resolveLength_(r->Num, r->Gen);
        if (v.ok) length = v.value;
    }
    // Trust the declared length only when "endstream" follows it.
    if (length >= 0 && static_cast<std::uint64_t>(length) <= data.size() - s) {
        const std::size_t end = s + static_cast<std::size_t>(length);
        Lexer ahead(data.substr(0, end + std::min(data.size() - end, limits::kMaxStreamEndGap + 9)), end);
        ahead.skipWS();
        if (ahead.hasPrefix("endstream")) {
            lex_.setPos(end);
            return data.substr(s, end - s);
        }
    }
    const std::size_t e = endstreams_ ? endstreams_->findFrom(s) : data.find("endstream", s);
    if (e == std::string_view::npos) return Error("stream sem endstream");
    std::size_t end = e;
    if (end > s && data[end - 1] == '\n') end--;
    if (end > s && data[end - 1] == '\r') end--;
    lex_.setPos(end);
    return data.substr(s, end - s);
}

}  // namespace tavrin::pdf
