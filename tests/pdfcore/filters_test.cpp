/*
 * Checks how stream data is unpacked: first the chain of filters that a stream's dictionary names,
 * then the PNG-style row prediction that may follow a filter. The tests build dictionaries with D,
 * compress their own input and pass both to decodeStream or applyPredictor through small helpers.
 * The helpers turn a failure into text starting with "error: ", so one string comparison covers
 * content and message alike. The messages are spelled out in full, so new wording in the decoder
 * needs the same change here.
 */
#include <gtest/gtest.h>

#include "pdf_builder.h"
#include "pdfcore/filters.h"

namespace tavrin::pdf {
namespace {

using pdftest::rawDeflate;
using pdftest::zlibCompress;

// The result is copied out of the view before storage, which the decoder is handed to write into,
// goes out of scope. A caller that names no maxOut gets the general limit on decoded streams.
std::string decoded(DictPtr dict, std::string_view raw, std::size_t maxOut = limits::kMaxDecodedStream) {
    const Stream s{std::move(dict), raw};
    std::string storage;
    Result<std::string_view> r = decodeStream(s, storage, maxOut);
    return r ? std::string(*r) : "error: " + r.error().text();
}

TEST(DecodeStreamTest, Filters) {
    const std::string once = zlibCompress("hello");
    const std::string twice = zlibCompress(once);
    struct Case {
        const char* what;
        DictPtr dict;
        std::string raw;
        std::string want;
    };
    // A missing or null /Filter and an empty array leave the data as it is. Inside an array an
    // element that is not a name is passed over, while a /Filter that is itself a number or a
    // reference is an error. One unsupported filter fails the whole stream, even after an earlier
    // one has decoded. Raw deflate is refused because it lacks the zlib header.
    const Case cases[] = {
        {"no filter", D("Length", 5), "raw!!", "raw!!"},
        {"null filter", D("Filter", Object()), "raw", "raw"},
        {"empty array", D("Filter", Array{}), "raw", "raw"},
        {"Flate", D("Filter", Name{"FlateDecode"}), once, "hello"},
        {"abbreviation", D("Filter", Name{"Fl"}), once, "hello"},
        {"bytes after the stream's end", D("Filter", Name{"FlateDecode"}), once + "\r\nxyz", "hello"},
        {"twice", D("Filter", Array{Object(Name{"FlateDecode"}), Object(Name{"Fl"})}), twice, "hello"},
        {"non-name elements skipped", D("Filter", Array{Object(1), Object(Name{"FlateDecode"})}), once, "hello"},
        {"unsupported", D("Filter", Name{"ASCIIHexDecode"}), "41>", "error: filtro de stream não suportado: ASCIIHexDecode"},
        {"unsupported second", D("Filter", Array{Object(Name{"Fl"}), Object(Name{"LZWDecode"})}), once,
         "error: filtro de stream não suportado: LZWDecode"},
        {"reference", D("Filter", Ref{4, 0}), once, "error: filtro de stream não suportado"},
        {"number", D("Filter", 3), once, "error: filtro de stream não suportado"},
        {"raw deflate", D("Filter", Name{"FlateDecode"}), rawDeflate("hello"),
         "error: stream compactado inválido: incorrect header check"},
        {"empty data", D("Filter", Name{"FlateDecode"}), "", "error: stream compactado inválido: dados truncados"},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.dict, c.raw), c.want) << c.what;
}

TEST(DecodeStreamTest, KeepsOutputBeforeAFault) {
    const std::string text(100000, 'x');
    std::string z = zlibCompress(text + "tail");
    // A wrong Adler-32 checksum still gives the whole content.
    std::string badSum = z;
    // A zlib stream ends with the four bytes of its checksum, so this touches no compressed data.
    // XOR with a non-zero value is sure to change the byte, whatever it was.
    badSum.back() ^= 0x55;
    EXPECT_EQ(decoded(D("Filter", Name{"FlateDecode"}), badSum), text + "tail");
    // A truncated stream gives what could be decoded.
    const std::string cut = decoded(D("Filter", Name{"FlateDecode"}), std::string_view(z).substr(0, z.size() - 8));
    ASSERT_FALSE(cut.rfind("error", 0) == 0) << cut;
    // How much comes out depends on where the decoder stops, so any prefix of the run of x will
    // do.
    EXPECT_EQ(cut, text.substr(0, cut.size()));
    // A preset dictionary cannot be honoured.
    std::string dictHeader = "\x78\xBB";  // FDICT set, check bits valid
    EXPECT_EQ(decoded(D("Filter", Name{"FlateDecode"}), dictHeader + "\0\0\0\0" + z.substr(2)),
              "error: stream compactado inválido: dicionário predefinido não suportado");
}

TEST(DecodeStreamTest, CapsOutput) {
    const std::string text(1 << 20, 'a');
    // Far more than a usual stream's ratio, within the cap.
    EXPECT_EQ(decoded(D("Filter", Name{"FlateDecode"}), zlibCompress(text)), text);
    // The cap is inclusive: content of exactly maxOut bytes comes back whole.
    EXPECT_EQ(decoded(D("Filter", Name{"FlateDecode"}), zlibCompress(text), text.size()), text);
    // Reaching the cap is no error while there is something to return: the first 1000 of 1,048,576
    // bytes come back.
    EXPECT_EQ(decoded(D("Filter", Name{"FlateDecode"}), zlibCompress(text), 1000), text.substr(0, 1000));
    // A cap of 0 leaves no output to keep, and then the same situation is reported as an error.
    EXPECT_EQ(decoded(D("Filter", Name{"FlateDecode"}), zlibCompress(text), 0),
              "error: stream compactado inválido: dados descompactados demais");
}

// Rows of a PNG-predicted stream: type byte then data bytes.
std::string rows(std::initializer_list<std::initializer_list<int>> rs) {
    std::string out;
    for (const auto& r : rs) {
        // Values are written as 0 to 255 and stored as one byte each. Expected output is built the
        // same way, just without the type bytes.
        for (int b : r) out += static_cast<char>(b);
    }
    return out;
}

std::string predicted(DictPtr parms, const std::string& data) {
    Result<std::string> r = applyPredictor(data, parms);
    return r ? *r : "error: " + r.error().text();
}

TEST(PredictorTest, PngRowFilters) {
    // Each decoded row is the "up" row of the next, so a mistake carries downwards. In the Average
    // row, left 0 and up 5 give 2, plus 2 is 4; then left 4 and up 6 give 5, plus 2 is 7. In the
    // Paeth row's second byte, left 5, up 7 and upper-left 4 estimate 8, up is nearest, and 7 + 1
    // is 8.
    const std::string bytes = rows({{0, 1, 2, 3, 4}, {2, 1, 1, 1, 1}, {1, 5, 1, 1, 1}, {3, 2, 2, 2, 2}, {4, 1, 1, 1, 1}});
    Result<std::string> r = applyPredictor(bytes, D("Predictor", 12, "Columns", 4));
    ASSERT_TRUE(r) << r.error().text();
    // Row 0 as is; Up adds the row above; Sub adds the left byte; Average adds
    // half of left plus up; Paeth adds the nearest of left, up, upper-left.
    EXPECT_EQ(*r, rows({{1, 2, 3, 4}, {2, 3, 4, 5}, {5, 6, 7, 8}, {4, 7, 9, 10}, {5, 8, 10, 11}}));
}

TEST(PredictorTest, ArithmeticWrapsAndAverageDoesNotOverflow) {
    // The sum 94 + 255 = 349 must be formed in more than eight bits: cut to a byte it would be 93,
    // and the average 46 instead of 174. In the Sub row 200 + 100 = 300 wraps to 44.
    const std::string bytes = rows({{0, 200, 255}, {3, 250, 1}, {1, 100, 200}});
    Result<std::string> r = applyPredictor(bytes, D("Predictor", 10, "Columns", 2));
    ASSERT_TRUE(r);
    // Average of left 0 and up 200 is 100: 250 + 100 wraps to 94; then left
    // 94 and up 255 average 174: 1 + 174 = 175.
    EXPECT_EQ(*r, rows({{200, 255}, {94, 175}, {100, 44}}));
}

TEST(PredictorTest, BytesPerPixel) {
    // Three colours of eight bits: Sub looks three bytes back.
    const std::string bytes = rows({{1, 1, 2, 3, 1, 1, 1}});
    // The first pixel has no left neighbour and counts it as 0, so 1 2 3 stay; the second becomes
    // 1+1, 1+2, 1+3. Looking back a single byte would give 1 3 6 7 8 9.
    EXPECT_EQ(predicted(D("Predictor", 15, "Colors", 3, "Columns", 2), bytes), rows({{1, 2, 3, 2, 3, 4}}));
    // Sixteen bits per component, one colour: two bytes per pixel.
    EXPECT_EQ(predicted(D("Predictor", 15, "BitsPerComponent", 16, "Columns", 2), rows({{1, 1, 2, 1, 1}})),
              rows({{1, 2, 2, 3}}));
}

TEST(PredictorTest, ParametersAndRowCounts) {
    const std::string ten = rows({{0, 1, 2, 3, 4}, {0, 5, 6, 7, 8}});
    struct Case {
        const char* what;
        DictPtr parms;
        std::string data;
        std::string want;
    };
    // With 4 columns a row takes 5 bytes, so 12 bytes hold two rows and the 2 left over are
    // dropped. A row may have up to 16777216 data bytes, and one more is refused. The huge product
    // is 2^80, which would wrap to 0 in 64 bits, so the limit has to hold without relying on a
    // wrapped result.
    const Case cases[] = {
        {"10 bytes give 8", D("Predictor", 12, "Columns", 4), ten, rows({{1, 2, 3, 4}, {5, 6, 7, 8}})},
        {"12 bytes give 8", D("Predictor", 12, "Columns", 4), ten + "\x02\x09", rows({{1, 2, 3, 4}, {5, 6, 7, 8}})},
        {"fewer than a row", D("Predictor", 12, "Columns", 4), "\x02\x01", ""},
        {"no predictor", D("Columns", 4), "abc", "abc"},
        {"predictor 1", D("Predictor", 1), "abc", "abc"},
        {"predictor not a number", D("Predictor", Name{"x"}), "abc", "abc"},
        {"TIFF", D("Predictor", 2), "abc", "error: preditor TIFF não suportado"},
        {"TIFF 9", D("Predictor", 9), "abc", "error: preditor TIFF não suportado"},
        {"Columns 0 counts as 1", D("Predictor", 12, "Columns", 0), rows({{2, 7}, {2, 1}}), rows({{7}, {8}})},
        {"unknown row type", D("Predictor", 12, "Columns", 2), rows({{9, 7, 8}}), rows({{7, 8}})},
        {"row too long", D("Predictor", 12, "Columns", 16777217), "abc", "error: parâmetros de preditor inválidos"},
        {"row at the limit", D("Predictor", 12, "Columns", 16777216), "abc", ""},
        {"huge product", D("Predictor", 12, "Colors", std::int64_t{1} << 40, "BitsPerComponent", std::int64_t{1} << 40),
         "abc", "error: parâmetros de preditor inválidos"},
    };
    for (const Case& c : cases) EXPECT_EQ(predicted(c.parms, c.data), c.want) << c.what;
}

TEST(DecodeStreamTest, DecodeParmsPerFilter) {
    // Both rows use Up. The first has nothing above it and stays 1 1; the second becomes 2 2.
    const std::string data = rows({{2, 1, 1}, {2, 1, 1}});
    const std::string once = zlibCompress(data);
    const Object flate = Name{"FlateDecode"};
    const DictPtr parms = D("Predictor", 12, "Columns", 2);
    // A single dictionary applies to the first filter.
    EXPECT_EQ(decoded(D("Filter", flate, "DecodeParms", parms), once), rows({{1, 1}, {2, 2}}));
    // An array: one entry per filter; null means no predictor for that one.
    const std::string twice = zlibCompress(once);
    EXPECT_EQ(decoded(D("Filter", Array{flate, flate}, "DecodeParms", Array{Object(), Object(parms)}), twice),
              rows({{1, 1}, {2, 2}}));
    // Here the parameters belong to the outer layer, so the predictor runs on bytes that are still
    // compressed. It takes every third byte as a row type and changes others, and the second
    // inflate then fails on the header.
    EXPECT_EQ(decoded(D("Filter", Array{flate, flate}, "DecodeParms", Array{Object(parms)}), zlibCompress(once)),
              "error: stream compactado inválido: incorrect header check");
    // Predictor errors end decoding.
    EXPECT_EQ(decoded(D("Filter", flate, "DecodeParms", D("Predictor", 2)), once),
              "error: preditor TIFF não suportado");
    // Anything else is no parameter at all.
    EXPECT_EQ(decoded(D("Filter", flate, "DecodeParms", 5), once), data);
}

}  // namespace
}  // namespace tavrin::pdf
