// Reads PDF objects from bytes: direct objects, and indirect objects with
// their stream data. Lenient where real files often deviate (comments,
// wrong or indirect stream lengths), strict where a guess could produce a
// wrong object; every failure is a value naming the byte position.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "pdfcore/lexer.h"
#include "pdfcore/objects.h"

namespace tavrin::pdf {

// Gives the value of an indirect /Length (object number, generation).
using LengthResolver = std::function<IntResult(std::int64_t num, std::int64_t gen)>;

struct Indirect {
    std::int64_t num = 0;
    std::int64_t gen = 0;
    Object obj;
};

class Parser {
public:
    // data is viewed, not copied; stream data read from it stays a view.
    explicit Parser(std::string_view data, std::size_t pos = 0, LengthResolver resolveLength = {})
        : lex_(data, pos), resolveLength_(std::move(resolveLength)) {}

    Lexer& lex() { return lex_; }
    std::size_t pos() const { return lex_.pos(); }

    Result<Object> parseObject();
    // "num gen obj" and an object; a dictionary followed by "stream" becomes
    // a Stream whose Raw views the data.
    Result<Indirect> parseIndirect();

private:
    Result<Object> parseObjectBody();
    Object parseName();
    Result<Object> parseHexString();
    Result<Object> parseLiteralString();
    Result<Object> parseArray();
    Result<Object> parseDict();
    Result<Object> parseNumberOrKeyword();
    Result<std::string_view> streamData(const Dict& dict);

    Lexer lex_;
    LengthResolver resolveLength_;
    int depth_ = 0;
};

}  // namespace tavrin::pdf
