// Reads PDF objects from bytes: direct objects, and indirect objects with
// their stream data. Lenient where real files often deviate (comments,
// wrong or indirect stream lengths), strict where a guess could produce a
// wrong object; every failure is a value naming the byte position.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "pdfcore/lexer.h"
#include "pdfcore/objects.h"

namespace tavrin::pdf {

// Gives the value of an indirect /Length (object number, generation).
using LengthResolver = std::function<IntResult(std::int64_t num, std::int64_t gen)>;

// The positions of every "endstream" in a byte sequence, found in one pass
// on first use: a file full of streams without a usable length then costs
// one scan instead of one per stream.
class EndstreamIndex {
public:
    explicit EndstreamIndex(std::string_view data) : data_(data) {}
    // The first occurrence at or after pos, or npos.
    std::size_t findFrom(std::size_t pos) const;

private:
    std::string_view data_;
    mutable std::vector<std::size_t> positions_;
    mutable bool built_ = false;
};

struct Indirect {
    std::int64_t num = 0;
    std::int64_t gen = 0;
    Object obj;
};

class Parser {
public:
    // data is viewed, not copied; stream data read from it stays a view.
    // endstreams, when given, indexes the same data.
    explicit Parser(std::string_view data, std::size_t pos = 0, LengthResolver resolveLength = {},
                    const EndstreamIndex* endstreams = nullptr)
        : lex_(data, pos), resolveLength_(std::move(resolveLength)), endstreams_(endstreams) {}

    Lexer& lex() { return lex_; }
    std::size_t pos() const { return lex_.pos(); }

    Result<Object> parseObject();
    // "num gen obj" and an object; a dictionary followed by "stream" becomes
    // a Stream whose Raw views the data.
    Result<Indirect> parseIndirect();

private:
    Result<Object> parseObjectBody();
    Object parseName();
    std::string parseNameBytes();
    Result<Object> parseHexString();
    Result<Object> parseLiteralString();
    Result<Object> parseArray();
    Result<Object> parseDict();
    Result<Object> parseNumberOrKeyword();
    Object integerOrRef(std::int64_t n);
    Result<std::string_view> streamData(const Dict& dict);

    Lexer lex_;
    LengthResolver resolveLength_;
    const EndstreamIndex* endstreams_;
    int depth_ = 0;
};

}  // namespace tavrin::pdf
