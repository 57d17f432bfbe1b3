/*
 * Pins down how Parser and Lexer read PDF text, down to the wording and position in their error
 * messages. The object tables go through parsed(), which returns either the written form or the
 * error, so one string comparison covers both outcomes. indirect() and rawOf() do the same for
 * numbered objects and stream data, with a length resolver where /Length is a reference. Stream
 * data is a view of the input, so the input text must outlive the parsed result.
 */
#include <gtest/gtest.h>

#include "pdfcore/lexer.h"
#include "pdfcore/parser.h"

namespace tavrin::pdf {
namespace {

// Strings are written in hexadecimal whichever way they were read: (x) becomes <78>.
std::string written(const Object& o) {
    std::string out;
    WriteObject(out, o);
    return out;
}

// The object read from input written back, or "error: <text>".
std::string parsed(std::string_view input) {
    // A single call reads a single object and leaves any text after it unread, so trailing input
    // is no error here.
    Parser p(input);
    Result<Object> o = p.parseObject();
    return o ? written(*o) : "error: " + o.error().text();
}

TEST(ParserTest, ParsesObjects) {
    struct Case {
        std::string input;
        std::string want;
    };
    // Integers are written from their value (+5 gives 5, -0 gives 0), while numbers such as 5. and
    // 1.5e3 keep their source text. An odd count of hex digits is padded with 0, so <414> is 41
    // 40, and a character that is no hex digit is skipped. For a repeated dictionary key the last
    // value wins.
    const Case cases[] = {
        {"null", "null"},
        {"true", "true"},
        {" % comment\r\n false", "false"},
        {"42", "42"},
        {"+5", "5"},
        {"-0", "0"},
        {"-17", "-17"},
        {"1.5e3", "1.5e3"},
        {"-.002", "-.002"},
        {"5.", "5."},
        {"nan", "nan"},
        {"-Infinity", "-Infinity"},
        {"0x1.8p3", "0x1.8p3"},
        {"1e-400", "1e-400"},
        {"-99999999999999999999", "-99999999999999999999"},
        {"[12 0 R]", "[12 0 R]"},
        {"[12 0]", "[12 0]"},
        {"[1 2 3 R]", "[1 2 3 R]"},
        {"[1 0 R 2 0 R]", "[1 0 R 2 0 R]"},
        {"[]", "[]"},
        {"[/A/B(x)<41>]", "[/A /B <78> <41>]"},
        {"/A#20B", "/A#20B"},
        {"/A#2", "/A#232"},
        {"/A#zz", "/A#23zz"},
        {"/", "/"},
        {"<41 4 2>", "<4142>"},
        {"<414>", "<4140>"},
        {"<4x1>", "<41>"},
        {"(a(b)c)", "<61286229 63>"},
        {"<< /A 1 /A 2 >>", "<< /A 2 >>"},
        {"<</A null/B[1]/C<</D/E>>>>", "<< /A null /B [1] /C << /D /E >> >>"},
        {"<< >>", "<< >>"},
    };
    for (const Case& c : cases) {
        std::string want = c.want;
        // Hex strings in the table may carry a space for readability.
        std::erase(want, ' ');
        std::string got = parsed(c.input);
        // The writer puts spaces between array and dictionary items, so they must go here too or
        // the stripped want could not match.
        std::erase(got, ' ');
        EXPECT_EQ(got, want) << c.input;
    }
}

TEST(ParserTest, DistinguishesIntegerRealAndRef) {
    // The calls share one position. Reading the first 7 looks ahead for a reference and must leave
    // -7 unread for the next call.
    Parser p("7 -7 7.0 7 0 R");
    EXPECT_EQ(p.parseObject()->kind(), Kind::Integer);
    EXPECT_EQ(p.parseObject()->kind(), Kind::Integer);
    EXPECT_EQ(p.parseObject()->kind(), Kind::Real);
    Result<Object> r = p.parseObject();
    ASSERT_TRUE(r);
    ASSERT_NE(r->ref(), nullptr);
    EXPECT_EQ(*r->ref(), (Ref{7, 0}));
}

TEST(ParserTest, LiteralStringEscapes) {
    struct Case {
        std::string input;
        std::string want;
    };
    // An octal escape takes at most three digits, so \0533 is \053, a plus sign, followed by 3. A
    // value over one byte keeps its low eight bits: \777 is 511 and gives 0xFF. A backslash before
    // a line end removes both, whereas a bare line end stays as it is. Before any other character,
    // as in \q, only the backslash is dropped.
    const Case cases[] = {
        {"(a(b)c)", "a(b)c"},
        {"(a\\)b)", "a)b"},
        {"(\\0533)", "+3"},
        {"(\\101\\777)", "A\xFF"},
        {"(\\7x)", "\x07x"},
        {"(a\\\nb)", "ab"},
        {"(a\\\r\nb)", "ab"},
        {"(a\\\rb)", "ab"},
        {"(a\r\nb\rc)", "a\r\nb\rc"},
        {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
        {"(\\q\\\\\\()", "q\\("},
        {"()", ""},
    };
    for (const Case& c : cases) {
        Parser p(c.input);
        Result<Object> o = p.parseObject();
        ASSERT_TRUE(o) << c.input << ": " << o.error().text();
        ASSERT_NE(o->string(), nullptr) << c.input;
        EXPECT_EQ(o->string()->B, c.want) << c.input;
    }
}

TEST(ParserTest, NameEscapes) {
    struct Case {
        std::string input;
        std::string want;
    };
    // A # without two hex digits after it stands for itself, so /A#2 keeps all three characters. A
    // slash or a percent sign ends the name.
    const Case cases[] = {
        {"/A#20B", "A B"}, {"/A#2", "A#2"}, {"/A#zz", "A#zz"}, {"/#41#6a", "Aj"}, {"/A/B", "A"}, {"/A%c", "A"},
    };
    for (const Case& c : cases) {
        Parser p(c.input);
        Result<Object> o = p.parseObject();
        ASSERT_TRUE(o && o->name()) << c.input;
        EXPECT_EQ(o->name()->B, c.want) << c.input;
    }
}

TEST(ParserTest, Failures) {
    struct Case {
        std::string input;
        std::string want;
    };
    // For a bad token or character the position is where it starts, counted from 0: in "[12 -1 R]"
    // the R is at 7. Too large an exponent, 1e400, is refused, though 1e-400 is accepted in the
    // table of valid objects.
    const Case cases[] = {
        {"", "fim inesperado dos dados do PDF"},
        {"   % only a comment", "fim inesperado dos dados do PDF"},
        {"[1 2", "fim inesperado dos dados do PDF"},
        {"<< /A 1", "fim inesperado dos dados do PDF"},
        {"<< /A", "fim inesperado dos dados do PDF"},
        {"<41", "fim inesperado dos dados do PDF"},
        {"<", "fim inesperado dos dados do PDF"},
        {"(abc", "fim inesperado dos dados do PDF"},
        {"(abc\\", "fim inesperado dos dados do PDF"},
        {"[12 -1 R]", "token inesperado \"R\" na posição 7"},
        {"1.2.3", "token inesperado \"1.2.3\" na posição 0"},
        {"1e400", "token inesperado \"1e400\" na posição 0"},
        {"  endobj", "token inesperado \"endobj\" na posição 2"},
        {"stream", "token inesperado \"stream\" na posição 0"},
        {"0x1.8", "token inesperado \"0x1.8\" na posição 0"},
        {"1_000", "token inesperado \"1_000\" na posição 0"},
        {"a\x01", "token inesperado \"a\\x01\" na posição 0"},
        {"99999999999999999999", "número inválido na posição 0"},
        {")", "caractere inesperado ')' na posição 0"},
        {" >", "caractere inesperado '>' na posição 1"},
        {"[1 ]]", "[1]"},
        {"{", "caractere inesperado '{' na posição 0"},
        {"[ } ]", "caractere inesperado '}' na posição 2"},
        {"<< A 1 >>", "chave de dicionário inválida na posição 3"},
        {"<< /A 1 2 >>", "chave de dicionário inválida na posição 8"},
        {"<< /A ) >>", "caractere inesperado ')' na posição 6"},
    };
    for (const Case& c : cases) {
        std::string got = parsed(c.input);
        // "error: " is 7 characters long. An input that parses has no such prefix and is compared
        // by its written form, as with "[1 ]]".
        if (got.rfind("error: ", 0) == 0) got = got.substr(7);
        EXPECT_EQ(got, c.want) << c.input;
    }
}

// An integer may begin a reference, so the parser has to look past it at two more tokens. If they
// do not complete one, it must go back, or the following object would be lost. In "1 0 Rx" the R
// is only part of a longer token; in "1\n0\nR]" the bracket ends it, at position 5.
TEST(ParserTest, StopsAfterIntegerThatIsNoReference) {
    struct Case {
        std::string input;
        std::size_t pos;
    };
    // The position stays just after the integer when no reference follows.
    const Case cases[] = {{"1 123456 R", 1}, {"1 0 obj", 1}, {"1 0", 1}, {"1 0 Rx", 1}, {"1 0 R", 5}, {"1\n0\nR]", 5}};
    for (const Case& c : cases) {
        Parser p(c.input);
        ASSERT_TRUE(p.parseObject()) << c.input;
        EXPECT_EQ(p.pos(), c.pos) << c.input;
    }
}

TEST(ParserTest, NestingLimit) {
    const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_EQ(parsed(nested(200)), nested(200));
    EXPECT_EQ(parsed(nested(201)), "error: PDF com estrutura aninhada demais");
    std::string dicts;
    // The innermost value counts as a level as well: 199 dictionaries and the 1 make 200, which is
    // allowed. One more dictionary around them makes 201 and fails.
    for (int i = 0; i < 199; i++) dicts += "<< /A ";
    dicts += "1";
    for (int i = 0; i < 199; i++) dicts += " >>";
    EXPECT_TRUE(Parser(dicts).parseObject());
    EXPECT_EQ(parsed("<< /A " + dicts + " >>"), "error: PDF com estrutura aninhada demais");
    // Siblings do not add up: the limit is on depth.
    std::string wide = "[";
    // Depth is only 101 here, although the text holds 100,001 arrays.
    for (int i = 0; i < 1000; i++) wide += nested(100);
    wide += "]";
    EXPECT_TRUE(Parser(wide).parseObject());
}

TEST(LexerTest, ReadInt) {
    struct Case {
        std::string input;
        std::string want;
    };
    // Unlike the parser's token errors, these positions lie after the text that was read: "abc"
    // reports 3, not 0. Signs are refused. The largest 64-bit value is still read, and a longer
    // number gets a message of its own.
    const Case cases[] = {
        {"  42 ", "42"},
        {"%c\n7", "7"},
        {"abc", "inteiro esperado na posição 3"},
        {" -5", "inteiro esperado na posição 3"},
        {"+5", "inteiro esperado na posição 2"},
        {"", "inteiro esperado na posição 0"},
        {"1.5", "inteiro esperado na posição 3"},
        {"9223372036854775807", "9223372036854775807"},
        {"99999999999999999999", "inteiro inválido na posição 20"},
    };
    for (const Case& c : cases) {
        Lexer lex(c.input);
        Result<std::int64_t> v = lex.readInt();
        EXPECT_EQ(v ? std::to_string(*v) : v.error().text(), c.want) << c.input;
    }
}

TEST(LexerTest, KeywordAndPrefix) {
    // A keyword must end where the match ends, at a delimiter such as < or at the end of input; a
    // prefix may run on into other characters.
    Lexer lex("obj<<");
    EXPECT_TRUE(lex.hasKeyword("obj"));
    EXPECT_FALSE(Lexer("objx").hasKeyword("obj"));
    EXPECT_TRUE(Lexer("objx").hasPrefix("obj"));
    EXPECT_TRUE(Lexer("obj").hasKeyword("obj"));
    EXPECT_FALSE(Lexer("ob").hasPrefix("obj"));
}

// Parses one indirect object; a resolver answers for object 9 with value 3.
Result<Indirect> indirect(std::string_view input, bool withResolver = false) {
    // Left empty, the resolver cannot answer, so a /Length given by reference is treated as
    // unknown.
    LengthResolver res;
    if (withResolver) {
        res = [](std::int64_t num, std::int64_t) { return num == 9 ? IntResult{3, true} : IntResult{0, false}; };
    }
    Parser p(input, 0, res);
    return p.parseIndirect();
}

std::string rawOf(std::string_view input, bool withResolver = false) {
    Result<Indirect> r = indirect(input, withResolver);
    if (!r) return "error: " + r.error().text();
    StreamPtr s = r->obj.stream();
    if (!s) return "not a stream";
    // Copies the bytes, since Raw only points into input.
    return std::string(s->Raw);
}

TEST(ParserTest, IndirectObjects) {
    Result<Indirect> r = indirect("  12 3 obj\n<< /A [1 2] >>\nendobj");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->num, 12);
    EXPECT_EQ(r->gen, 3);
    EXPECT_EQ(written(r->obj), "<< /A [1 2] >>");

    // The position is where obj was expected, not where the wrong word ends.
    EXPECT_EQ(indirect("1 0 ob 5").error().text(), "palavra-chave obj esperada na posição 4");
    EXPECT_EQ(indirect("1 0 objx").error().text(), "palavra-chave obj esperada na posição 4");
    EXPECT_EQ(indirect("1 obj").error().text(), "inteiro esperado na posição 5");
    EXPECT_EQ(indirect("x 0 obj").error().text(), "inteiro esperado na posição 1");
    EXPECT_EQ(indirect("1 0 obj").error().text(), "fim inesperado dos dados do PDF");
    EXPECT_EQ(indirect("1 0 obj endobj").error().text(), "token inesperado \"endobj\" na posição 8");
}

TEST(ParserTest, StreamData) {
    struct Case {
        std::string input;
        std::string want;
    };
    // A declared length counts only if endstream follows the data, with white-space or comments
    // allowed between. Otherwise the data runs to the first endstream, less one line end:
    // "abc\n\nendstream" gives "abc\n". With /Length 1, "bc" follows the first byte, so the search
    // is used and finds all of abc.
    const Case cases[] = {
        // Right length: exact, even with "endstream" inside the data.
        {"1 0 obj << /Length 13 >> stream\r\nabendstreamcd\r\nendstream", "abendstreamcd"},
        {"1 0 obj << /Length 3 >> stream\nabc endstream", "abc"},
        {"1 0 obj << /Length 3 >> stream\nabc%c\nendstream", "abc"},
        // Line ends after "stream": CR LF, LF, lone CR, none.
        {"1 0 obj << /Length 3 >> stream\r\nabc\nendstream", "abc"},
        {"1 0 obj << /Length 3 >> stream\rabc\nendstream", "abc"},
        {"1 0 obj << /Length 3 >> streamabc\nendstream", "abc"},
        // Wrong, negative, non-integer or unresolvable lengths: search.
        {"1 0 obj << /Length 99 >> stream\nabc\r\nendstream", "abc"},
        {"1 0 obj << /Length 1 >> stream\nabc\nendstream", "abc"},
        {"1 0 obj << /Length -1 >> stream\nabc\rendstream", "abc"},
        {"1 0 obj << /Length 3.0 >> stream\nabc\n\nendstream", "abc\n"},
        {"1 0 obj << /Length 5 0 R >> stream\nabc\nendstream", "abc"},
        {"1 0 obj << >> stream\nabcendstream", "abc"},
        {"1 0 obj << >> stream\n\nendstream", ""},
        {"1 0 obj << >> stream\nendstream", ""},
        {"1 0 obj << /Length 3 >> stream\nabc", "error: stream sem endstream"},
        {"1 0 obj [1] stream\nabc\nendstream", "not a stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rawOf(c.input), c.want) << c.input;
        // The index of "endstream" positions gives the same answers.
        const EndstreamIndex index(c.input);
        // The index is passed by address and holds positions in this same text, so it is built
        // from c.input and declared before the parser.
        Parser p(c.input, 0, {}, &index);
        Result<Indirect> r = p.parseIndirect();
        const std::string got = !r ? "error: " + r.error().text()
                                   : r->obj.stream() ? std::string(r->obj.stream()->Raw) : "not a stream";
        EXPECT_EQ(got, c.want) << c.input;
    }

    // An indirect length is asked of the resolver.
    EXPECT_EQ(rawOf("1 0 obj << /Length 9 0 R >> stream\nabcdef\nendstream", true), "abcdef");
    // The resolver answers 3, which fits this data. With abcdef, "def" follows the third byte, so
    // the length is dropped and the search returns all six.
    EXPECT_EQ(rawOf("1 0 obj << /Length 9 0 R >> stream\nabc\nendstream", true), "abc");
}

TEST(ParserTest, StreamEndLooksThroughABoundedGap) {
    // The declared length holds when "endstream" follows within 4096 bytes
    // of white-space and comments; beyond that the data ends at the first
    // "endstream", here one inside the data.
    const auto doc = [](std::size_t gap) {
        // The data "ab endstream" is 12 bytes, matching /Length. The line end after it is part of
        // the gap, which is therefore gap + 1 bytes.
        return "1 0 obj << /Length 12 >> stream\nab endstream\n" + std::string(gap, ' ') + "endstream";
    };
    // 4095 spaces and the line end make exactly 4096 bytes, the widest gap accepted. With 5000 the
    // search stops at the inner endstream and keeps the space before it, as only a line end is
    // removed.
    EXPECT_EQ(rawOf(doc(4095)), "ab endstream");
    EXPECT_EQ(rawOf(doc(5000)), "ab ");
}

TEST(ParserTest, StreamDataIsAViewAndPositionFollowsIt) {
    const std::string input = "1 0 obj << /Length 3 >> stream\nabc\nendstream\nendobj";
    Parser p(input);
    Result<Indirect> r = p.parseIndirect();
    ASSERT_TRUE(r);
    StreamPtr s = r->obj.stream();
    ASSERT_TRUE(s);
    // The text up to and including the line end after stream is 31 bytes. Comparing addresses, not
    // contents, proves that nothing was copied.
    EXPECT_EQ(s->Raw.data(), input.data() + 31);
    // 31 + 3 = 34: parsing stops right after the data and leaves endstream and endobj unread.
    EXPECT_EQ(p.pos(), 34u);
    EXPECT_EQ(written(Object(s->Dict)), "<< /Length 3 >>");
}

}  // namespace
}  // namespace tavrin::pdf
