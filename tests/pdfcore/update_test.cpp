/*
 * Compares byte for byte what the PDF update code appends or writes in place: cross-reference
 * tables and streams, the hex signature in its gap, and the ByteRange numbers. The cross-reference
 * tests pass made-up object offsets, so the buffer need not hold those objects; only the section's
 * own start is real, being the buffer's length before the append. The signature tests set a
 * Prepared by hand, with positions that match a short text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdfcore/objects.h"
#include "pdfcore/update.h"

namespace tavrin::pdf {
namespace {

// Makes objects from (number, offset) pairs in the order given, which stands for file order and
// need not be sorted by number. The generation is 0 and the body a dummy; a test that needs
// another generation sets it afterwards.
std::vector<outObj> objsAt(std::initializer_list<std::pair<std::int64_t, std::int64_t>> numOffsets) {
    std::vector<outObj> v;
    for (const auto& [num, off] : numOffsets) v.push_back(outObj{num, 0, "<< >>", off});
    return v;
}

MutDictPtr sampleTrailer() {
    return D("Root", Ref{1, 0}, "Info", Ref{8, 0}, "Prev", 509876);
}

TEST(XrefTable, RunsEntriesAndTrailer) {
    // File order: catalog, page, appearance, widget, signature.
    auto objs = objsAt({{1, 512345}, {3, 512421}, {12, 513100}, {11, 513890}, {10, 514110}});
    // A generation other than 0 shows that it reaches the second column of the entry.
    objs[1].gen = 2;
    std::string file = "PREFIX";
    appendXrefTable(file, objs, 13, *sampleTrailer());
    // Objects 10 to 12 were written in descending order, yet come out sorted by number as one run,
    // each keeping its own offset. The startxref value 6 is the length of "PREFIX", where the
    // table begins.
    const std::string want =
        "PREFIX"
        "xref\n"
        "1 1\n"
        "0000512345 00000 n\r\n"
        "3 1\n"
        "0000512421 00002 n\r\n"
        "10 3\n"
        "0000514110 00000 n\r\n"
        "0000513890 00000 n\r\n"
        "0000513100 00000 n\r\n"
        "trailer\n"
        "<< /Size 13 /Root 1 0 R /Info 8 0 R /Prev 509876 >>\n"
        "startxref\n"
        "6\n"
        "%%EOF\n";
    EXPECT_EQ(file, want);
    // The caller's list keeps its order.
    EXPECT_EQ(objs[0].num, 1);
    EXPECT_EQ(objs[4].num, 10);
}

TEST(XrefTable, SingleRunBelowTheNewObjects) {
    // Number 9 adjoins 10 to 12, so the changed object and the new ones share one run, "9 4".
    auto objs = objsAt({{9, 100}, {11, 300}, {10, 400}, {12, 200}});
    std::string file;
    appendXrefTable(file, objs, 13, *D("Root", Ref{9, 0}));
    EXPECT_NE(file.find("xref\n9 4\n0000000100 00000 n\r\n0000000400 00000 n\r\n"
                        "0000000300 00000 n\r\n0000000200 00000 n\r\ntrailer\n"),
              std::string::npos)
        << file;
}

// Reads the n-byte big-endian number at p.
std::uint64_t be(const std::string& s, std::size_t p, int n) {
    std::uint64_t v = 0;
    // Without the unsigned char cast, a byte from 0x80 up would be sign-extended where char is
    // signed and spoil the higher bits.
    for (int i = 0; i < n; i++) v = (v << 8) | static_cast<unsigned char>(s[p + i]);
    return v;
}

TEST(XrefStream, IndexRowsAndDictionary) {
    auto objs = objsAt({{1, 512345}, {3, 512421}, {12, 513100}, {11, 513890}, {10, 514110}});
    objs[1].gen = 2;
    // 600 filler bytes put the stream object at offset 600, the value expected both in its own row
    // and after startxref.
    std::string file(600, 'x');
    appendXrefStream(file, objs, 13, *sampleTrailer());
    // The stream takes number 13 itself, so /Size is 14 and the last run is 10 to 13, "10 4". A
    // row has 1 + 4 + 2 = 7 bytes, and six rows give /Length 42.
    const std::string head =
        "13 0 obj\n<< /Type /XRef /Size 14 /W [1 4 2] /Index [1 1 3 1 10 4] /Root 1 0 R "
        "/Info 8 0 R /Prev 509876 /Length 42 >>\nstream\n";
    ASSERT_EQ(file.substr(600, head.size()), head);
    const std::size_t rows = 600 + head.size();
    // Rows follow object numbers 1, 3, 10, 11, 12, 13; the last is the stream's own.
    const std::uint64_t wantOffsets[] = {512345, 512421, 514110, 513890, 513100, 600};
    const std::uint64_t wantGens[] = {0, 2, 0, 0, 0, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(file[rows + 7 * i], '\x01');
        EXPECT_EQ(be(file, rows + 7 * i + 1, 4), wantOffsets[i]) << i;
        EXPECT_EQ(be(file, rows + 7 * i + 5, 2), wantGens[i]) << i;
    }
    EXPECT_EQ(file.substr(rows + 42), "\nendstream\nendobj\nstartxref\n600\n%%EOF\n");
}

TEST(XrefStream, SingleRunIncludesTheStreamItself) {
    auto objs = objsAt({{9, 100}, {11, 300}, {10, 400}});
    std::string file(50, ' ');
    appendXrefStream(file, objs, 12, *D("Root", Ref{9, 0}));
    EXPECT_NE(file.find("/Index [9 4] /Root 9 0 R /Length 28 >>"), std::string::npos) << file;
}

TEST(XrefStream, OffsetWidthGrowsPastFourGigabytes) {
    // The section's start is itself a row, so it alone can force wider offsets. 0xFFFFFFFF is the
    // last value that fits in 4 bytes (2 rows of 7, length 14); one more switches to 8 bytes (2
    // rows of 11, length 22).
    const auto objs = objsAt({{5, 0x1234}});
    const std::string narrow = xrefStreamSection(0xFFFFFFFFLL, objs, 6, *NewDict());
    EXPECT_EQ(narrow.substr(0, 68), "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Index [5 2] /Length 14 >>");
    EXPECT_TRUE(narrow.ends_with("\nendstream\nendobj\nstartxref\n4294967295\n%%EOF\n"));

    const std::string wide = xrefStreamSection(0x100000000LL, objs, 6, *NewDict());
    const std::string head = "6 0 obj\n<< /Type /XRef /Size 7 /W [1 8 2] /Index [5 2] /Length 22 >>\nstream\n";
    ASSERT_EQ(wide.substr(0, head.size()), head);
    const std::string rows = wide.substr(head.size(), 22);
    // The explicit length 22 is needed because the rows contain zero bytes, at which a plain
    // literal would end.
    EXPECT_EQ(rows, std::string("\x01\0\0\0\0\0\0\x12\x34\0\0"
                                "\x01\0\0\0\x01\0\0\0\0\0\0", 22));
    EXPECT_TRUE(wide.ends_with("startxref\n4294967296\n%%EOF\n"));
}

TEST(Embed, WritesLowerCaseHexInPlace) {
    Prepared p;
    p.Data = "AB<" + std::string(8, '0') + ">CD";
    p.Reserve = 4;
    // cStart is the index of '<' and cEnd is one past '>': 2 + 1 + 8 + 1 = 12. A reserve of 4
    // bytes takes 8 hex digits.
    p.cStart = 2;
    p.cEnd = 12;
    p.ByteRange = {0, 2, 12, 2};
    const std::string before = p.Data;

    const auto parts = p.SignedParts();
    EXPECT_EQ(parts[0], "AB");
    EXPECT_EQ(parts[1], "CD");

    // Two bytes fill four digits; the other four stay '0' as padding, so the length and the signed
    // parts do not move.
    auto r = p.Embed(std::string("\x30\x82", 2));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "AB<30820000>CD");
    EXPECT_EQ(r->data(), p.Data.data());  // the same buffer, changed in place
    EXPECT_EQ(p.SignedParts()[0], "AB");
    EXPECT_EQ(p.SignedParts()[1], "CD");

    // A second call overwrites the first signature, here filling the reserve exactly.
    ASSERT_TRUE(p.Embed(std::string("\xAB\xCD\xEF\x01", 4)).ok());
    EXPECT_EQ(p.Data, "AB<abcdef01>CD");

    Prepared empty;
    empty.Data = before;
    empty.Reserve = 4;
    empty.cStart = 2;
    ASSERT_TRUE(empty.Embed("").ok());
    EXPECT_EQ(empty.Data, before);
}

TEST(Embed, RefusesASignatureLargerThanTheReserve) {
    Prepared p;
    p.Data = "<0000>";
    p.Reserve = 2;
    p.cStart = 0;
    p.cEnd = 6;
    // Three bytes need six digits where four are reserved; the call must fail before it touches
    // Data.
    auto r = p.Embed("abc");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "a assinatura (3 bytes) não coube no espaço reservado (2 bytes)");
    EXPECT_EQ(p.Data, "<0000>");
}

}  // namespace
}  // namespace tavrin::pdf

namespace tavrin::pdf {
namespace {

TEST(FillByteRange, WritesOverTheFieldAndKeepsTheLength) {
    std::string data = "[" + std::string(kByteRangeFieldWidth, ' ') + "]";
    // The position 1 is just past '['. An empty result means success; the 17 characters of numbers
    // are padded with spaces to the field's 44, so later offsets stay valid.
    ASSERT_FALSE(fillByteRange(data, 1, {0, 1234, 34004, 2512}).has_value());
    EXPECT_EQ(data, "[0 1234 34004 2512" + std::string(44 - 17, ' ') + "]");

    // 44 characters exactly still fit; one more does not.
    std::string exact = "[" + std::string(kByteRangeFieldWidth, ' ') + "]";
    ASSERT_FALSE(fillByteRange(exact, 1, {0, 1234567890123, 1234567890123, 12345678901234}).has_value());
    EXPECT_EQ(exact, "[0 1234567890123 1234567890123 12345678901234]");

    std::string tooLong = "[" + std::string(kByteRangeFieldWidth, ' ') + "]";
    // The last number has 15 digits instead of 14, making 45 characters. The field must stay
    // blank, not half written.
    const Status st = fillByteRange(tooLong, 1, {0, 1234567890123, 1234567890123, 123456789012345});
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->text(), "PDF grande demais para assinar");
    EXPECT_EQ(tooLong, "[" + std::string(kByteRangeFieldWidth, ' ') + "]");
}

}  // namespace
}  // namespace tavrin::pdf
