/*
 * Scans PDF bytes from one cursor: readInt skips white-space, takes a token and converts it, while
 * the prefix and keyword tests look ahead without moving.
 */
#include "pdfcore/lexer.h"

#include "common/text.h"
#include "pdfcore/number.h"

namespace tavrin::pdf {

const char* const kUnexpectedEnd = "fim inesperado dos dados do PDF";

int unhex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void Lexer::skipWS() {
    while (pos_ < data_.size()) {
        const auto c = static_cast<unsigned char>(data_[pos_]);
        if (isWhite(c)) {
            pos_++;
        } else if (c == '%') {
            while (pos_ < data_.size() && data_[pos_] != '\r' && data_[pos_] != '\n') pos_++;
        } else {
            return;
        }
    }
}

bool Lexer::hasPrefix(std::string_view text) const {
    return data_.substr(pos_).substr(0, text.size()) == text;
}

bool Lexer::hasKeyword(std::string_view text) const {
    if (!hasPrefix(text)) return false;
    // The byte after the text decides: "obj" matches in "obj<<" but not in "object".
    const int next = peek(text.size());
    return next < 0 || isWhite(static_cast<unsigned char>(next)) || isDelim(static_cast<unsigned char>(next));
}

std::string_view Lexer::readToken() {
    // Standing on a delimiter or at the end, this yields an empty view and leaves the cursor where
    // it was.
    const std::size_t start = pos_;
    while (pos_ < data_.size() && !endsToken(static_cast<unsigned char>(data_[pos_]))) pos_++;
    return data_.substr(start, pos_ - start);
}

Result<std::int64_t> Lexer::readInt() {
    skipWS();
    const std::string_view tok = readToken();
    // With signs and points refused here, the conversion below can fail only on a value above 2^63
    // - 1.
    if (!isUnsignedInt(tok)) {
        return Error(strprintf("inteiro esperado na posição %zu", pos_));
    }
    std::int64_t v = 0;
    if (!parseInt64(tok, v, false)) {
        return Error(strprintf("inteiro inválido na posição %zu", pos_));
    }
    return v;
}

}  // namespace tavrin::pdf
