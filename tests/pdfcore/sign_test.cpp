/*
 * Exercises Prepare and OpenForSigning on small PDFs built in memory. Prepare takes a document and
 * options and appends an incremental update holding the catalog, the page, a signature field and a
 * signature dictionary with a zero-filled placeholder, closed by a cross-reference section of the
 * kind the input needs. The tests compare the appended bytes, the object numbers and offsets with
 * values worked out by hand, then usually pass the result to checkSignable, which embeds a dummy
 * signature and runs qpdf. The rest cover refused inputs, the choice of page and a second
 * signature on top of the first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdfcore/reader.h"
#include "pdfcore/sign.h"
#include "pdfcore/sign_fixture.h"
#include "pdfcore/sign_checks.h"

namespace tavrin::pdf {
namespace {

using fixture::certifiedDocument;
using fixture::onePageBody;
using fixture::PdfBuilder;

// A fixed instant and offset keep the /M entry constant, so the tests can search for
// D:20260305140709-03'00' literally.
const ZonedTime kWhen{1772730429, -3 * 3600};  // 2026-03-05 14:07:09 -03:00

// Leaving Placement unset gives a field with an all-zero rectangle and no appearance object, so an
// update takes two new object numbers instead of three. The default of 8 reserved bytes is 16 hex
// digits, enough for the 5-byte dummy signature that checkSignable embeds.
PrepareOptions invisible(std::int64_t reserve = 8) {
    PrepareOptions o;
    o.SigningTime = kWhen;
    o.Reserve = reserve;
    return o;
}

// The position is given in fractions of the page, with y measured down from the top edge. On the
// 200 by 100 page the defaults give x from 20 to 120 and, because PDF coordinates grow upwards, a
// top at 100 - 10 = 90 and a bottom at 90 - 40 = 50. The page index counts from 0.
PrepareOptions visible(double x = 0.1, double y = 0.1, double w = 0.5, double h = 0.4, std::int64_t page = 0) {
    PrepareOptions o = invisible(64);
    o.Placement = Placement{page, x, y, w, h};
    o.Title = "ASSINADO DIGITALMENTE";
    o.Holder = "TITULAR DE TESTE";
    o.Lines = {"Emissor: AC TESTE", "Data: 05/03/2026 14:07:09 -03:00"};
    return o;
}

// Searching from the end finds the newest revision's offset, the value the next update must write
// as /Prev. The marker must be present and followed by a single LF; 10 is its length with that LF,
// and stoll stops at the line break after the digits.
std::int64_t startxrefOf(const std::string& pdf) {
    const std::size_t at = pdf.rfind("startxref\n");
    return std::stoll(pdf.substr(at + 10));
}

// The text must not be longer than width: the subtraction is unsigned and would wrap round to a
// huge count.
std::string padded(const std::string& s, std::size_t width) { return s + std::string(width - s.size(), ' '); }

// The input's /Size is 6, so the signature becomes object 6 and the widget object 7. A change to
// spacing, key order or object order in the update breaks this test, even where the PDF would
// still be valid.
TEST(Prepare, ClassicInvisibleByteExact) {
    const std::string in = onePageBody().withTable("/Root 1 0 R /Info 5 0 R");
    auto p = Prepare(in, invisible());
    ASSERT_TRUE(p.ok()) << p.error().text();

    // Build the expected update piece by piece; offsets follow from the
    // lengths of the pieces before them.
    std::string want = in;
    // The input ends with a line break, so the first object starts exactly at the old end of the
    // file, with no separator.
    const std::size_t catalogAt = want.size();
    want += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] /SigFlags 3 >> >>\nendobj\n";
    const std::size_t pageAt = want.size();
    want += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << >> "
            "/Annots [7 0 R] >>\nendobj\n";
    // The widget is written before the signature dictionary although its number is higher. The
    // hexadecimal /T is the field name that the record must report below.
    const std::size_t widgetAt = want.size();
    want += "7 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T <54617672696E5369676E5F417373696E617475726131> "
            "/V 6 0 R /P 3 0 R /F 132 /Rect [0 0 0 0] >>\nendobj\n";
    const std::size_t sigAt = want.size();
    want += "6 0 obj\n";
    const std::size_t bodyAt = want.size();
    want += "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [";
    // The range cannot be known yet, because it depends on where the placeholder ends and on the
    // final file size. 44 blanks hold its place so that filling it in later moves no other byte.
    const std::size_t rangeAt = want.size();
    want += std::string(44, ' ') + "] /Contents ";
    const std::size_t cStart = want.size();
    // Two hex digits for each of the 8 reserved bytes, plus the angle brackets, make 18 bytes. The
    // brackets belong to the gap: cStart is the offset of '<' and cEnd the offset just after '>'.
    want += "<" + std::string(16, '0') + ">";
    const std::size_t cEnd = want.size();
    want += " /M (D:20260305140709-03'00') >>\nendobj\n";
    const std::size_t xrefAt = want.size();
    // Subsections run in object number order, not file order: objects 6 and 7 share the last one,
    // so sigAt comes before widgetAt although the widget stands earlier in the file. Each entry is
    // exactly 20 bytes including its CR LF, as the classic table format demands.
    want += strprintf("xref\n1 1\n%010zu 00000 n\r\n3 1\n%010zu 00000 n\r\n6 2\n%010zu 00000 n\r\n%010zu 00000 n\r\n",
                      catalogAt, pageAt, sigAt, widgetAt);
    // /Size is the highest object number plus one, 7 + 1 = 8. /Prev chains to the input's own
    // table, through which a reader still finds the objects this update does not rewrite.
    want += strprintf("trailer\n<< /Size 8 /Root 1 0 R /Info 5 0 R /Prev %lld >>\nstartxref\n%zu\n%%%%EOF\n",
                      static_cast<long long>(startxrefOf(in)), xrefAt);
    // The two signed stretches run from 0 for cStart bytes and from cEnd to the end of the file.
    // The replacement is as long as the blanks, so the offsets taken above stay right.
    want.replace(rangeAt, 44, padded(strprintf("0 %zu %zu %zu", cStart, cEnd, want.size() - cEnd), 44));

    EXPECT_EQ(p->Data, want);
    // Distances from the start of the dictionary: 81 bytes of fixed text up to the range, then 44
    // for the field and 12 for "] /Contents " give 137. They hold for the default filter names
    // only.
    EXPECT_EQ(rangeAt - bodyAt, 81u);
    EXPECT_EQ(cStart - bodyAt, 137u);
    EXPECT_EQ(p->cStart, static_cast<std::int64_t>(cStart));
    EXPECT_EQ(p->cEnd, static_cast<std::int64_t>(cEnd));
    const std::array<std::int64_t, 4> range = {0, static_cast<std::int64_t>(cStart), static_cast<std::int64_t>(cEnd),
                                               static_cast<std::int64_t>(want.size() - cEnd)};
    EXPECT_EQ(p->ByteRange, range);
    EXPECT_EQ(p->Reserve, 8);
    EXPECT_EQ(p->FieldName, "TavrinSign_Assinatura1");
    EXPECT_EQ(p->PageIndex, 0);
    EXPECT_EQ(p->Rect, Box{});
    // The buffer was reserved up front for the copy, the placeholder and the update.
    EXPECT_GE(p->Data.capacity(), in.size() + 2 * 8 + 8192);

    // The record is passed by value, so the dummy signature goes into a copy and p keeps its empty
    // placeholder. The default arguments also demand that qpdf exits with 0.
    checkSignable(*p, in);
}

// Other /Filter and /SubFilter names move the /ByteRange field and the
// placeholder; the record and the file still agree.
TEST(Prepare, FilterAndSubFilterAsGiven) {
    const std::string in = onePageBody().withTable("/Root 1 0 R /Info 5 0 R");
    PrepareOptions o = invisible();
    o.Filter = "PBAD_PAdES";
    o.SubFilter = "PBAD.PAdES";
    auto p = Prepare(in, o);
    ASSERT_TRUE(p.ok()) << p.error().text();
    const std::string head = "6 0 obj\n<< /Type /Sig /Filter /PBAD_PAdES /SubFilter /PBAD.PAdES /ByteRange [0 ";
    const std::size_t at = p->Data.find(head);
    ASSERT_NE(at, std::string::npos) << p->Data.substr(in.size());
    // 8 is the length of "6 0 obj\n". The names given here are 3 and 9 bytes shorter than the
    // default ones, so the placeholder starts at 137 - 12 = 125.
    const std::size_t bodyAt = at + 8;
    EXPECT_EQ(p->cStart - static_cast<std::int64_t>(bodyAt), 125);
    EXPECT_EQ(p->Data.substr(static_cast<std::size_t>(p->cStart), 18), "<" + std::string(16, '0') + ">");
    EXPECT_EQ(p->Data.substr(static_cast<std::size_t>(p->cStart) - 12, 12), "] /Contents ");
    checkSignable(*p, in);
}

// An input whose newest section is a cross-reference stream must be continued with one, and that
// stream is itself an object that needs a number and an entry in its own rows.
TEST(Prepare, XrefStreamVisibleEndsWithAStream) {
    PdfBuilder b = onePageBody();
    const std::string in = b.withXrefStream(6, "/Root 1 0 R /Info 5 0 R");
    auto p = Prepare(in, visible());
    ASSERT_TRUE(p.ok()) << p.error().text();
    const std::string update = p->Data.substr(in.size());
    // n = 7: signature 7, widget 8, appearance 9, the stream itself 10.
    const std::vector<std::string> headers = {"1 0 obj\n", "3 0 obj\n", "9 0 obj\n", "8 0 obj\n", "7 0 obj\n",
                                              "10 0 obj\n"};
    // Each search starts after the previous match, so the loop checks the order of the objects and
    // not just their presence. The appearance comes before the widget, and the signature is the
    // last object before the cross-reference stream.
    std::size_t at = 0;
    for (const auto& h : headers) {
        const std::size_t found = update.find(h, at);
        ASSERT_NE(found, std::string::npos) << h;
        at = found + h.size();
    }
    // /Index lists the pairs 1 1, 3 1 and 7 4, which is 1 + 1 + 4 = 6 objects. At 1 + 4 + 2 = 7
    // bytes a row that makes the /Length of 42. The stream's own object 10 is among them, hence
    // /Size 11.
    const std::string xrefHead = strprintf(
        "10 0 obj\n<< /Type /XRef /Size 11 /W [1 4 2] /Index [1 1 3 1 7 4] /Root 1 0 R /Info 5 0 R "
        "/Prev %lld /Length 42 >>\nstream\n",
        static_cast<long long>(startxrefOf(in)));
    EXPECT_NE(update.find(xrefHead), std::string::npos) << update.substr(update.find("10 0 obj"));
    const std::size_t streamAt = in.size() + update.find("10 0 obj\n");
    EXPECT_TRUE(p->Data.ends_with(strprintf("\nendstream\nendobj\nstartxref\n%zu\n%%%%EOF\n", streamAt)));
    EXPECT_EQ(p->FieldName, "TavrinSign_Assinatura1");
    // The widget rectangle of a 200 x 100 page, 0.1/0.1/0.5/0.4.
    EXPECT_EQ(p->Rect, (Box{20, 50, 120, 90}));
    checkSignable(*p, in);
}

TEST(Prepare, HybridFileEndsWithATable) {
    // The catalog lives in an object stream that only the /XRefStm stream
    // lists; the classic table lists the rest.
    PdfBuilder b;
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>");
    // The object stream's header is one pair, object 1 at offset 0, counted from /First. The
    // header is 4 bytes long, so /First is 4 and the catalog follows directly.
    const std::string header = "1 0 ";
    b.stream(4, "/Type /ObjStm /N 1 /First " + std::to_string(header.size()),
             header + "<< /Type /Catalog /Pages 2 0 R >>");
    b.compressed[1] = {4, 0};
    // The stream section, written by hand so the table can point at it.
    PdfBuilder streamPart = b;
    // Working on a copy leaves b with the offsets of objects 2 to 4 only, which the handwritten
    // table uses further down. The copy also records where the stream object 5 starts.
    streamPart.withXrefStream(5, "/Root 1 0 R");
    std::string in = streamPart.bytes();
    const std::size_t streamAt = static_cast<std::size_t>(streamPart.offsets[5].first);
    // The helper closes the file after the stream. That ending is cut off so the classic table can
    // follow and the file's one startxref names the table, making it the newest section.
    in.erase(in.rfind("startxref"));
    const std::size_t xrefAt = in.size();
    in += "xref\n0 1\n0000000000 65535 f\r\n2 3\n";
    // Objects 1 and 5 are left out of the table on purpose: the catalog can then be found only by
    // following /XRefStm.
    for (int i = 2; i <= 4; i++) in += strprintf("%010lld 00000 n\r\n", static_cast<long long>(b.offsets[i].first));
    in += strprintf("trailer\n<< /Size 6 /Root 1 0 R /XRefStm %zu >>\nstartxref\n%zu\n%%%%EOF", streamAt, xrefAt);

    auto p = Prepare(in, invisible());
    ASSERT_TRUE(p.ok()) << p.error().text();
    const std::string update = p->Data.substr(in.size());
    // The file did not end with a line break: one LF separates the update.
    EXPECT_TRUE(update.starts_with("\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] "
                                   "/SigFlags 3 >> >>\nendobj\n"))
        << update.substr(0, 200);
    // The catalog leaves its object stream and is rewritten as a plain object with an entry in the
    // table. /Prev names the input's table, not its stream, and /XRefStm must not be carried over,
    // since it belongs to the old section.
    EXPECT_NE(update.find("\nxref\n1 1\n"), std::string::npos);
    EXPECT_NE(update.find(strprintf("trailer\n<< /Size 8 /Root 1 0 R /Prev %zu >>", xrefAt)), std::string::npos);
    EXPECT_EQ(update.find("/XRefStm"), std::string::npos);
    checkSignable(*p, in);
}

// A lone CR counts as a final line break just as LF and CR LF do. Both expected strings are 8
// bytes long, so a single substr serves the two outcomes.
TEST(Prepare, SeparatorOnlyWithoutFinalLineBreak) {
    for (const std::string eof : {"%%EOF", "%%EOF\n", "%%EOF\r", "%%EOF\r\n"}) {
        const std::string in = onePageBody().withTable("/Root 1 0 R", eof);
        auto p = Prepare(in, invisible());
        ASSERT_TRUE(p.ok()) << p.error().text();
        const bool separated = eof == "%%EOF";
        EXPECT_EQ(p->Data.substr(in.size(), 8), separated ? "\n1 0 obj" : "1 0 obj\n") << eof;
        checkSignable(*p, in);
    }
}

TEST(Prepare, SignatureDictionaryOptions) {
    const std::string in = onePageBody().withTable("/Root 1 0 R");
    // Plain ASCII names are written byte for byte in hexadecimal, others as UTF-16BE after the
    // mark FEFF, so the letter U+00E3 becomes 00E3. The application name is a PDF name, where a
    // space must be escaped as #20. A version without an application name writes no /Prop_Build at
    // all.
    struct Case {
        std::string signer, app, version;
        std::string tail;  // what follows /M (...)
    } cases[] = {
        {"", "", "", " >>"},
        {"Joao", "", "", " /Name <4A6F616F> >>"},
        {"Jo\xC3\xA3o", "", "", " /Name <FEFF004A006F00E3006F> >>"},
        {"", "Tavrin Sign", "2.0.1", " /Prop_Build << /App << /Name /Tavrin#20Sign /REx <322E302E31> >> >> >>"},
        {"", "Tavrin Sign", "", " /Prop_Build << /App << /Name /Tavrin#20Sign >> >> >>"},
        {"", "", "2.0.1", " >>"},
    };
    for (const auto& c : cases) {
        PrepareOptions o = invisible();
        o.SignerName = c.signer;
        o.AppName = c.app;
        o.AppVersion = c.version;
        auto p = Prepare(in, o);
        ASSERT_TRUE(p.ok()) << p.error().text();
        EXPECT_NE(p->Data.find("/M (D:20260305140709-03'00')" + c.tail + "\nendobj\n"), std::string::npos)
            << c.signer << "|" << c.app << "|" << c.version;
    }
}

// Zero and negative sizes both select the default of 16384 bytes, which takes 2 * 16384 + 2 =
// 32770 bytes in the file.
TEST(Prepare, DefaultReserve) {
    const std::string in = onePageBody().withTable("/Root 1 0 R");
    for (const std::int64_t reserve : {0, -5}) {
        auto p = Prepare(in, invisible(reserve));
        ASSERT_TRUE(p.ok()) << p.error().text();
        EXPECT_EQ(p->Reserve, 16384);
        EXPECT_EQ(p->cEnd - p->cStart, 32770);
        EXPECT_EQ(p->Data.substr(static_cast<std::size_t>(p->cStart), 32770), "<" + std::string(32768, '0') + ">");
    }
}

TEST(Prepare, SigningTimeDefaultsToNow) {
    const std::string in = onePageBody().withTable("/Root 1 0 R");
    PrepareOptions o = invisible();
    o.SigningTime.reset();
    auto p = Prepare(in, o);
    ASSERT_TRUE(p.ok());
    // Only the day is compared, because the clock is read a second time here and the seconds may
    // have moved on.
    const std::string today = pdfDate(ZonedTime::now()).substr(0, 10);  // D:YYYYMMDD
    EXPECT_NE(p->Data.find("/M (" + today), std::string::npos);
}

// The update's trailer, from "trailer\n" to the end of its dictionary.
std::string updateTrailer(const std::string& data) {
    // The last trailer is the update's. 8 is the length of "trailer\n", and the dictionary must
    // stand on a single line, as Prepare writes it, because the cut ends at the next LF.
    const std::size_t at = data.rfind("trailer\n");
    return data.substr(at + 8, data.find('\n', at + 8) - at - 8);
}

TEST(Prepare, TrailerIdInfoAndRoot) {
    // The /ID is carried on only when it is an array of exactly two strings. The array itself may
    // be an indirect object, but an indirect element makes the whole /ID drop out. A null /Info
    // counts as absent.
    struct Case {
        std::string trailer;
        std::string extraObj;  // object 6, when the /ID is indirect
        bool wantId;
        bool wantInfo;
    } cases[] = {
        {"/Root 1 0 R /Info 5 0 R /ID [<0102> <0304>]", "", true, true},
        {"/Root 1 0 R /ID [(abc) <0304>]", "", true, false},
        {"/Root 1 0 R /ID 6 0 R", "[<0102> <0304>]", true, false},
        {"/Root 1 0 R /ID [<0102>]", "", false, false},
        {"/Root 1 0 R /ID [6 0 R <0304>]", "<0102>", false, false},
        {"/Root 1 0 R /ID [<01> <02> <03>]", "", false, false},
        {"/Root 1 0 R /ID (nope)", "", false, false},
        {"/Root 1 0 R /Info null", "", false, false},
    };
    for (const auto& c : cases) {
        PdfBuilder b = onePageBody();
        if (!c.extraObj.empty()) b.obj(6, c.extraObj);
        const std::string in = b.withTable(c.trailer);
        auto p = Prepare(in, invisible());
        ASSERT_TRUE(p.ok()) << p.error().text();
        const std::string t = updateTrailer(p->Data);
        // An extra object 6 raises the input's /Size from 6 to 7. The two new objects then bring
        // the update's to 9 instead of 8.
        EXPECT_TRUE(t.starts_with(strprintf("<< /Size %d /Root 1 0 R ", c.extraObj.empty() ? 8 : 9))) << t;
        EXPECT_EQ(t.find("/Info 5 0 R") != std::string::npos, c.wantInfo) << t;
        // Together with the line above, this also catches an /Info written in another form, such
        // as a copied null.
        EXPECT_EQ(t.find("/Info") != std::string::npos, c.wantInfo) << t;
        const std::size_t id = t.find("/ID [");
        EXPECT_EQ(id != std::string::npos, c.wantId) << c.trailer << " -> " << t;
        if (id != std::string::npos) {
            // The first identifier keeps its bytes but is rewritten in hexadecimal, so (abc) comes
            // out as <616263>. The second one is replaced, and its 32 digits put the closing
            // bracket 33 places after the opening one.
            const std::string first = c.trailer.find("(abc)") != std::string::npos ? "<616263>" : "<0102>";
            ASSERT_EQ(t.substr(id + 5, first.size() + 1), first + " ") << t;
            const std::size_t second = id + 5 + first.size() + 1;
            ASSERT_EQ(t[second], '<');
            EXPECT_EQ(t[second + 33], '>');  // 16 random bytes in hexadecimal
            EXPECT_TRUE(t.substr(second + 34).starts_with("] /Prev ")) << t;
        }
        EXPECT_TRUE(t.ends_with(strprintf("/Prev %lld >>", static_cast<long long>(startxrefOf(in))))) << t;
        checkSignable(*p, in);
    }
}

TEST(Prepare, FreshIdBytesDiffer) {
    const std::string in = onePageBody().withTable("/Root 1 0 R /ID [<0102> <0304>]");
    auto a = Prepare(in, invisible());
    auto b = Prepare(in, invisible());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(updateTrailer(a->Data), updateTrailer(b->Data));
}

TEST(Prepare, AppendsToAGivenDocumentWithRoom) {
    const std::string in = onePageBody().withTable("/Root 1 0 R");
    const PrepareOptions o = visible();
    auto copied = Prepare(std::string_view(in), o);
    ASSERT_TRUE(copied.ok()) << copied.error().text();

    std::string owned;
    // The capacity is reserved before the assignment so that the text is copied into the large
    // buffer. The pointer taken next is the one the result must still have, which holds only if
    // the string is moved in and never has to grow.
    owned.reserve(in.size() + (1 << 20));
    owned = in;
    const char* buffer = owned.data();
    auto appended = Prepare(std::move(owned), o);
    ASSERT_TRUE(appended.ok()) << appended.error().text();
    EXPECT_EQ(appended->Data.data(), buffer);  // the same buffer, not a copy
    // Everything but the fresh /ID bytes is the same.
    EXPECT_EQ(appended->Data.size(), copied->Data.size());
    EXPECT_EQ(appended->ByteRange, copied->ByteRange);
    // Comparing up to cEnd covers the objects, the filled range and the placeholder, and stops
    // before the trailer.
    EXPECT_EQ(appended->Data.substr(0, appended->cEnd), copied->Data.substr(0, copied->cEnd));
    checkSignable(*appended, in);

    // Without room the document is moved into a larger buffer: same result.
    auto grown = Prepare(std::string(in), o);
    ASSERT_TRUE(grown.ok());
    EXPECT_EQ(grown->Data.substr(0, grown->cEnd), copied->Data.substr(0, copied->cEnd));
}

TEST(Prepare, CertificationThatForbidsChangesIsKept) {
    struct Case {
        const char* what;
        std::string method, params;
        bool refused;
    };
    // Only a level of 1 under DocMDP blocks a new signature. It must be found through a reference
    // as well: object 7 of the fixture holds the integer 1. A missing /P means level 2, and a /P
    // under another transform method has no say.
    const Case cases[] = {
        {"no changes allowed", "DocMDP", "/Type /TransformParams /P 1 /V /1.2", true},
        {"the level by reference", "DocMDP", "/P 7 0 R", true},
        {"form filling and signing allowed", "DocMDP", "/P 2", false},
        {"annotations allowed too", "DocMDP", "/P 3", false},
        {"no level: 2", "DocMDP", "/V /1.2", false},
        {"another method", "FieldMDP", "/P 1", false},
    };
    for (const Case& c : cases) {
        auto p = Prepare(certifiedDocument(c.method, c.params), visible());
        if (c.refused) {
            ASSERT_FALSE(p.ok()) << c.what;
            EXPECT_EQ(p.error().text(), kCertifiedDocumentText) << c.what;
        } else {
            EXPECT_TRUE(p.ok()) << c.what << ": " << p.error().text();
        }
    }
}

TEST(Prepare, Failures) {
    const std::string onePage = onePageBody().withTable("/Root 1 0 R");
    // The /Encrypt entry in the trailer is what must trigger the refusal; the objects themselves
    // are plain text.
    const std::string encrypted = onePageBody().withTable("/Root 1 0 R /Encrypt << /Filter /Standard >>");
    // A page tree without pages: the page walk refuses it before any index check.
    PdfBuilder empty;
    empty.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    empty.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    const std::string noPages = empty.withTable("/Root 1 0 R");
    // A root claiming three pages over one: the page count named is the walk's.
    PdfBuilder overcounted;
    overcounted.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    overcounted.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 3 >>");
    overcounted.obj(3, "<< /Type /Page /MediaBox [0 0 200 200] >>");
    const std::string overcount = overcounted.withTable("/Root 1 0 R");
    // The catalog reference points at an integer.
    PdfBuilder badRoot = onePageBody();
    badRoot.obj(6, "42");
    const std::string badCatalog = badRoot.withTable("/Root 6 0 R");

    // Messages count pages from 1 while the option counts from 0, so index -1 is named page 0.
    // INT64_MAX must be named as 9223372036854775808, one more than a signed 64-bit integer holds,
    // so adding 1 in that type would overflow. The same value as a reserve must be refused before
    // it is doubled for the hex digits.
    struct Case {
        std::string pdf;
        PrepareOptions opts;
        std::string err;
    } cases[] = {
        {"hello", invisible(), "o arquivo não é um PDF válido"},
        {encrypted, invisible(), kProtectedDocumentText},
        {onePage, visible(0.1, 0.1, 0.5, 0.4, 1), "a página 2 não existe neste PDF (1 página(s))"},
        {onePage, visible(0.1, 0.1, 0.5, 0.4, -1), "a página 0 não existe neste PDF (1 página(s))"},
        {onePage, visible(0.1, 0.1, 0.5, 0.4, INT64_MAX),
         "a página 9223372036854775808 não existe neste PDF (1 página(s))"},
        {onePage, visible(1.5, 0.1, 0.5, 0.4), "o selo ficou pequeno demais ou fora da página"},
        {onePage, visible(0.1, std::numeric_limits<double>::quiet_NaN()), "posição do selo inválida"},
        {noPages, invisible(), "o PDF não tem páginas"},
        {overcount, visible(0.1, 0.1, 0.5, 0.4, 2), "a página 3 não existe neste PDF (1 página(s))"},
        {badCatalog, invisible(), kDamagedStructureText},
        {onePage, invisible(INT64_MAX), kDamagedStructureText + " (espaço reservado grande demais)"},
    };
    for (const auto& c : cases) {
        auto p = Prepare(c.pdf, c.opts);
        ASSERT_FALSE(p.ok()) << c.err;
        EXPECT_EQ(p.error().text(), c.err);
    }
    // The unexpected failure wraps the damaged-structure error as its cause.
    auto huge = Prepare(onePage, invisible(INT64_MAX));
    ASSERT_FALSE(huge.ok());
    EXPECT_TRUE(huge.error().is(kDamagedStructureText));
}

TEST(OpenForSigning, FindsThePageOfTheWalk) {
    // Trees whose counts hold and trees whose counts lie: either way the
    // page opened for signing is the one the listing gives that index.
    const auto sized = [](int w, int h) {
        return "<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) + "] >>";
    };
    // The walk visits objects 5, 6 and 4 in that order. Object 5 inherits both the 300x400 box and
    // the rotation of 90, object 6 has its own box but inherits the rotation, and object 4
    // inherits only the box. Opening a page by index must resolve these inherited values too.
    const auto inherited = [](const char* count3) {
        return std::vector<std::string>{
            "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 300 400] >>",
            std::string("<< /Type /Pages /Kids [5 0 R 6 0 R] /Rotate 90 ") + count3 + " >>", "<< /Type /Page >>",
            "<< /Type /Page >>", "<< /Type /Page /MediaBox [0 0 100 100] >>"};
    };
    struct Case {
        const char* what;
        std::vector<std::string> tree;  // objects 2, 3, ...; 2 is the root
    } cases[] = {
        {"counts that hold", inherited("/Count 2")},
        {"an inner node claiming one page of its two", inherited("/Count 1")},
        // The node's wrong count is repeated in the root's: a descent along
        // the counts took the 400x200 page for page 1.
        {"a wrong count repeated by the parent",
         {"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 1 >>",
          sized(400, 200), sized(200, 100), sized(300, 600)}},
        // The node counts a kid that is not there: a descent along the
        // counts took the 300x600 page for page 2.
        {"a counted kid missing",
         {"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 4 >>", "<< /Type /Pages /Kids [6 0 R 9 0 R] /Count 2 >>",
          sized(300, 600), sized(400, 200), sized(200, 100)}},
    };
    for (const Case& c : cases) {
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // The position in the vector decides the object number, entry k being object k + 2, and
        // the /Kids references in the cases rely on this.
        for (std::size_t k = 0; k < c.tree.size(); k++) b.obj(static_cast<int>(k + 2), c.tree[k]);
        const std::string in = b.withTable("/Root 1 0 R");
        Result<std::unique_ptr<Reader>> r = Open(in);
        ASSERT_TRUE(r);
        Result<std::vector<Page>> pages = (*r)->Pages();
        ASSERT_TRUE(pages);
        ASSERT_EQ(pages->size(), 3u) << c.what;
        // The listing from Pages() is the reference. Comparing the object reference as well as box
        // and rotation tells apart pages that merely look alike.
        for (std::int64_t i = 0; i < 3; i++) {
            SCOPED_TRACE(std::string(c.what) + ", page " + std::to_string(i));
            Result<std::unique_ptr<Signable>> doc = OpenForSigning(in, i);
            ASSERT_TRUE(doc) << doc.error().text();
            const Page& want = (*pages)[static_cast<std::size_t>(i)];
            EXPECT_EQ((*doc)->PageIndex, i);
            EXPECT_EQ((*doc)->Page.Ref, want.Ref);
            EXPECT_EQ((*doc)->Page.MediaBox, want.MediaBox);
            EXPECT_EQ((*doc)->Page.Rotate, want.Rotate);
        }
        // Index 3 is the first one past the end. The message must give the 3 pages really found,
        // even for the trees whose root claims 1 or 4.
        Result<std::unique_ptr<Signable>> past = OpenForSigning(in, 3);
        ASSERT_FALSE(past) << c.what;
        EXPECT_EQ(past.error().text(), "a página 4 não existe neste PDF (3 página(s))");
    }
}

TEST(Prepare, SigningTwiceKeepsTheFirstSignature) {
    const std::string in = onePageBody().withTable("/Root 1 0 R /ID [<0102> <0304>]");
    auto first = Prepare(in, visible());
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->Embed(std::string("\x30\x03\x02\x01\x01", 5)).ok());
    // The copy is taken after Embed, so the second round starts from a finished signed file.
    // checkSignable at the end then proves that these bytes, first signature included, are an
    // untouched prefix of the new file.
    const std::string once = first->Data;

    auto second = Prepare(once, visible(0.5, 0.5, 0.4, 0.4));
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(second->FieldName, "TavrinSign_Assinatura2");
    // n = 9 after the first update (size 9): the new widget is 10.
    EXPECT_NE(second->Data.find("/AcroForm << /Fields [7 0 R 10 0 R] /SigFlags 3 >>"), std::string::npos);
    // The page's existing widget must stay in /Annots next to the new one, just as the first field
    // stays in /Fields; replacing either list would detach the earlier signature.
    EXPECT_NE(second->Data.find("/Annots [7 0 R 10 0 R]"), std::string::npos);
    checkSignable(*second, once);
}

}  // namespace
}  // namespace tavrin::pdf
