/*
 * Checks how a PDF reader opens documents, reads their cross-reference data and fetches objects. A
 * test typically assembles a small PDF as text with PdfBuilder, opens it through mustOpen or
 * openError, and compares objects or failure texts with exact strings. Damage is made by editing
 * the finished bytes or by writing a section by hand, so byte offsets have to stay right wherever
 * the damage is not the point. The reader views the caller's bytes instead of owning them, which
 * is why Opened keeps the two together. Later tests cover indirect stream lengths, caching, object
 * streams and inflating those streams ahead of the page walk.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/text.h"
#include "pdf_builder.h"
#include "pdfcore/reader.h"

namespace tavrin::pdf {
namespace {

using pdftest::PdfBuilder;
using pdftest::XrefRow;

// Failures to open a file that does have a header begin with this text. A more specific cause,
// where there is one, follows in parentheses, so tests append " (...)" to it.
const std::string kDamaged =
    "a estrutura interna deste PDF está danificada; salve-o novamente (por exemplo, com Imprimir → Salvar como "
    "PDF) e tente outra vez";

// Comparing serialised text lets a test check a whole object in one line. Strings come back in
// hexadecimal whatever form they had in the file: "(new four)" is expected as <6E657720666F7572>.
std::string written(const Object& o) {
    std::string out;
    WriteObject(out, o);
    return out;
}

// A reader together with the bytes it reads, which must outlive it.
struct Opened {
    // Held through a pointer so that moving an Opened leaves the bytes at the same address; a
    // short std::string moved directly could carry its characters along and leave the reader's
    // views dangling. Declared before reader, so on destruction the reader goes first.
    std::unique_ptr<std::string> data;
    std::unique_ptr<Reader> reader;
    explicit operator bool() const { return reader != nullptr; }
    Reader* operator->() const { return reader.get(); }
    Reader& operator*() const { return *reader; }
};

// A failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller then gets an Opened without a reader and has to stop with ASSERT_TRUE before
// using it.
Opened mustOpen(std::string data) {
    Opened o{std::make_unique<std::string>(std::move(data)), nullptr};
    Result<std::unique_ptr<Reader>> r = Open(*o.data);
    EXPECT_TRUE(r) << r.error().text();
    if (r) o.reader = std::move(r).value();
    return o;
}

// The reader is gone when this returns, so data need only live for the call. Success yields the
// word "opened", which lets one string comparison cover both outcomes.
std::string openError(const std::string& data) {
    Result<std::unique_ptr<Reader>> r = Open(data);
    return r ? "opened" : r.error().text();
}

// The object numbered n written back, "null", or "error: <text>".
std::string objectText(Reader& r, std::int64_t n) {
    Result<Object> o = r.GetObject(n);
    return o ? written(*o) : "error: " + o.error().text();
}

// A base document: catalog 1, pages 2, one page 3.
PdfBuilder base() {
    // No cross-reference section is written here, so a test can add objects or a hand-made table
    // first. The result is not openable until one is appended.
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>");
    return b;
}

// /Info names object 9, which the table does not list: opening succeeds all the same, and the
// reference does not raise the next free number, which stays 4 after objects 1 to 3.
TEST(OpenTest, ReadsClassicTable) {
    PdfBuilder b = base();
    const std::size_t off = b.xref("/Root 1 0 R /Info 9 0 R");
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->LastXrefOffset, static_cast<std::int64_t>(off));
    EXPECT_FALSE(r->XrefIsStream);
    EXPECT_EQ(written(Object(r->Trailer)), "<< /Size 4 /Root 1 0 R /Info 9 0 R >>");
    EXPECT_EQ(r->Data, b.data);
    EXPECT_EQ(objectText(*r, 2), "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    EXPECT_EQ(r->NextObjNum(), 4);
    EXPECT_FALSE(r->IsEncrypted());
}

TEST(OpenTest, HeaderAndStartxrefFailures) {
    const std::string good = base().data;
    PdfBuilder b = base();
    b.xref("/Root 1 0 R");
    const std::string doc = b.data;
    // Cutting the document here keeps the valid table and trailer but drops the pointer to them,
    // so the cases built on this prefix fail because of the pointer alone.
    const std::size_t sx = doc.rfind("startxref");
    struct Case {
        const char* what;
        std::string data;
        std::string want;
    };
    // The two texts tell how far opening got. A header first met at byte 1024 counts as no PDF.
    // Three or five bytes of junk before it pass the header test, but the offsets in the file were
    // written for a header at byte 0 and no longer match.
    const Case cases[] = {
        {"empty", "", "o arquivo não é um PDF válido"},
        {"no header", "hello world", "o arquivo não é um PDF válido"},
        {"header too late", std::string(1024, ' ') + doc, "o arquivo não é um PDF válido"},
        {"byte-order mark", "\xEF\xBB\xBF" + doc, kDamaged},
        {"junk before header", "junk\n" + doc, kDamaged},
        {"no startxref", doc.substr(0, sx), kDamaged},
        {"startxref without number", doc.substr(0, sx) + "startxref\nabc\n%%EOF\n", kDamaged},
        {"startxref zero", doc.substr(0, sx) + "startxref\n0\n%%EOF\n", kDamaged},
        {"startxref negative", doc.substr(0, sx) + "startxref\n-5\n%%EOF\n", kDamaged},
        {"startxref past the end", doc.substr(0, sx) + "startxref\n999999\n%%EOF\n", kDamaged},
        // Offset 3 holds "F-1.7", no integer.
        {"startxref appended after the end", doc + "garbage startxref 3\n", kDamaged + " (inteiro esperado na posição 8)"},
        {"startxref into an object", doc.substr(0, sx) + "startxref\n" + std::to_string(doc.find("2 0 R")) + "\n%%EOF\n",
         kDamaged + " (palavra-chave obj esperada na posição " + std::to_string(doc.find("2 0 R") + 4) + ")"},
    };
    // The case with a second startxref after the end shows that the last one in the file counts.
    // The one aimed at "2 0 R" shows that anything other than a table is read as "number
    // generation obj": 2 and 0 pass, and R, four bytes on, is refused.
    for (const Case& c : cases) EXPECT_EQ(openError(c.data), c.want) << c.what;
}

TEST(OpenTest, TrailerFailures) {
    const auto withTrailer = [](const std::string& keys) {
        PdfBuilder b = base();
        b.xref(keys);
        return b.data;
    };
    // A trailer needs /Root, and it has to be a reference: a catalog written directly into the
    // trailer is refused as well.
    EXPECT_EQ(openError(withTrailer("")), kDamaged);
    EXPECT_EQ(openError(withTrailer("/Root << /Pages 2 0 R >>")), kDamaged);
    EXPECT_EQ(openError(withTrailer("/Root 1 0 R")), "opened");

    PdfBuilder b = base();
    const std::size_t off = b.data.size();
    b.data += "xref\n0 1\n0000000000 65535 f \n";
    const std::string head = b.data;
    // Each tail continues a table already begun in head, and startxref points at off, where "xref"
    // stands. The second and third tails therefore add a subsection "1 1" whose entry has to end
    // in exactly n or f; both "x" and "nn" are refused.
    const auto tail = [&](const std::string& rest) {
        return head + rest + "startxref\n" + std::to_string(off) + "\n%%EOF\n";
    };
    EXPECT_EQ(openError(tail("trailer [1 2]\n")), kDamaged + " (trailer inválido)");
    EXPECT_EQ(openError(tail("1 1\n0000000009 00000 x \ntrailer << /Root 1 0 R >>\n")),
              kDamaged + " (entrada de xref inválida)");
    EXPECT_EQ(openError(tail("1 1\n0000000009 00000 nn\ntrailer << /Root 1 0 R >>\n")),
              kDamaged + " (entrada de xref inválida)");
    // The subsection promises 10,000,001 entries and holds none. The expected text blames the
    // table rather than an entry, so the count itself is what gets refused.
    EXPECT_EQ(openError(head.substr(0, off) + "xref\n0 10000001\ntrailer << /Root 1 0 R >>\nstartxref\n" +
                        std::to_string(off) + "\n%%EOF\n"),
              kDamaged + " (tabela xref inválida)");
}

TEST(OpenTest, ToleratesLooseTableLayout) {
    // Entries separated by any white-space, not 20 bytes each; startxref
    // pointing at white-space before "xref".
    PdfBuilder b;
    const std::size_t o1 = b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const std::size_t o2 = b.obj(2, "<< /Type /Pages /Kids [] >>");
    const std::size_t off = b.data.size();
    // Offsets go in without leading zeros, a lone carriage return ends the "xref" line, a comment
    // stands before the trailer and no space separates "trailer" from its dictionary. The section
    // starts at off, which is white-space, not the keyword.
    b.data += "\n\r\n  xref\r0 3\r\n0 65535 f\n" + std::to_string(o1) + " 0 n " + std::to_string(o2) +
              " 0 n\n% comment\ntrailer<</Root 1 0 R/Size 3>>\nstartxref\n" + std::to_string(off) + "\n%%EOF";
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    EXPECT_EQ(objectText(*r, 2), "<< /Type /Pages /Kids [] >>");
}

TEST(OpenTest, FollowsPrevNewestFirst) {
    PdfBuilder b = base();
    b.obj(4, "(old four)");
    b.obj(5, "(old five)");
    b.obj(6, "(old six)");
    const std::size_t first = b.xref("/Root 1 0 R");
    b.obj(4, "(new four)");
    b.data += "";
    // Object 5 freed in the update; object 6 untouched.
    const std::size_t upd = b.data.size();
    // The search includes the value because an older "4 0 obj" stands earlier in the file and
    // would be found first.
    const std::size_t o4 = b.data.find("4 0 obj\n(new four)");
    char row[32];
    // Ten digits, a space, five digits, a space, the letter, a space and a newline make the usual
    // 20-byte entry, which fits the buffer with its terminator.
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", o4);
    b.data += "xref\n4 2\n" + std::string(row) + "0000000000 00001 f \ntrailer\n<< /Size 7 /Root 1 0 R /Prev " +
              std::to_string(first) + " >>\nstartxref\n" + std::to_string(upd) + "\n%%EOF\n";
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->LastXrefOffset, static_cast<std::int64_t>(upd));
    EXPECT_EQ(objectText(*r, 4), "<6E657720666F7572>");
    // The newer section has to win even when it only says "free". If free entries were skipped
    // while merging, the walk would take object 5 from the older table and bring back a deleted
    // object. Object 6 is absent from the update, so its entry does come from there.
    EXPECT_EQ(objectText(*r, 5), "null");
    EXPECT_EQ(written(r->Resolve(Ref{5, 0})), "null");
    EXPECT_EQ(objectText(*r, 6), "<6F6C6420736978>");
    // Only the newest trailer is kept.
    EXPECT_EQ(written(Object(r->Trailer)), "<< /Size 7 /Root 1 0 R /Prev " + std::to_string(first) + " >>");
}

TEST(OpenTest, PrevLoopsAndBadOlderSections) {
    PdfBuilder b = base();
    const std::size_t first = b.xref("/Root 1 0 R");
    const std::string doc = b.data;

    // Newest section pointing at itself.
    {
        const std::size_t off = doc.size();
        const std::string d = doc + "xref\n0 0\ntrailer << /Root 1 0 R /Prev " + std::to_string(off) +
                              " >>\nstartxref\n" + std::to_string(off) + "\n%%EOF\n";
        auto r = mustOpen(d);
        ASSERT_TRUE(r);
        EXPECT_EQ(objectText(*r, 1), "null");  // the older table is never reached
    }
    // Two sections pointing at each other: both are read once.
    {
        const std::size_t a = doc.size();
        // Section a has to name the offset of b, which is not known until a is complete. Six
        // placeholder characters are later replaced by six zero-padded digits, so the length, and
        // with it bOff, does not change.
        std::string d = doc + "xref\n0 0\ntrailer << /Root 1 0 R /Prev BBBBBB >>\n";
        const std::size_t bOff = d.size();
        d += "xref\n0 0\ntrailer << /Root 1 0 R /Prev " + std::to_string(a) + " >>\n";
        char pad[8];
        std::snprintf(pad, sizeof pad, "%06zu", bOff);
        d.replace(d.find("BBBBBB"), 6, pad);
        // The newest is b; it points at a, which points back at b.
        d += "startxref\n" + std::to_string(bOff) + "\n%%EOF\n";
        EXPECT_EQ(openError(d), "opened");
    }
    // A /Prev beyond the end, or into garbage, ends the walk; what was read
    // stays readable.
    for (const std::string& prev : {std::string("999999"), std::to_string(first + 3), std::string("-1"),
                                   std::string("(x)"), std::string("1 0 R")}) {
        // The values tried are an offset past the end, the "f" inside the older "xref" keyword, a
        // negative number, a string and a reference. For each of them the document still opens.
        const std::size_t off = doc.size();
        const std::size_t o4 = off;
        std::string d = doc + "4 0 obj\n(four)\nendobj\n";
        const std::size_t x = d.size();
        char row[32];
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", o4);
        d += "xref\n4 1\n" + std::string(row) + "trailer << /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" +
             std::to_string(x) + "\n%%EOF\n";
        auto r = mustOpen(d);
        ASSERT_TRUE(r) << prev;
        EXPECT_EQ(objectText(*r, 4), "<666F7572>") << prev;
        // Object 1 is listed in the older table alone. Null here proves that the walk stopped at
        // the bad /Prev, and also that opening does not need the catalog itself to be readable.
        EXPECT_EQ(objectText(*r, 1), "null") << prev;
    }
}

TEST(OpenTest, CrossReferenceStream) {
    PdfBuilder b = base();
    const std::size_t off = b.xrefStream(4, "/Root 1 0 R /ID [<01> <02>]");
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->XrefIsStream);
    EXPECT_EQ(r->LastXrefOffset, static_cast<std::int64_t>(off));
    // With a cross-reference stream the stream's own dictionary serves as the trailer, so its
    // /Type is visible there. The stream is object 4 and takes a number itself, hence 5 as the
    // next one.
    EXPECT_TRUE(r->Trailer->Get("Type").isName("XRef"));
    EXPECT_EQ(written(r->Trailer->Get("ID")), "[<01> <02>]");
    EXPECT_EQ(objectText(*r, 3), "<< /Type /Page /Parent 2 0 R >>");
    EXPECT_EQ(r->NextObjNum(), 5);
}

// A document whose only section is a cross-reference stream with the given
// dictionary keys and raw data, object 1 being the catalog.
std::string xrefStreamDoc(const std::string& keys, const std::string& data) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [] >>");
    const std::size_t off = b.data.size();
    // The stream is object 3 and starts at off, after the two objects, so its keys and data cannot
    // shift the offsets of objects 1 and 2. /Length is the exact byte count, whatever bytes data
    // holds.
    b.data += "3 0 obj\n<< " + keys + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
              "\nendstream\nendobj\nstartxref\n" + std::to_string(off) + "\n%%EOF\n";
    return b.data;
}

TEST(OpenTest, CrossReferenceStreamFields) {
    // /W [1 2 1] without /Index covers 0 to /Size - 1.
    std::string rows;
    // One row for /W [1 2 1]: a type byte, a two-byte field with the high byte first, and a last
    // byte. An offset of 300 (0x012C) is stored as 01 2C. For type 1 the fields are the offset and
    // the generation.
    const auto row = [&](int type, int f2, int f3) {
        rows += static_cast<char>(type);
        rows += static_cast<char>(f2 >> 8);
        rows += static_cast<char>(f2 & 0xFF);
        rows += static_cast<char>(f3);
    };
    // Built just to learn where objects 1 and 2 land. The 12 zero bytes stand in for three rows of
    // four; the real rows can then hold the offsets found here.
    const std::string probe = xrefStreamDoc("/Type /XRef /Size 3 /W [1 2 1] /Root 1 0 R", std::string(12, '\0'));
    const int o1 = static_cast<int>(probe.find("1 0 obj"));
    const int o2 = static_cast<int>(probe.find("2 0 obj"));
    row(0, 0, 255);
    row(1, o1, 0);
    row(1, o2, 0);
    auto r = mustOpen(xrefStreamDoc("/Type /XRef /Size 3 /W [1 2 1] /Root 1 0 R", rows));
    ASSERT_TRUE(r);
    EXPECT_EQ(objectText(*r, 2), "<< /Type /Pages /Kids [] >>");

    // /W [0 2 1]: every entry is of type 1.
    std::string noType = rows.substr(4);
    std::string noTypeRows;
    // Copies each four-byte row without its type byte. The row of object 0 was already cut off,
    // since it is of type 0 and could not be expressed once the type field has width 0; /Index [1
    // 2] then starts at object 1 and covers two objects.
    for (std::size_t i = 0; i < noType.size(); i += 4) noTypeRows += noType.substr(i + 1, 3);
    r = mustOpen(xrefStreamDoc("/Type /XRef /Size 3 /Index [1 2] /W [0 2 1] /Root 1 0 R", noTypeRows));
    ASSERT_TRUE(r);
    EXPECT_EQ(objectText(*r, 1), "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(r->GenOf(1), 0);

    // /Index pairs, an odd last element ignored, data running out early,
    // unknown types skipped without raising the highest number.
    std::string more = rows;
    // The length is passed because the bytes include zeros, at which a plain literal would end.
    more += std::string("\x07\x00\x00\x00", 4);  // object 40: type 7, skipped
    r = mustOpen(xrefStreamDoc("/Type /XRef /Size 2 /Index [0 3 40 1 99] /W [1 2 1] /Root 1 0 R", more));
    ASSERT_TRUE(r);
    // The next number is one above the highest object taken into the table, here 2. Neither the
    // skipped object 40 nor the unpaired 99 counts, and /Size 2 is too small to matter.
    EXPECT_EQ(r->NextObjNum(), 3);
    EXPECT_EQ(objectText(*r, 2), "<< /Type /Pages /Kids [] >>");
    // The second pair promises 1000 rows from object 50, but the data end inside the first of
    // them. That shortage is no error: the complete rows before it are kept.
    r = mustOpen(xrefStreamDoc("/Type /XRef /Size 2 /Index [0 3 50 1000] /W [1 2 1] /Root 1 0 R", rows + "\x01\x00"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->NextObjNum(), 3);  // the partial row of object 50 is dropped

    // Widths as Reals are truncated.
    r = mustOpen(xrefStreamDoc("/Type /XRef /Size 3 /W [1.0 2.9 1] /Root 1 0 R", rows));
    // 2.9 has to become 2, which gives the four-byte rows the data were built with; rounding it to
    // 3 would read them in steps of five.
    ASSERT_TRUE(r);
}

// A token or name of megabytes is quoted by its start only: the failure
// text stays short enough for an answer and a log line.
TEST(OpenTest, HugeJunkGivesAShortFailureText) {
    PdfBuilder b = base();
    const std::size_t off = b.data.size();
    b.data += "xref\n0 1\n0000000000 65535 f \ntrailer << /Root 1 0 R /X " + std::string(10 << 20, '\x01') +
              " >>\nstartxref\n" + std::to_string(off) + "\n%%EOF\n";
    const std::string token = openError(b.data);
    // Searching backwards from position 0 can match at the very start or not at all, so this is a
    // "starts with" test. The message on failure is cut to 300 characters, so that a broken limit
    // does not put megabytes into the test log.
    EXPECT_EQ(token.rfind(kDamaged + " (token inesperado \"\\x01\\x01", 0), 0u) << token.substr(0, 300);
    EXPECT_LT(token.size(), 1024u);

    const std::string filter =
        openError(xrefStreamDoc("/Type /XRef /Size 3 /W [1 2 1] /Filter /" + std::string(1 << 20, 'L') + " /Root 1 0 R",
                                std::string(8, '\0')));
    EXPECT_EQ(filter.rfind(kDamaged + " (filtro de stream não suportado: LLL", 0), 0u) << filter.substr(0, 300);
    EXPECT_LT(filter.size(), 1024u);
}

TEST(OpenTest, CrossReferenceStreamFailures) {
    // Two rows of four bytes, enough for /Size 2 with /W [1 2 1], so in these cases the dictionary
    // is what is at fault, not the amount of data.
    const std::string rows(8, '\0');
    struct Case {
        const char* what;
        std::string keys;
        std::string want;
    };
    // A /W given by reference is treated as missing: finding object 5 would take the very table
    // that is being read. Widths from 0 to 8 bytes are the accepted range, as eight bytes fill a
    // 64-bit number, and at least one of them has to be non-zero.
    const Case cases[] = {
        {"no type", "/Size 2 /W [1 2 1] /Root 1 0 R", "objeto não é um xref stream"},
        {"other type", "/Type /ObjStm /Size 2 /W [1 2 1] /Root 1 0 R", "objeto não é um xref stream"},
        {"no W", "/Type /XRef /Size 2 /Root 1 0 R", "xref stream sem /W"},
        {"W of two", "/Type /XRef /Size 2 /W [1 2] /Root 1 0 R", "xref stream sem /W"},
        {"W by reference", "/Type /XRef /Size 2 /W 5 0 R /Root 1 0 R", "xref stream sem /W"},
        {"W above 8", "/Type /XRef /Size 2 /W [1 9 1] /Root 1 0 R", "xref stream com /W inválido"},
        {"W negative", "/Type /XRef /Size 2 /W [1 -1 1] /Root 1 0 R", "xref stream com /W inválido"},
        {"W all zero", "/Type /XRef /Size 2 /W [0 0 0] /Root 1 0 R", "xref stream com /W inválido"},
        {"W names", "/Type /XRef /Size 2 /W [/a /b /c] /Root 1 0 R", "xref stream com /W inválido"},
        {"bad filter", "/Type /XRef /Size 2 /W [1 2 1] /Filter /LZWDecode /Root 1 0 R",
         "filtro de stream não suportado: LZWDecode"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(openError(xrefStreamDoc(c.keys, rows)), kDamaged + " (" + c.want + ")") << c.what;
    }
    // Not a stream at all.
    PdfBuilder b = base();
    // The offset leads to a well-formed object header, so reading gets past "obj" and fails later,
    // because a dictionary without stream data follows.
    const std::size_t off = b.obj(4, "<< /Type /XRef >>");
    b.data += "startxref\n" + std::to_string(off) + "\n%%EOF\n";
    EXPECT_EQ(openError(b.data), kDamaged + " (xref stream esperado)");
}

TEST(OpenTest, PredictedCrossReferenceStream) {
    // Rows of 1 + 2 + 1 bytes stored with the PNG Up predictor, as writers do.
    PdfBuilder b;
    const int o1 = static_cast<int>(b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>"));
    const int o2 = static_cast<int>(b.obj(2, "<< /Type /Pages /Kids [] >>"));
    const int rows[3][4] = {{0, 0, 0, 255}, {1, o1 >> 8, o1 & 0xFF, 0}, {1, o2 >> 8, o2 & 0xFF, 0}};
    std::string predicted;
    int prev[4] = {0, 0, 0, 0};
    for (const auto& row : rows) {
        predicted += '\x02';
        // Up stores the difference from the byte above, modulo 256, with zeros above the first
        // row. In the last column 255 is followed by 0: the stored byte is (0 - 255) & 0xFF = 1,
        // and decoding gives 255 + 1 = 0 again. The 0x02 before each row names the predictor and
        // is not counted in /Columns 4.
        for (int i = 0; i < 4; i++) predicted += static_cast<char>((row[i] - prev[i]) & 0xFF);
        std::copy(row, row + 4, prev);
    }
    const std::string z = pdftest::zlibCompress(predicted);
    const std::size_t off = b.data.size();
    b.data += "3 0 obj\n<< /Type /XRef /Size 3 /W [1 2 1] /Root 1 0 R /Filter /FlateDecode /DecodeParms << "
              "/Predictor 12 /Columns 4 >> /Length " +
              std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream\nendobj\nstartxref\n" +
              std::to_string(off) + "\n%%EOF\n";
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    EXPECT_EQ(objectText(*r, 2), "<< /Type /Pages /Kids [] >>");
}

TEST(OpenTest, HybridFile) {
    // Object 4 lives in object stream 5, which only the /XRefStm stream
    // lists; object 6 is in the stream too but the table marks it free.
    PdfBuilder b = base();
    b.obj(5, pdftest::objectStream({{4, "(in stream)"}, {6, "(hidden)"}}));
    const std::size_t stm = b.xrefStream(7, "", {{4, 2, 5, 0}, {6, 2, 5, 1}});
    // Drops the stream's own startxref, so that the one written after the table is the pointer
    // used and the stream can be reached through /XRefStm alone.
    b.data.resize(b.data.rfind("startxref"));
    const std::size_t tableOff = b.data.size();
    b.data += "xref\n0 1\n0000000000 65535 f \n6 1\n0000000000 00001 f \ntrailer\n<< /Size 8 /Root 1 0 R /XRefStm " +
              std::to_string(stm) + " >>\nstartxref\n" + std::to_string(tableOff) + "\n%%EOF\n";
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->XrefIsStream);
    // The table is consulted before the stream it names. Object 4 is missing from the table, so
    // the stream supplies it; object 6 is already marked free there, and the stream's entry must
    // not override that.
    EXPECT_EQ(objectText(*r, 4), "<696E2073747265616D>");
    EXPECT_EQ(objectText(*r, 6), "null");
    EXPECT_EQ(objectText(*r, 3), "<< /Type /Page /Parent 2 0 R >>");
    EXPECT_EQ(r->GenOf(4), 0);

    // A damaged /XRefStm target is ignored.
    std::string broken = b.data;
    // The 9 skips "/XRefStm " with its space. One byte further on, the target begins after the
    // object number, so no valid object header can be read there. Opening still succeeds with what
    // the table gives, and object 4, listed nowhere else, becomes null.
    broken.replace(broken.find("/XRefStm ") + 9, std::to_string(stm).size(), std::to_string(stm + 1));
    r = mustOpen(broken);
    ASSERT_TRUE(r);
    EXPECT_EQ(objectText(*r, 4), "null");
}

TEST(ReaderTest, NextObjNumAndGenOf) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog >>");
    b.obj(12, "(x)", 3);
    b.xref("/Root 1 0 R");
    std::string d = b.data;
    // The replacement has the same length, so no offset moves. /Size 10 is below the highest
    // object number, and the result is the larger of /Size and highest number plus one: 13 here,
    // and 20 once /Size says 20.
    d.replace(d.find("/Size 13"), 8, "/Size 10");
    auto r = mustOpen(d);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->NextObjNum(), 13);
    EXPECT_EQ(r->GenOf(12), 3);
    EXPECT_EQ(r->GenOf(2), 0);   // free
    EXPECT_EQ(r->GenOf(99), 0);  // absent
    d.replace(d.find("/Size 10"), 8, "/Size 20");
    r = mustOpen(d);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->NextObjNum(), 20);

    // Numbers at the end of the int64 range leave room to number an update.
    PdfBuilder huge = base();
    const std::size_t off = huge.data.size();
    huge.data += "xref\n0 1\n0000000000 65535 f \n9223372036854775807 1\n0000000009 00000 n \ntrailer << /Root 1 0 R "
                 "/Size 9223372036854775807 >>\nstartxref\n" +
                 std::to_string(off) + "\n%%EOF\n";
    r = mustOpen(huge.data);
    ASSERT_TRUE(r);
    // Adding one to the highest number, the largest int64, would overflow. The result is capped
    // 1024 below the limit instead, so a writer can still count upwards from it.
    EXPECT_EQ(r->NextObjNum(), std::numeric_limits<std::int64_t>::max() - 1024);
}

TEST(ReaderTest, EncryptedDocumentsOpen) {
    PdfBuilder b = base();
    b.xref("/Root 1 0 R /Encrypt null");
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    // The presence of /Encrypt in the trailer decides, not its value: even null counts as
    // encrypted. Opening such a document is not refused.
    EXPECT_TRUE(r->IsEncrypted());
}

TEST(ReaderTest, GetObjectFailures) {
    PdfBuilder b = base();
    b.obj(4, "(four)");
    b.obj(5, "<< /A ) >>");
    b.xref("/Root 1 0 R");
    std::string d = b.data;
    // Entry 4 points at object 3, entry 3 at offset 0, and 2 past the end.
    const std::size_t table = d.find("xref\n0 1\n");
    ASSERT_NE(table, std::string::npos);
    // Object 0 has a subsection of its own, and "1 5" begins the one for objects 1 to 5. The 4
    // skips that line, so rowsStart is the first digit of object 1's entry.
    std::size_t rowsStart = d.find("1 5\n", table) + 4;
    // Overwrites the ten offset digits and leaves generation and type alone. Entries are 20 bytes
    // long, so the one for object 3 starts at rowsStart + 40; offsets given with ten digits keep
    // the file's layout intact.
    const auto setRow = [&](int n, const std::string& off) { d.replace(rowsStart + 20 * (n - 1), 10, off); };
    char three[16];
    std::snprintf(three, sizeof three, "%010zu", b.data.find("3 0 obj"));
    setRow(4, three);
    setRow(3, "0000000000");
    setRow(2, "0099999999");
    auto r = mustOpen(d);
    ASSERT_TRUE(r);
    // The offset is valid but leads to "3 0 obj". The number in the header is compared with the
    // one asked for, so a wrong table entry cannot pass off another object as number 4.
    EXPECT_EQ(objectText(*r, 4), "error: objeto 4 não está onde a tabela xref indica");
    EXPECT_EQ(objectText(*r, 3), "error: objeto 3 com posição inválida");
    EXPECT_EQ(objectText(*r, 2), "error: objeto 2 com posição inválida");
    EXPECT_EQ(objectText(*r, 5), "error: objeto 5 ilegível: caractere inesperado ')' na posição " +
                                     std::to_string(b.data.find("<< /A )") + 6));
    EXPECT_EQ(objectText(*r, 0), "null");   // free
    EXPECT_EQ(objectText(*r, 77), "null");  // absent
    // GetObject tells a damaged object from an absent one, while Resolve gives null for both. Code
    // that has to report damage therefore needs GetObject.
    EXPECT_TRUE(r->Resolve(Ref{3, 0}).isNull());
    EXPECT_TRUE(r->Resolve(Ref{77, 0}).isNull());
    // Failures are not cached: the same error again.
    EXPECT_EQ(objectText(*r, 4), "error: objeto 4 não está onde a tabela xref indica");
}

TEST(ReaderTest, CachesObjects) {
    PdfBuilder b = base();
    b.xref("/Root 1 0 R");
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    const DictPtr first = r->GetObject(1)->dict();
    const DictPtr second = r->GetObject(1)->dict();
    ASSERT_TRUE(first);
    // Equal addresses mean that callers share one dictionary, whichever of the two methods they
    // used. A change made through one pointer would be seen through the others.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(r->ResolveDict(Ref{1, 0}).get(), first.get());
}

TEST(ReaderTest, ResolveFollowsAtMost31References) {
    // Objects 10..50: object k holds a reference to k + 1; object 51 holds 7.
    PdfBuilder b = base();
    for (int k = 10; k <= 50; k++) b.obj(k, std::to_string(k + 1) + " 0 R");
    b.obj(51, "7");
    b.obj(60, "60 0 R");
    b.xref("/Root 1 0 R");
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    // From a Ref to object k there are 51 - k + 1 references before the value.
    EXPECT_EQ(written(r->Resolve(Ref{21, 0})), "7");  // 31 references
    // The Ref passed in counts as the first step, so starting at object 20 takes 51 - 20 + 1 = 32
    // steps, one too many. The limit also bounds reference loops such as object 60, and the result
    // in both cases is null, not an error.
    EXPECT_TRUE(r->Resolve(Ref{20, 0}).isNull());     // 32 references
    EXPECT_TRUE(r->Resolve(Ref{60, 0}).isNull());     // itself
    EXPECT_EQ(written(r->Resolve(Object(5))), "5");
    // Object 51 resolves well, but to a number. The typed variants return an empty pointer for a
    // value of another kind, so callers have to test the result.
    EXPECT_FALSE(r->ResolveDict(Ref{51, 0}));
    EXPECT_FALSE(r->ResolveArray(Ref{51, 0}));
}

TEST(ReaderTest, IndirectLengths) {
    PdfBuilder b = base();
    // The data contain the word "endstream" themselves: 3 + 9 + 3 = 15 bytes. Only by resolving
    // object 5 can the reader return them whole; a search for the keyword would stop after "abc".
    b.obj(4, "<< /Length 5 0 R >>\nstream\nabcendstreamxyz\nendstream");
    b.obj(5, "15");
    b.obj(6, "<< /Length 6 0 R >>\nstream\nself\nendstream");
    b.obj(7, "<< /Length 8 0 R >>\nstream\nmissing\nendstream");
    b.obj(9, "<< /Length 10 0 R >>\nstream\nreal\nendstream");
    b.obj(10, "4.7");
    b.xref("/Root 1 0 R");
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    const auto raw = [&](int n) {
        Result<Object> o = r->GetObject(n);
        if (!o) return "error: " + o.error().text();
        return o->stream() ? std::string(o->stream()->Raw) : std::string("not a stream");
    };
    EXPECT_EQ(raw(4), "abcendstreamxyz");
    // Object 6 gives itself as its length and object 7 names an absent object. With no usable
    // number the data end at the "endstream" keyword, without the line break before it.
    EXPECT_EQ(raw(6), "self");
    EXPECT_EQ(raw(7), "missing");
    EXPECT_EQ(raw(9), "real");
}

TEST(ReaderTest, LongChainsOfLengthsDoNotExhaustTheStack) {
    // Each stream's /Length names the next stream: resolving one needs the
    // next, and so on for thousands of levels.
    PdfBuilder b = base();
    const int n = 5000;
    for (int k = 10; k < 10 + n; k++) {
        b.obj(k, "<< /Length " + std::to_string(k + 1) + " 0 R >>\nstream\nabc\nendstream");
    }
    b.xref("/Root 1 0 R");
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    // The chain runs from object 10 to 5009, whose /Length names the absent object 5010. No link
    // yields a number, so the data end at "endstream". Reading one object is enough to set off the
    // whole chain; one nested call per level could use up the stack.
    Result<Object> o = r->GetObject(10);
    ASSERT_TRUE(o) << o.error().text();
    ASSERT_TRUE(o->stream());
    EXPECT_EQ(o->stream()->Raw, "abc");
}

TEST(ObjectStreamTest, ReadsObjectsInside) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(5, pdftest::objectStream({{2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}, {4, "[1 2]"}}));
    // In a row of type 2 the third value is the object stream's number and the fourth the index
    // inside it. Object 7 asks for index 3 in a stream that holds three objects, indexes 0 to 2;
    // objects 8 and 9 name containers that are not object streams.
    b.xrefStream(6, "/Root 1 0 R", {{2, 2, 5, 0}, {3, 2, 5, 1}, {4, 2, 5, 2}, {7, 2, 5, 3}, {8, 2, 6, 0}, {9, 2, 1, 0}});
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    EXPECT_EQ(objectText(*r, 4), "[1 2]");
    EXPECT_EQ(objectText(*r, 2), "<< /Type /Pages /Kids [3 0 R] >>");
    EXPECT_EQ(objectText(*r, 7), "error: objeto 7 ausente do object stream 5");
    // Object 6 is the cross-reference stream: a stream, but with no object
    // header; object 1 is no stream at all.
    EXPECT_EQ(objectText(*r, 8), "error: objeto 8 ausente do object stream 6");
    EXPECT_EQ(objectText(*r, 9), "error: object stream 1 inválido");
    auto os = r->loadObjStream(5);
    ASSERT_TRUE(os);
    EXPECT_EQ((*os)->nums, (std::vector<std::int64_t>{2, 3, 4}));
    // Decoded once.
    EXPECT_EQ(r->loadObjStream(5)->get(), os->get());
}

TEST(ObjectStreamTest, UnfilteredStreamsAreViewedNotCopied) {
    // Object streams without /Length whose data all run to one shared
    // "endstream": each one spans the rest of the file, and a copy of each
    // would multiply the file by the number of streams.
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    std::vector<XrefRow> rows;
    const int n = 200;
    for (int k = 0; k < n; k++) {
        const int num = 1000 + k;
        kids += std::to_string(num) + " 0 R ";
        const std::string header = std::to_string(num) + " 0 ";
        // Neither /Length nor "endstream" is written, so the data run on through the following
        // objects to the single keyword appended after the loop. /First is the header's length:
        // "1000 0 " gives 7, where the page dictionary begins.
        b.obj(100 + k, "<< /Type /ObjStm /N 1 /First " + std::to_string(header.size()) + " >>\nstream\n" + header +
                           "<< /Type /Page >>\n");
        rows.push_back({num, 2, 100 + k, 0});
    }
    b.data += "endstream\nendobj\n";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] >>");
    b.xrefStream(9000, "/Root 1 0 R", rows);
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    auto pages = r->Pages();
    ASSERT_TRUE(pages) << pages.error().text();
    EXPECT_EQ(pages->size(), static_cast<std::size_t>(n));
    for (int k = 0; k < n; k++) {
        auto os = r->loadObjStream(100 + k);
        ASSERT_TRUE(os);
        const std::string_view data = (*os)->data;
        // The view has to lie wholly within the document's own bytes. A buffer made by copying
        // would have an address outside that range.
        EXPECT_TRUE(data.data() >= r->Data.data() && data.data() + data.size() <= r->Data.data() + r->Data.size())
            << "object stream " << 100 + k << " copied";
    }
}

TEST(ObjectStreamTest, FailedStreamIsReadOnce) {
    // One object stream that decodes to 1 MiB and then fails (its /First
    // lies past its data), named by 400 objects; a good stream after it. Each
    // new attempt would decode the megabyte again, until the document's
    // decoding budget (256 MiB) ran out and the good stream failed too.
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const std::string zeros = pdftest::zlibCompress(std::string(1 << 20, '0'));
    b.obj(5, "<< /Type /ObjStm /N 1 /First " + std::to_string((1 << 20) + 1) + " /Length " +
                 std::to_string(zeros.size()) + " /Filter /FlateDecode >>\nstream\n" + zeros + "\nendstream");
    b.obj(6, pdftest::objectStream({{2, "<< /Type /Pages /Kids [] >>"}}));
    std::vector<XrefRow> rows = {{2, 2, 6, 0}};
    for (int k = 0; k < 400; k++) rows.push_back({100 + k, 2, 5, 0});
    b.xrefStream(7, "/Root 1 0 R", rows);
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    // Decoding on each request would need 400 MiB, well over the budget, and would leave nothing
    // for stream 6, read last. The failed stream therefore has to be remembered along with its
    // error, unlike the failure of a single object, which is worked out again on each call.
    for (int k = 0; k < 400; k++) EXPECT_EQ(objectText(*r, 100 + k), "error: object stream 5 inválido");
    EXPECT_EQ(objectText(*r, 2), "<< /Type /Pages /Kids [] >>");
}

TEST(ObjectStreamTest, Failures) {
    const auto doc = [](const std::string& stream, const std::vector<XrefRow>& rows) {
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(5, stream);
        b.obj(8, "(plain)");
        b.xrefStream(6, "/Root 1 0 R", rows);
        return b.data;
    };
    struct Case {
        const char* what;
        std::string stream;
        std::vector<XrefRow> rows;
        std::string want;
    };
    // The header is 8 bytes long and lists object 2 at offset 0 and object 3 at offset 3, counted
    // from /First, so object 3 is "(b)". /N claims three objects, but two pairs are there: index 1
    // still works and index 2 is reported as absent.
    const std::string header2 = "<< /Type /ObjStm /N 3 /First 8 /Length 16 >>\nstream\n2 0 3 3 (a)(b)\nendstream";
    const Case cases[] = {
        {"short header", header2, {{3, 2, 5, 1}}, "<62>"},
        {"index beyond the header", header2, {{3, 2, 5, 2}}, "error: objeto 3 ausente do object stream 5"},
        {"negative index", header2, {{3, 2, 5, -1}}, "error: objeto 3 ausente do object stream 5"},
        {"stream inside a stream", header2, {{5, 2, 9, 0}, {3, 2, 5, 0}}, "error: object stream 5 inválido"},
        {"not a stream", "(x)", {{3, 2, 8, 0}}, "error: object stream 8 inválido"},
        {"absent", header2, {{3, 2, 40, 0}}, "error: object stream 40 inválido"},
        {"First beyond the data", "<< /N 1 /First 99 >>\nstream\n3 0 (a)\nendstream", {{3, 2, 5, 0}},
         "error: object stream 5 inválido"},
        {"First negative", "<< /N 1 /First -1 >>\nstream\n3 0 (a)\nendstream", {{3, 2, 5, 0}},
         "error: object stream 5 inválido"},
        {"N too large", "<< /N 1000001 /First 4 >>\nstream\n3 0 (a)\nendstream", {{3, 2, 5, 0}},
         "error: object stream 5 inválido"},
        {"N negative", "<< /N -1 /First 4 >>\nstream\n3 0 (a)\nendstream", {{3, 2, 5, 0}},
         "error: object stream 5 inválido"},
        {"First at the end", "<< /N 1 /First 4 >>\nstream\n3 0 \nendstream", {{3, 2, 5, 0}},
         "error: objeto 3 ilegível: fim inesperado dos dados do PDF"},
        {"bad data", "<< /N 1 /First 4 /Filter /FlateDecode >>\nstream\nzzzz\nendstream", {{3, 2, 5, 0}},
         "error: stream compactado inválido: incorrect header check"},
        {"bad value", "<< /N 1 /First 4 >>\nstream\n3 0 )\nendstream", {{3, 2, 5, 0}},
         "error: objeto 3 ilegível: caractere inesperado ')' na posição 4"},
    };
    // Object 3 is asked for in each case, so the rows decide which container is tried. Several
    // streams have no /Type and still get as far as reading the value, so it is not required. A
    // /First equal to the data size is accepted too, and the error comes from the missing value.
    // Positions count within the stream's data: in "3 0 )" the bracket is at 4.
    for (const Case& c : cases) {
        auto r = mustOpen(doc(c.stream, c.rows));
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(objectText(*r, 3), c.want) << c.what;
    }
}

TEST(ObjectStreamTest, StreamWhoseLengthLivesInsideItself) {
    // The object stream's /Length is an object stored in that very stream:
    // the length cannot be known first, so the data ends at "endstream".
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const std::string inner = pdftest::objectStream({{2, "<< /Type /Pages /Kids [] >>"}, {3, "99"}}, true);
    std::string stream = inner;
    // Replaces the number after "/Length " (8 characters) up to the first " >>". This relies on
    // /Length being the last key of the dictionary; a key after it would be lost.
    stream.replace(stream.find("/Length ") + 8, stream.find(" >>") - stream.find("/Length ") - 8, "3 0 R");
    b.obj(5, stream);
    b.xrefStream(6, "/Root 1 0 R", {{2, 2, 5, 0}, {3, 2, 5, 1}});
    auto r = mustOpen(b.data);
    ASSERT_TRUE(r);
    EXPECT_EQ(objectText(*r, 2), "<< /Type /Pages /Kids [] >>");
    EXPECT_EQ(objectText(*r, 3), "99");
}

// An object stream of objs with padding bytes of spaces before or after
// them, Flate-compressed a megabyte at a time: small in the file, large once
// inflated.
std::string paddedObjectStream(const std::vector<std::pair<int, std::string>>& objs, std::size_t padding,
                               bool objectsFirst) {
    std::string header, values;
    for (const auto& [num, text] : objs) {
        // Offsets count from /First, the end of the header. With the values in front they start at
        // 0; otherwise the padding comes first and is added to each of them. Where the values
        // stand decides whether a stream cut short while inflating still yields its objects.
        header += std::to_string(num) + " " + std::to_string((objectsFirst ? 0 : padding) + values.size()) + " ";
        values += text + "\n";
    }
    const std::string out = objectsFirst ? pdftest::zlibCompressPadded(header + values, padding, "")
                                         : pdftest::zlibCompressPadded(header, padding, values);
    return "<< /Type /ObjStm /N " + std::to_string(objs.size()) + " /First " + std::to_string(header.size()) +
           " /Length " + std::to_string(out.size()) + " /Filter /FlateDecode >>\nstream\n" + out + "\nendstream";
}

// What the page walk finds, and each object written back, with or without
// the object streams inflated ahead on two threads.
std::string walked(const std::string& data, bool prefetch) {
    Result<std::unique_ptr<Reader>> r = Open(data);
    if (!r) return "error: " + r.error().text();
    // Has to come before the page walk, which would otherwise load the object streams itself and
    // leave nothing to inflate ahead.
    if (prefetch) (*r)->PrefetchObjStreams();
    Result<std::vector<Page>> pages = (*r)->Pages();
    std::string out = pages ? std::to_string(pages->size()) + " pages:" : "error: " + pages.error().text();
    if (pages) {
        // The upper right x of the page box serves as a label: page 3 has a box 300 wide and
        // prints as "3@300", which shows both the order and that each page got its own data.
        for (const Page& p : *pages) out += strprintf(" %lld@%g", static_cast<long long>(p.Ref.Num), p.MediaBox.URX);
    }
    // Goes past the highest number in use, so absent objects are compared too, as are the error
    // texts of damaged ones. Reading them after the walk also compares the state the walk left
    // behind.
    for (std::int64_t n = 1; n <= 40; n++) out += "\n" + std::to_string(n) + ": " + objectText(**r, n);
    return out;
}

TEST(ObjectStreamTest, InflatedAheadTheWalkFindsTheSame) {
    // Pages 3, 4 and 5 in three object streams (and 6 in a fourth), each
    // kind of stream the walk may meet.
    const auto doc = [](const std::string& second, const std::string& third, const std::string& fourth) {
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] >>");
        b.obj(10, pdftest::objectStream({{3, "<< /Type /Page /MediaBox [0 0 300 300] >>"}}));
        b.obj(11, second);
        b.obj(12, third);
        b.obj(13, fourth);
        b.xrefStream(14, "/Root 1 0 R", {{3, 2, 10, 0}, {4, 2, 11, 0}, {5, 2, 12, 0}, {6, 2, 13, 0}});
        return b.data;
    };
    const std::string page4 = pdftest::objectStream({{4, "<< /Type /Page /MediaBox [0 0 400 400] >>"}});
    const std::string page5 = pdftest::objectStream({{5, "<< /Type /Page /MediaBox [0 0 500 500] >>"}});
    const std::string page6 = pdftest::objectStream({{6, "<< /Type /Page /MediaBox [0 0 600 600] >>"}});
    std::string truncated = page5;
    // Overwrites four bytes, 20 bytes into the compressed data, without changing their number.
    // /Length and later offsets stay right, and the damage shows up while inflating.
    truncated.replace(truncated.find("stream\n") + 7 + 20, 4, "\xFF\xFF\xFF\xFF");
    // Three streams of 100 MiB each: the document may inflate 256 MiB, so
    // the third is cut short and the fourth gets nothing, however the two
    // threads share the work.
    const std::size_t big = std::size_t{100} << 20;
    struct Case {
        const char* what;
        std::string data;
        std::string pages;
    };
    // Pages without a /MediaBox are expected with a width of 612. Pages whose stream is unreadable
    // are left out, and the walk still succeeds with the others. In the last case the padded
    // streams would need 300 MiB together: objects 4 and 5 stand before their padding, while
    // object 6 stands behind 100 MiB of it and is the page lost.
    const Case cases[] = {
        {"plain Flate streams", doc(page4, page5, page6), "4 pages: 3@300 4@400 5@500 6@600"},
        {"an unfiltered and a predicted stream",
         doc(pdftest::objectStream({{4, "<< /Type /Page >>"}}, true),
             pdftest::objectStream({{5, "<< /Type /Page >>"}}, false, " /DecodeParms << /Predictor 1 >>"), page6),
         "4 pages: 3@300 4@612 5@612 6@600"},
        {"damaged and missing data",
         doc(page4, truncated, "<< /Filter /FlateDecode /Length 3 >>\nstream\nabc\nendstream"),
         "2 pages: 3@300 4@400"},
        {"more than the document may inflate",
         doc(paddedObjectStream({{4, "<< /Type /Page /MediaBox [0 0 400 400] >>"}}, big, true),
             paddedObjectStream({{5, "<< /Type /Page /MediaBox [0 0 500 500] >>"}}, big, true),
             paddedObjectStream({{6, "<< /Type /Page /MediaBox [0 0 600 600] >>"}}, big, false)),
         "3 pages: 3@300 4@400 5@500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The walk without prefetching is the reference. Its first line is checked against the
        // expected pages, then the whole text has to be identical with prefetching, so work shared
        // between threads may not alter pages, objects or errors.
        const std::string alone = walked(c.data, false);
        EXPECT_EQ(alone.substr(0, alone.find('\n')), c.pages);
        EXPECT_EQ(walked(c.data, true), alone);
    }
}

}  // namespace
}  // namespace tavrin::pdf
