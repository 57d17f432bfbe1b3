// Reading requests and writing answers: the JSON rules of the protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <limits>

#include "host/base64.h"
#include "host/envelope.h"
#include "host/handlers.h"
#include "host/json.h"
#include "host/request.h"

namespace tavrin {
namespace {

// The pairs sit on both sides of the two points where ECMAScript changes to exponent form: 1e-6 is
// still written out and 1e-7 is not, 1e20 is written out and 1e21 is not. Negative zero loses its
// sign. The last two values are the smallest and the largest positive finite doubles.
TEST(JsonWriter, NumbersTakeTheShortestEcmaScriptForm) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},          {-0.0, "0"},        {1.0, "1"},          {-2.5, "-2.5"},
        {595.276, "595.276"}, {0.1, "0.1"},      {1e-6, "0.000001"},  {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},   {1e20, "100000000000000000000"}, {1e21, "1e+21"},
        {123456789012345680000.0, "123456789012345680000"}, {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(json::formatNumber(value), text) << value;
}

TEST(JsonWriter, StringsAreEscapedForHtmlAndRepaired) {
    // Invalid UTF-8 is replaced byte by byte, so the three bytes of an encoded surrogate give
    // three U+FFFD characters. Some literals are split in two because a hex escape would otherwise
    // take a following "b" as one more digit.
    const std::pair<std::string, std::string> cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"<>&", R"("\u003c\u003e\u0026")"},
        {"\n\r\t\b\f\x01\x1f", R"("\n\r\t\b\f\u0001\u001f")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"ação ✓ 😀", "\"ação ✓ 😀\""},
        {"a\xFF" "b\xC3", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
    };
    for (const auto& [in, expected] : cases) {
        std::string out;
        json::writeString(out, in);
        EXPECT_EQ(out, expected);
    }
}

TEST(JsonWriter, EnvelopeKeysSortedRecordsInOrderAndNonFiniteFails) {
    // Two orders meet in one text: the envelope's own keys come out sorted (count, ok, pages),
    // while the record inside the array keeps the order z, a, m in which it was built.
    json::Object record{{"z", 1}, {"a", json::Array{}}, {"m", json::Value()}};
    const Result<std::string> text = encodeEnvelope(ok({{"pages", json::Array{record}}, {"count", 2.5}}));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"({"count":2.5,"ok":true,"pages":[{"z":1,"a":[],"m":null}]})");

    // JSON has no form for NaN or infinity, so the whole envelope fails, even when the number lies
    // inside an array.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(encodeEnvelope(ok({{"x", json::Array{bad}}})).ok());
    }
}

// One message carries several tolerances together: keys in another letter case, blanks around the
// object, unknown members with nested values, and a null that leaves its field empty.
TEST(RequestReader, AcceptedMessages) {
    auto req = decodeRequest(
        R"( {"Operation":"sign_pdf_a1","PDF_BASE64":"QQ==","pdf_name":"a\u00e7\ud83d\ude00.pdf","page":-0,)"
        R"("placement":{"page":2,"x":0.5,"Y":1e-1,"extra":{"deep":[1,2,{}]}},"store":null,)"
        R"("thumbprint":"AB","pfx_base64":"","password":"s\u0000e","unknown":true} )");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->Operation, "sign_pdf_a1");
    EXPECT_EQ(req->PDFBase64, "QQ==");
    EXPECT_EQ(req->PDFName, "aç😀.pdf");
    EXPECT_EQ(req->Page, 0);
    ASSERT_TRUE(req->Placement);
    EXPECT_EQ(req->Placement->Page, 2);
    EXPECT_EQ(req->Placement->X, 0.5);
    EXPECT_EQ(req->Placement->Y, 0.1);
    EXPECT_EQ(req->Store, "");
    EXPECT_EQ(req->Thumbprint, "AB");
    // The length is given because a string built from the bare literal would end at the embedded
    // zero byte.
    EXPECT_EQ(req->Password, std::string("s\0e", 3));
}

TEST(RequestReader, LongTextIsViewedInTheMessageUnlessItNeedsDecoding) {
    // Plain text: a view into the message, no copy.
    const std::string plain = R"({"pdf_base64":"QUJD"})";
    auto viewed = decodeRequest(plain);
    ASSERT_TRUE(viewed);
    EXPECT_EQ(viewed->PDFBase64, "QUJD");
    // The text before the value, {"pdf_base64":" , is 15 characters long, so the view must start
    // at offset 15 of the message. Such a view is valid only as long as the message is.
    EXPECT_EQ(viewed->PDFBase64.data(), plain.data() + 15);
    EXPECT_FALSE(viewed->PDFBase64Copy);

    // Escapes and bytes outside ASCII are decoded into a copy, which moves
    // with the request; a later duplicate replaces an earlier one.
    const struct {
        std::string message;
        std::string text;
    } decoded[] = {
        {R"({"pdf_base64":"QU\/J\u0044"})", "QU/JD"},
        {"{\"pdf_base64\":\"QQ\xC3\xA7\xFF\"}", "QQ\xC3\xA7\xEF\xBF\xBD"},
        {R"({"pdf_base64":"QQ\n==","pdf_base64":"QUJD"})", "QUJD"},
        {R"({"pdf_base64":"QUJD","pdf_base64":"Q\"Q"})", "Q\"Q"},
        {R"({"pdf_base64":"QUJD","pdf_base64":null})", "QUJD"},
    };
    for (const auto& c : decoded) {
        std::optional<request> req = decodeRequest(c.message);
        ASSERT_TRUE(req) << c.message;
        // Texts this short usually lie inside the std::string object itself, so a move can change
        // their address. The view must still read correctly from the moved request, not from the
        // old one.
        const request moved = std::move(*req);
        EXPECT_EQ(moved.PDFBase64, c.text) << c.message;
    }
}

// A null does not clear what an earlier duplicate set. Repeated placement objects merge member by
// member: x stays 1 from the first, y goes from 2 to 3, w is added as 4, and the final null
// changes nothing.
TEST(RequestReader, DuplicatesNullsAndPlacementMerging) {
    auto req = decodeRequest(R"({"operation":"a","operation":"b","pdf_name":"x","pdf_name":null,)"
                             R"("placement":{"x":1,"y":2},"placement":{"y":3,"w":4},"placement":null})");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->Operation, "b");
    EXPECT_EQ(req->PDFName, "x");
    ASSERT_TRUE(req->Placement);
    EXPECT_EQ(req->Placement->X, 1);
    EXPECT_EQ(req->Placement->Y, 3);
    EXPECT_EQ(req->Placement->W, 4);

    req = decodeRequest(R"({"operation":"ping","placement":null})");
    ASSERT_TRUE(req);
    EXPECT_FALSE(req->Placement);

    // A bare null is accepted as a request with nothing set, although other values that are not
    // objects are refused.
    req = decodeRequest("null");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->Operation, "");

    // "signature_profile": absent and null alike leave it absent; an empty
    // text is a value (one no profile has).
    req = decodeRequest(R"({"operation":"sign_pdf_a1","signature_profile":null})");
    ASSERT_TRUE(req);
    EXPECT_FALSE(req->SignatureProfile);
    // The later duplicate wins even when it is empty, so the field holds an empty text and is not
    // absent.
    req = decodeRequest(R"({"signature_profile":"pades-b","signature_profile":""})");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->SignatureProfile, "");
    req = decodeRequest(R"({"signature_profile":"icp-ad-rb","signature_profile":null})");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->SignatureProfile, "icp-ad-rb");
    EXPECT_FALSE(decodeRequest(R"({"signature_profile":1})"));
}

TEST(RequestReader, TextsAreRepaired) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"operation":"\ud800x"})", "\xEF\xBF\xBDx"},
        {R"({"operation":"\udc00"})", "\xEF\xBF\xBD"},
        {R"({"operation":"\ud800\u0041"})", "\xEF\xBF\xBD" "A"},
        {"{\"operation\":\"a\xFF\xC3\"}", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"({"operation":"\/\"\\"})", "/\"\\"},
        {R"({"operation":"abcdefghij\\klmnopqrstu\"vwxyz"})", "abcdefghij\\klmnopqrstu\"vwxyz"},
    };
    for (const auto& [text, expected] : cases) {
        auto req = decodeRequest(text);
        ASSERT_TRUE(req) << text;
        EXPECT_EQ(req->Operation, expected) << text;
    }
}

TEST(RequestReader, KeyMatching) {
    // Exact first, then any letter case; the underscore is significant.
    auto req = decodeRequest(R"({"PdF_bAsE64":"x","pdfbase64":"y","\u017ftore":"s","thum\u212aprint":"no"})");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->PDFBase64, "x");
    EXPECT_EQ(req->Store, "s");
    EXPECT_EQ(req->Thumbprint, "");
}

TEST(RequestReader, RefusedMessages) {
    // A page must be written as a plain integer that fits 64 bits, so 1.0 and 1e2 are refused
    // although their values are whole. A wrong type, text after the object or a raw control byte
    // within a string refuses the whole message.
    const char* const bad[] = {
        "", "   ", "[]", "1", "\"x\"", "true", "{", "{}}", "{} {}", "{},",
        R"({"operation":1})", R"({"operation":true})", R"({"operation":["ping"]})",
        R"({"page":1.5})", R"({"page":1e2})", R"({"page":1.0})", R"({"page":"1"})", R"({"page":true})",
        R"({"page":9223372036854775808})", R"({"page":-9223372036854775809})",
        R"({"placement":1})", R"({"placement":"x"})", R"({"placement":{"page":0.5}})",
        R"({"placement":{"x":"1"}})", R"({"placement":{"x":1e400}})",
        R"({"page":01})", R"({"page":-})", R"({"page":1.})", R"({"x":.5})", R"({"x":+1})",
        "{\"operation\":\"a\nb\"}", "{\"operation\":\"abcdefghijk\x01lmnopq\"}", R"({"operation":"\x"})", R"({"operation":"\u12"})",
        R"({"a":[1,]})", R"({"a":{"b"}})", R"({"a":tru})", R"({'a':1})", R"({"a":1,})",
    };
    for (const char* text : bad) EXPECT_FALSE(decodeRequest(text)) << text;

    // The largest 64-bit integer is accepted, and one more is in the refused list above. Likewise
    // 1e-400 is too small for a double and passes, while 1e400 is too large and is refused.
    EXPECT_TRUE(decodeRequest(R"({"page":9223372036854775807,"x":[[[[]]]]})"));
    EXPECT_TRUE(decodeRequest(R"({"placement":{"x":1e-400,"h":-0.0}})"));
    // Nesting is limited even under a key the reader does not know; the four levels accepted above
    // are within the limit.
    EXPECT_FALSE(decodeRequest("{\"a\":" + std::string(20000, '[') + std::string(20000, ']') + "}"));
}

// Texts and what they decode to; nothing for a text that is refused.
const std::pair<std::string, std::optional<std::string>> kBase64Cases[] = {
    {"", std::string()},
    {"QQ==", std::string("A")},
    {"QUI=", std::string("AB")},
    {"QUJD", std::string("ABC")},
    {"QU\r\nJD\n", std::string("ABC")},
    {"Q\nQ=\r\n=", std::string("A")},
    {"QUJDRA==\r\n", std::string("ABCD")},
    {"QQ", std::nullopt},
    {"QQ=", std::nullopt},
    {"QUJ", std::nullopt},
    {"Q===", std::nullopt},
    {"QQ==QQ==", std::nullopt},
    {"QU JD", std::nullopt},
    {"QUJD\t", std::nullopt},
    {"QU-D", std::nullopt},
    {"QUJD=", std::nullopt},
};

TEST(Base64, DecodingRules) {
    // CR and LF may fall anywhere, even between two padding signs, but a space or a tab refuses
    // the text. Padding is required, must be exact and must come last.
    for (const auto& [text, expected] : kBase64Cases) EXPECT_EQ(base64Decode(text), expected) << text;

    std::string all;
    for (int i = 0; i < 256; i++) all += static_cast<char>(i);
    // The lengths run from 256 down to 250, so all three remainders by three occur, and with them
    // no padding, one sign and two signs.
    for (std::size_t n = 0; n < 7; n++) EXPECT_EQ(base64Decode(base64Encode(all.substr(n))), all.substr(n));
    EXPECT_EQ(base64Encode("ABCD"), "QUJDRA==");
}

// Decoded over the buffer the text lies in, at its start or further in and
// with other bytes after it, a text gives what the separate decoder gives.
TEST(Base64, InPlaceDecodingMatchesTheSeparateDecoder) {
    const std::string before = R"({"operation":"sign_pdf_a1","pdf_base64":")";
    const std::string after = R"(","password":"segredo"})";
    std::vector<std::string> texts;
    for (const auto& [text, expected] : kBase64Cases) texts.push_back(text);
    std::mt19937 rng(7);
    // A fixed seed gives the same texts on every run. Each encoded text is also tried with a line
    // break in its middle and with a character outside the alphabet at its end and at its start.
    for (std::size_t n : {1u, 2u, 3u, 5u, 6u, 7u, 100u, 4099u}) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        const std::string text = base64Encode(bytes);
        texts.push_back(text);
        texts.push_back(text.substr(0, text.size() / 2) + "\r\n" + text.substr(text.size() / 2));
        texts.push_back(text + "@");
        texts.push_back("@" + text);
    }
    for (const std::string& text : texts) {
        const std::optional<std::string> expected = base64Decode(text);
        for (const auto& [head, tail] : {std::pair{std::string(), std::string()}, std::pair{before, after}}) {
            std::string buffer = head + text + tail;
            const std::size_t capacity = buffer.capacity();
            const bool decoded = base64DecodeInPlace(buffer, head.size(), text.size());
            // After a refusal only the result is compared; this test expects nothing of the
            // buffer's contents.
            ASSERT_EQ(decoded, expected.has_value()) << text;
            if (!decoded) continue;
            // On success the buffer holds the decoded bytes alone: the text before and after is
            // gone, and the capacity is as it was.
            EXPECT_EQ(buffer, *expected) << text;
            EXPECT_EQ(buffer.capacity(), capacity) << text;
        }
    }
}

TEST(Base64, LineBreaksAnywhereSplitNoGroup) {
    std::mt19937 rng(1);
    for (int n = 0; n < 300; n++) {
        std::string bytes(static_cast<std::size_t>(n), '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        const std::string text = base64Encode(bytes);
        std::string broken;
        for (char c : text) {
            broken += c;
            // About one character in seven is followed by a break, so breaks also land inside
            // groups, between padding signs and after the last character.
            if (rng() % 7 == 0) broken += rng() % 2 ? "\r\n" : "\n";
        }
        ASSERT_EQ(base64Decode(broken), bytes) << broken;
    }
}

// Long runs of alphabet characters go through vector instructions where
// the processor has them: every text decodes as the plain path decodes it,
// wherever a character outside the alphabet, a line break or padding falls.
TEST(Base64, VectorDecodingMatchesThePlainPath) {
    std::mt19937 rng(11);
    std::vector<std::string> texts;
    for (std::size_t n : {0u, 30u, 33u, 48u, 60u, 99u, 200u, 1000u, 4099u}) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        const std::string text = base64Encode(bytes);
        texts.push_back(text);
        // Forty changes make ten of each kind. The check for an empty text keeps the remainder
        // below from dividing by zero.
        for (int k = 0; k < 40 && !text.empty(); k++) {
            std::string changed = text;
            const std::size_t at = rng() % changed.size();
            switch (k % 4) {
                case 0: changed[at] = static_cast<char>(rng()); break;  // any byte, in the alphabet or not
                // Setting the top bit gives a byte outside ASCII, which is never in the alphabet.
                case 1: changed[at] = static_cast<char>(0x80 | rng()); break;
                case 2: changed.insert(at, rng() % 2 ? "\r\n" : "\n"); break;
                case 3: changed[at] = '='; break;
            }
            texts.push_back(changed);
        }
    }
    for (const std::string& text : texts) {
        std::optional<std::string> results[2];
        std::string inPlace[2];
        bool inPlaceOk[2];
        for (const bool vector : {false, true}) {
            setBase64VectorDecodingForTesting(vector);
            results[vector] = base64Decode(text);
            // The braces put the text at offset 1 with a foreign byte right behind it, so decoding
            // must keep to the range it is given.
            inPlace[vector] = "{" + text + "}";
            inPlaceOk[vector] = base64DecodeInPlace(inPlace[vector], 1, text.size());
        }
        // Restored before the assertions, because a failed ASSERT leaves the test at once and
        // would otherwise leave the setting to the tests that follow.
        setBase64VectorDecodingForTesting(true);
        ASSERT_EQ(results[1], results[0]) << text;
        ASSERT_EQ(inPlaceOk[1], inPlaceOk[0]) << text;
        if (inPlaceOk[0]) {
            ASSERT_EQ(inPlace[1], inPlace[0]) << text;
        }
    }
}

TEST(DecodePDF, ChecksInOrder) {
    EXPECT_EQ(decodePDF("").error().text(), "Nenhum PDF foi enviado ao Host.");
    EXPECT_EQ(decodePDF("JVBER!==").error().text(), "O PDF chegou corrompido ao Host.");
    EXPECT_EQ(decodePDF("JVBERg").error().text(), "O PDF chegou corrompido ao Host.");
    EXPECT_EQ(*decodePDF("JVBE\r\nRg=="), "%PDF");

    // 0x4000000 bytes, 64 MiB, is the largest size accepted. With one byte more, the base64 text
    // has the same length, 89478488 characters, and differs in padding ("==" against "="), so the
    // text's length alone cannot tell the two apart.
    const std::string limit(0x4000000, '\0');
    EXPECT_EQ(decodePDF(base64Encode(limit))->size(), limit.size());
    EXPECT_EQ(decodePDF(base64Encode(limit + "x")).error().text(), "PDF grande demais para o Host.");
}

// A message whose "pdf_base64" sits among other members, the password after it.
std::string messageWith(const std::string& pdfJSON) {
    // The text goes in as it stands, without escaping, so the caller must pass valid JSON string
    // content.
    return R"({"operation":"pdf_info","pdf_base64":")" + pdfJSON + R"(","password":"segredo"})";
}

// Taken from the message, the PDF is checked as decodePDF checks it.
TEST(TakePDF, ChecksInOrderAsDecodePDF) {
    const std::string limit(0x4000000, 'L');
    const std::pair<std::string, std::string> cases[] = {
        {"", "Nenhum PDF foi enviado ao Host."},
        {"JVBER!==", "O PDF chegou corrompido ao Host."},
        {"JVBERg", "O PDF chegou corrompido ao Host."},
        {base64Encode(limit + "x"), "PDF grande demais para o Host."},
    };
    for (const auto& [text, error] : cases) {
        // The message must outlive the request, which views it and, as the next test shows, points
        // to it for decoding in place.
        std::string message = messageWith(text);
        std::optional<request> req = decodeRequest(message);
        ASSERT_TRUE(req);
        const Result<std::string> pdf = takePDF(*req);
        // The text is cut short here because the oversized case would put some 89 million
        // characters into the failure message.
        ASSERT_FALSE(pdf.ok()) << text.substr(0, 20);
        EXPECT_EQ(pdf.error().text(), error);
    }
    std::string message = messageWith(base64Encode(limit));
    std::optional<request> req = decodeRequest(message);
    const Result<std::string> pdf = takePDF(*req);
    ASSERT_TRUE(pdf.ok());
    // EXPECT_TRUE on the comparison keeps a failure from printing two 64 MiB strings, as EXPECT_EQ
    // would.
    EXPECT_TRUE(*pdf == limit);
}

// The PDF is decoded over the message itself and takes its buffer; behind
// the document, the buffer is zeros, the password's text gone.
TEST(TakePDF, DecodesOverTheMessageAndTakesIt) {
    const std::string bytes = "%PDF-1.7 \x01\xFF ... %%EOF";
    std::string message = messageWith(base64Encode(bytes));
    std::optional<request> req = decodeRequest(message);
    ASSERT_TRUE(req);
    // Given a mutable string, decodeRequest records its address, which is what lets takePDF decode
    // over it.
    EXPECT_EQ(req->PDFMessage, &message);
    // Address and capacity are noted before the call, since takePDF leaves the message empty.
    // Finding both again in the result shows that the buffer was handed over and not copied.
    const char* buffer = message.data();
    const std::size_t capacity = message.capacity();

    Result<std::string> pdf = takePDF(*req);
    ASSERT_TRUE(pdf.ok()) << pdf.error().text();
    EXPECT_EQ(*pdf, bytes);
    EXPECT_EQ(pdf->data(), buffer);
    EXPECT_EQ(pdf->capacity(), capacity);
    EXPECT_TRUE(message.empty());
    // The view is emptied too, since its bytes now belong to the returned document. The password
    // survives the zeroing, so the request does not read it from the message's buffer.
    EXPECT_TRUE(req->PDFBase64.empty());
    EXPECT_EQ(req->Password, "segredo");
    const std::string_view rest(pdf->data() + pdf->size(), capacity - pdf->size());
    EXPECT_EQ(rest.find_first_not_of('\0'), std::string_view::npos);
}

// Escaped JSON text is decoded into a copy first; the PDF is then decoded
// over that copy. A request that only views its text never writes to it.
TEST(TakePDF, FromTheCopyOrFromAViewedText) {
    // Each round adds six bytes and eight base64 characters, 24 and 32 in all. That is longer than
    // common libraries keep inside a std::string, so the copy's buffer can pass to the result with
    // its address unchanged.
    std::string bytes, escaped;
    for (int i = 0; i < 4; i++) {
        bytes += "\xFF\xFF\xFF\xFB\xEF\xBE";  // "////++++"
        escaped += "\\/\\/\\/\\/++++";
    }

    std::string message = messageWith(escaped);
    std::optional<request> req = decodeRequest(message);
    ASSERT_TRUE(req && req->PDFBase64Copy);
    // With the text in a copy, the request holds no pointer to the message.
    EXPECT_EQ(req->PDFMessage, nullptr);
    const char* copy = req->PDFBase64Copy->data();
    Result<std::string> pdf = takePDF(*req);
    ASSERT_TRUE(pdf.ok());
    EXPECT_EQ(*pdf, bytes);
    EXPECT_EQ(pdf->data(), copy);

    const std::string text = messageWith(base64Encode(bytes));
    // The explicit string_view asks for a request that may only read. takePDF must then put the
    // document in memory of its own, and the last check confirms that the message is unchanged.
    req = decodeRequest(std::string_view(text));
    ASSERT_TRUE(req);
    EXPECT_EQ(req->PDFMessage, nullptr);
    pdf = takePDF(*req);
    ASSERT_TRUE(pdf.ok());
    EXPECT_EQ(*pdf, bytes);
    EXPECT_EQ(text, messageWith(base64Encode(bytes)));
}

}  // namespace
}  // namespace tavrin
