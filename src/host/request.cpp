#include "host/request.h"


#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/limits.h"
#include "common/text.h"
#include "common/wipe.h"

namespace tavrin {

void wipe(std::string& secret) {
    // The whole buffer, not only the current size: a moved-from or shortened
    // string may still hold the old bytes.
    secureZero(secret.data(), secret.capacity());
    secret.clear();
}

request::~request() {
    wipe(Password);
    if (Timestamp) wipe(Timestamp->Password);
    wipe(PFXBase64);
}

namespace {

// A bounds-checked cursor over the message text.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    bool atEnd() {
        skipSpace();
        return pos_ == s_.size();
    }

    char peek() {
        skipSpace();
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }

    bool consume(char c) {
        if (peek() != c) return false;
        pos_++;
        return true;
    }

    bool literal(std::string_view word) {
        skipSpace();
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // A string literal, escapes decoded, invalid UTF-8 and lone surrogates
    // replaced by U+FFFD.
    bool string(std::string& out) {
        if (!consume('"')) return false;
        out.clear();
        while (true) {
            // Copy plain ASCII runs in one go: the PDF's base64 is megabytes of it.
            const std::size_t start = pos_;
            pos_ = plainRunEnd(s_, pos_);
            out.append(s_.data() + start, pos_ - start);
            if (pos_ >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                pos_++;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const Utf8Rune r = decodeUtf8(s_.substr(pos_));
                if (r.len == 0) {
                    appendUtf8(out, 0xFFFD);
                    pos_++;
                } else {
                    out.append(s_.substr(pos_, r.len));
                    pos_ += r.len;
                }
                continue;
            }
            if (!escape(out)) return false;
        }
    }

    // The most bytes the string literal at the cursor can decode to: each
    // byte of it at most three (an invalid one becomes U+FFFD).
    std::size_t decodedBound() {
        if (peek() != '"') return 0;
        std::size_t i = pos_ + 1;
        while (i < s_.size() && s_[i] != '"') i += s_[i] == '\\' ? 2 : 1;
        return 3 * (std::min(i, s_.size()) - pos_);
    }

    // A string literal with nothing to decode (only printable ASCII, no
    // escape), as a view into the text; consumes nothing and is false for
    // any other value.
    bool plainString(std::string_view& out) {
        const std::size_t saved = pos_;
        if (!consume('"')) return false;
        const std::size_t start = pos_;
        const std::size_t end = plainRunEnd(s_, start);
        if (end < s_.size() && s_[end] == '"') {
            out = s_.substr(start, end - start);
            pos_ = end + 1;
            return true;
        }
        pos_ = saved;
        return false;
    }

    // The text of a number token, checked against the JSON grammar.
    bool number(std::string_view& token) {
        skipSpace();
        const std::size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') pos_++;
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == '0') {
            pos_++;
        } else if (isDigit(s_[pos_])) {
            while (pos_ < s_.size() && isDigit(s_[pos_])) pos_++;
        } else {
            return false;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            pos_++;
            if (pos_ >= s_.size() || !isDigit(s_[pos_])) return false;
            while (pos_ < s_.size() && isDigit(s_[pos_])) pos_++;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            pos_++;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) pos_++;
            if (pos_ >= s_.size() || !isDigit(s_[pos_])) return false;
            while (pos_ < s_.size() && isDigit(s_[pos_])) pos_++;
        }
        token = s_.substr(start, pos_ - start);
        return true;
    }

    // Any value, only checked and passed over (members of no meaning).
    bool skipValue() {
        std::vector<char> open;  // the containers we are inside, innermost last
        while (true) {
            const char c = peek();
            if (c == '{' || c == '[') {
                if (open.size() >= static_cast<std::size_t>(limits::kMaxJsonDepth)) return false;
                pos_++;
                open.push_back(c);
                if (c == '{') {
                    if (consume('}')) {
                        open.pop_back();
                    } else if (!memberKey()) {
                        return false;
                    } else {
                        continue;
                    }
                } else if (consume(']')) {
                    open.pop_back();
                } else {
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: close containers or move to the next element.
            while (true) {
                if (open.empty()) return true;
                const char closer = open.back() == '{' ? '}' : ']';
                if (consume(closer)) {
                    open.pop_back();
                    continue;
                }
                if (!consume(',')) return false;
                if (open.back() == '{' && !memberKey()) return false;
                break;
            }
        }
    }

    // A key and its colon.
    bool memberKey() {
        std::string key;
        return string(key) && consume(':');
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Where the run of bytes that a string copies unchanged (no quote, no
    // backslash, no control byte, ASCII only) ends, looking at eight bytes
    // at a time.
    static std::size_t plainRunEnd(std::string_view s, std::size_t i) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        const char* p = s.data();
        const std::size_t n = s.size();
        for (; i + 8 <= n; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, p + i, 8);
            const std::uint64_t quote = v ^ (ones * '"'), backslash = v ^ (ones * '\\');
            const std::uint64_t special = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                                          ((v - ones * 0x20) & ~v) | v;
            if (special & highs) break;
        }
        for (; i < n; i++) {
            const auto c = static_cast<unsigned char>(p[i]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        }
        return i;
    }

    void skipSpace() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            pos_++;
        }
    }

    bool scalar() {
        const char c = peek();
        if (c == '"') {
            std::string ignored;
            return string(ignored);
        }
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        std::string_view token;
        return number(token);
    }

    bool hex4(char32_t& v) {
        if (s_.size() - pos_ < 4) return false;
        v = 0;
        for (int k = 0; k < 4; k++) {
            const char h = s_[pos_ + k];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= h - '0';
            else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
            else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
            else return false;
        }
        pos_ += 4;
        return true;
    }

    bool escape(std::string& out) {
        pos_++;  // the backslash
        if (pos_ >= s_.size()) return false;
        const char e = s_[pos_++];
        switch (e) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        char32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp < 0xDC00) {
            // A high surrogate joins a following low one; alone it is U+FFFD.
            if (s_.substr(pos_, 2) == "\\u") {
                const std::size_t save = pos_;
                pos_ += 2;
                char32_t low;
                if (!hex4(low)) return false;
                if (low >= 0xDC00 && low < 0xE000) {
                    appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                    return true;
                }
                pos_ = save;  // the second escape is read on its own
            }
            cp = 0xFFFD;
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Case-insensitive key comparison, with the two characters whose simple
// case folding lands on ASCII letters ('ſ' ~ 's', Kelvin sign ~ 'k').
bool equalFold(std::string_view key, std::string_view name) {
    std::size_t i = 0, j = 0;
    while (i < key.size() && j < name.size()) {
        const auto c = static_cast<unsigned char>(key[i]);
        const char n = name[j];
        if (c < 0x80) {
            if (std::tolower(c) != std::tolower(static_cast<unsigned char>(n))) return false;
            i++;
        } else {
            const Utf8Rune r = decodeUtf8(key.substr(i));
            if (r.len == 0) return false;
            const char folded = r.cp == 0x17F ? 's' : r.cp == 0x212A ? 'k' : '\0';
            if (folded == '\0' || folded != std::tolower(static_cast<unsigned char>(n))) return false;
            i += r.len;
        }
        j++;
    }
    return i == key.size() && j == name.size();
}

// The field a key names among the given ones: exact match first, then
// without regard to letter case. -1 when none.
template <std::size_t N>
int matchKey(std::string_view key, const std::string_view (&names)[N]) {
    for (std::size_t k = 0; k < N; k++) {
        if (key == names[k]) return static_cast<int>(k);
    }
    for (std::size_t k = 0; k < N; k++) {
        if (equalFold(key, names[k])) return static_cast<int>(k);
    }
    return -1;
}

bool parseInt64(std::string_view token, std::int64_t& out) {
    // Fractions and exponents are refused for integer fields.
    if (token.find_first_of(".eE") != std::string_view::npos) return false;
    const auto res = std::from_chars(token.data(), token.data() + token.size(), out);
    return res.ec == std::errc() && res.ptr == token.data() + token.size();
}

bool parseDouble(std::string_view token, double& out) {
    const std::string text(token);
    errno = 0;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return false;
    return std::isfinite(out);
}

// null leaves a field as it was; true when the value was null.
bool readNull(JsonReader& r) { return r.peek() == 'n' && r.literal("null"); }

bool readText(JsonReader& r, std::string& field, bool secret = false) {
    if (readNull(r)) return true;
    if (r.peek() != '"') return false;
    std::string value;
    // A secret is decoded into a buffer of its final size at once: every
    // regrowth would free a copy of its start without wiping it.
    if (secret) value.reserve(r.decodedBound());
    if (!r.string(value)) {
        wipe(value);
        return false;
    }
    // Replacing a secret must not leave its old bytes behind.
    wipe(field);
    field = std::move(value);
    return true;
}

// A text that is usually far too long to copy: viewed in the message where
// that gives the same text, decoded into copy otherwise.
bool readLongText(JsonReader& r, std::string_view& field, std::unique_ptr<std::string>& copy) {
    if (readNull(r)) return true;
    if (r.peek() != '"') return false;
    std::string_view view;
    if (r.plainString(view)) {
        field = view;
        copy.reset();
        return true;
    }
    auto decoded = std::make_unique<std::string>();
    if (!r.string(*decoded)) return false;
    field = *decoded;
    copy = std::move(decoded);
    return true;
}

// A text whose absence means something: null leaves it absent.
bool readOptionalText(JsonReader& r, std::optional<std::string>& field) {
    if (readNull(r)) return true;
    std::string value;
    if (!readText(r, value)) return false;
    field = std::move(value);
    return true;
}

// A flag of the newer members: any value other than true or false is
// passed over, so that a request older clients write still reads.
bool readBool(JsonReader& r, bool& field) {
    if (r.peek() == 't' && r.literal("true")) {
        field = true;
        return true;
    }
    if (r.peek() == 'f' && r.literal("false")) {
        field = false;
        return true;
    }
    return r.skipValue();
}

bool readInt(JsonReader& r, std::int64_t& field) {
    if (readNull(r)) return true;
    std::string_view token;
    return r.number(token) && parseInt64(token, field);
}

bool readDouble(JsonReader& r, double& field) {
    if (readNull(r)) return true;
    std::string_view token;
    return r.number(token) && parseDouble(token, field);
}

bool readPlacement(JsonReader& r, std::optional<placement>& field) {
    if (readNull(r)) return true;
    if (!r.consume('{')) return false;
    // A later "placement" writes over the members of an earlier one.
    placement p = field.value_or(placement{});
    static const std::string_view names[] = {"page", "x", "y", "w", "h"};
    if (!r.consume('}')) {
        do {
            std::string key;
            if (!r.string(key) || !r.consume(':')) return false;
            bool good;
            switch (matchKey(key, names)) {
                case 0: good = readInt(r, p.Page); break;
                case 1: good = readDouble(r, p.X); break;
                case 2: good = readDouble(r, p.Y); break;
                case 3: good = readDouble(r, p.W); break;
                case 4: good = readDouble(r, p.H); break;
                default: good = r.skipValue();
            }
            if (!good) return false;
        } while (r.consume(','));
        if (!r.consume('}')) return false;
    }
    field = p;
    return true;
}

bool readTimestamp(JsonReader& r, std::optional<timestampAsk>& field) {
    if (readNull(r)) return true;
    if (!r.consume('{')) return false;
    if (!field) field.emplace();
    static const std::string_view names[] = {"url", "username", "password"};
    if (!r.consume('}')) {
        do {
            std::string key;
            if (!r.string(key) || !r.consume(':')) return false;
            bool good;
            switch (matchKey(key, names)) {
                case 0: good = readText(r, field->Url); break;
                case 1: good = readText(r, field->Username); break;
                case 2: good = readText(r, field->Password, true); break;
                default: good = r.skipValue();
            }
            if (!good) return false;
        } while (r.consume(','));
        if (!r.consume('}')) return false;
    }
    return true;
}

}  // namespace

std::optional<request> decodeRequest(std::string_view text) {
    JsonReader r(text);
    request req;
    if (r.peek() == 'n') {
        // A bare null fills nothing: an empty request.
        if (!r.literal("null") || !r.atEnd()) return std::nullopt;
        return req;
    }
    if (!r.consume('{')) return std::nullopt;
    static const std::string_view names[] = {"operation", "pdf_base64", "pdf_name", "page", "placement",
                                             "store",     "thumbprint", "pfx_base64", "password",
                                             "signature_profile", "session", "with_signatures",
                                             "document_id", "path", "folder", "with_text_boxes",
                                             "timestamp", "file_name", "revision"};
    if (!r.consume('}')) {
        do {
            std::string key;
            if (!r.string(key) || !r.consume(':')) return std::nullopt;
            bool good;
            switch (matchKey(key, names)) {
                case 0: good = readText(r, req.Operation); break;
                case 1: good = readLongText(r, req.PDFBase64, req.PDFBase64Copy); break;
                case 2: good = readText(r, req.PDFName); break;
                case 3: good = readInt(r, req.Page); break;
                case 4: good = readPlacement(r, req.Placement); break;
                case 5: good = readText(r, req.Store); break;
                case 6: good = readText(r, req.Thumbprint); break;
                case 7: good = readText(r, req.PFXBase64, true); break;
                case 8: good = readText(r, req.Password, true); break;
                case 9: good = readOptionalText(r, req.SignatureProfile); break;
                case 10: good = readText(r, req.Session); break;
                case 11: good = readBool(r, req.WithSignatures); break;
                case 12: good = readText(r, req.DocumentID); break;
                case 13: good = readText(r, req.Path); break;
                case 14: good = readBool(r, req.Folder); break;
                case 15: good = readBool(r, req.WithTextBoxes); break;
                case 16: good = readTimestamp(r, req.Timestamp); break;
                case 17: good = readText(r, req.PDFName); break;  // pdf_timestamp's name for it
                case 18: good = readInt(r, req.Revision.emplace()); break;
                default: good = r.skipValue();
            }
            if (!good) return std::nullopt;
        } while (r.consume(','));
        if (!r.consume('}')) return std::nullopt;
    }
    if (!r.atEnd()) return std::nullopt;
    return req;
}

std::optional<request> decodeRequest(std::string& message) {
    std::optional<request> req = decodeRequest(std::string_view(message));
    // Without a copy, the text is a view into the message.
    if (req && !req->PDFBase64Copy && !req->PDFBase64.empty()) req->PDFMessage = &message;
    return req;
}

}  // namespace tavrin
