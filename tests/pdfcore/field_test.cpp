/*
 * Checks which objects a signing update rewrites and what it puts in them. Small PDFs are built in
 * memory and passed through Prepare, and the objects found after the input's own bytes are
 * compared as exact text. The form, the page's annotations and the widget are covered, including
 * damaged input whose entries have the wrong type. New objects take the numbers after the highest
 * one in use, signature first and widget next, so an extra object in a test's input shifts the
 * expected references. The choice of a free field name is tested directly on an opened reader.
 */
#include <gtest/gtest.h>

#include <string>

#include "pdfcore/field.h"
#include "pdfcore/reader.h"
#include "pdfcore/sign.h"
#include "pdfcore/sign_checks.h"
#include "pdfcore/sign_fixture.h"

namespace tavrin::pdf {
namespace {

using fixture::onePageBody;
using fixture::PdfBuilder;

// The signing time is fixed, so the output does not depend on the clock. A visible stamp starts a
// quarter in from the left and top, and takes half the page's width and a quarter of its height.
PrepareOptions opts(bool visible = false) {
    PrepareOptions o;
    o.SigningTime = ZonedTime{1772730429, 0};
    o.Reserve = 8;
    if (visible) {
        o.Placement = Placement{0, 0.25, 0.25, 0.5, 0.25};
        o.Title = "ASSINADO DIGITALMENTE";
        o.Holder = "TITULAR";
    }
    return o;
}

// The body of "num gen obj" within the update (after the input's bytes), or
// "<absent>".
std::string updated(const std::string& out, std::size_t inputSize, const std::string& numGen) {
    // Searching only after the input's bytes matters: the input holds an object with the same
    // heading, and that one would be found first.
    const std::string update = out.substr(inputSize);
    const std::string head = numGen + " obj\n";
    // The heading has to begin a line, or "1 0 obj" would also match inside "11 0 obj". At the
    // very start of the update no line feed comes before it, hence the separate test.
    std::size_t at = update.starts_with(head) ? 0 : update.find("\n" + head);
    if (at == std::string::npos) return "<absent>";
    // The match includes the line feed before the heading; stepping over it makes both ways of
    // finding the object agree on where the heading starts.
    if (update[at] == '\n') at++;
    at += head.size();
    return update.substr(at, update.find("\nendobj\n", at) - at);
}

// Keeps the input beside the result because its size marks where the update begins.
struct Prepped {
    std::string in;
    Prepared p;
    std::string obj(const std::string& numGen) const { return updated(p.Data, in.size(), numGen); }
};

// Prepares the document and runs checkSignable on the result, so a test that compares a single
// object also puts the whole output through those checks.
Prepped prep(const std::string& in, const PrepareOptions& o = opts()) {
    auto p = Prepare(in, o);
    EXPECT_TRUE(p.ok()) << p.error().text();
    // EXPECT_TRUE records a failure but does not leave the function, and ASSERT_TRUE can't be used
    // where a value is returned, so the missing result has to be handled here.
    if (!p.ok()) return {in, {}};
    checkSignable(*p, in);
    return {in, std::move(*p)};
}

// A form with an object of its own is replaced under the same number and generation. The catalog's
// reference 6 1 R stays valid, so the catalog is not written again. Strings come back in hex, and
// entries already there keep their order.
TEST(Form, OwnObjectIsRewrittenWithItsGeneration) {
    PdfBuilder b = onePageBody("", " /AcroForm 6 1 R");
    b.obj(6, "<< /DA (/Helv 0 Tf 0 g) /Fields [] /NeedAppearances false >>", 1);
    const Prepped r = prep(b.withTable("/Root 1 0 R"));
    EXPECT_EQ(r.obj("6 1"), "<< /DA <2F48656C76203020546620302067> /Fields [8 0 R] /NeedAppearances false /SigFlags 3 >>");
    EXPECT_EQ(r.obj("1 0"), "<absent>");
}

// Without an object of its own, the form can only change together with the catalog that contains
// it. The form is edited in place, so /Lang still follows it; a new form goes at the end. Objects
// 1 to 5 are in use, which makes the signature 6 and the widget 7.
TEST(Form, DirectOrMissingFormRewritesTheCatalog) {
    struct Case {
        std::string catalogExtra;
        std::string want;
    } cases[] = {
        {"", "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] /SigFlags 3 >> >>"},
        {" /AcroForm << /DA (x) /Fields [4 0 R 5 0 R] /NeedAppearances true >> /Lang (pt)",
         "<< /Type /Catalog /Pages 2 0 R /AcroForm << /DA <78> /Fields [4 0 R 5 0 R 7 0 R] /NeedAppearances true "
         "/SigFlags 3 >> /Lang <7074> >>"},
        // Other catalog entries are carried over untouched.
        {" /Perms << /DocMDP 5 0 R >> /DSS 5 0 R /Metadata 4 0 R",
         "<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 5 0 R >> /DSS 5 0 R /Metadata 4 0 R "
         "/AcroForm << /Fields [7 0 R] /SigFlags 3 >> >>"},
        // /Fields that is not an array is dropped for a fresh one.
        {" /AcroForm << /Fields 5 >>", "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] /SigFlags 3 >> >>"},
    };
    for (const auto& c : cases) {
        const Prepped r = prep(onePageBody("", c.catalogExtra).withTable("/Root 1 0 R"));
        EXPECT_EQ(r.obj("1 0"), c.want) << c.catalogExtra;
    }
}

// The reference leads to an array, so a new form takes its place in the catalog. Object 6 itself
// is left alone, but its number is taken, and the widget becomes 8.
TEST(Form, ReferenceToANonDictionaryCountsAsNoForm) {
    PdfBuilder b = onePageBody("", " /AcroForm 6 0 R");
    b.obj(6, "[1 2]");
    const Prepped r = prep(b.withTable("/Root 1 0 R"));
    EXPECT_EQ(r.obj("1 0"), "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] /SigFlags 3 >> >>");
    EXPECT_EQ(r.obj("6 0"), "<absent>");
}

// The array is read through its reference and copied into the form with the widget appended.
// Object 6 keeps its old content, so the update needs to rewrite the catalog alone.
TEST(Form, IndirectFieldsBecomeADirectArray) {
    PdfBuilder b = onePageBody("", " /AcroForm << /Fields 6 0 R >>");
    b.obj(6, "[4 0 R]");
    const Prepped r = prep(b.withTable("/Root 1 0 R"));
    EXPECT_EQ(r.obj("1 0"), "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 8 0 R] /SigFlags 3 >> >>");
    EXPECT_EQ(r.obj("6 0"), "<absent>");
}

// The flags are combined with 3 by a bitwise or, so bits already set survive: 4 gives 7 and 8
// gives 11. A value that is not a number counts as 0, and 3.9 is cut to 3; rounded to 4 it would
// give 7.
TEST(Form, SigFlags) {
    struct Case {
        std::string value;
        std::string want;
    } cases[] = {{"1", "3"}, {"2", "3"}, {"6 0 R", "7"}, {"(x)", "3"}, {"8", "11"}, {"3.9", "3"}};
    for (const auto& c : cases) {
        PdfBuilder b = onePageBody("", " /AcroForm << /SigFlags " + c.value + " >>");
        // Added in every case, used or not, so the widget's number is 8 throughout.
        b.obj(6, "4");
        const Prepped r = prep(b.withTable("/Root 1 0 R"));
        // /SigFlags was there before and keeps its place; /Fields is new and therefore comes after
        // it.
        EXPECT_EQ(r.obj("1 0"), "<< /Type /Catalog /Pages 2 0 R /AcroForm << /SigFlags " + c.want +
                                    " /Fields [8 0 R] >> >>")
            << c.value;
    }
}

// Existing annotations stay in front and the widget is appended. A value that is not an array is
// replaced, and the other entries of the page are carried over.
TEST(Page, AnnotsAreExtended) {
    struct Case {
        std::string pageExtra;
        std::string want;
    } cases[] = {
        {"", " /Annots [8 0 R]"},
        {" /Annots [5 0 R]", " /Annots [5 0 R 8 0 R]"},
        {" /Annots 6 0 R", " /Annots [4 0 R 5 0 R 8 0 R]"},  // indirect: copied into a direct array
        {" /Annots (bad)", " /Annots [8 0 R]"},
    };
    for (const auto& c : cases) {
        PdfBuilder b = onePageBody(c.pageExtra);
        b.obj(6, "[4 0 R 5 0 R]");
        const Prepped r = prep(b.withTable("/Root 1 0 R"));
        EXPECT_EQ(r.obj("3 0"), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << >>" +
                                    c.want + " >>")
            << c.pageExtra;
        // The indirect array is not changed, since another page could refer to the same object.
        EXPECT_EQ(r.obj("6 0"), "<absent>");
    }
}

TEST(Page, CatalogNamedAsThePageIsWrittenOnce) {
    // A damaged tree whose /Pages points back at the catalogue, which the
    // walk takes as the only page: one object carries both changes.
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 1 0 R /MediaBox [0 0 100 100] >>");
    const Prepped r = prep(b.withTable("/Root 1 0 R"));
    EXPECT_EQ(r.obj("1 0"), "<< /Type /Catalog /Pages 1 0 R /MediaBox [0 0 100 100] /AcroForm << /Fields [3 0 R] "
                            "/SigFlags 3 >> /Annots [3 0 R] >>");
    const std::string update = r.p.Data.substr(r.in.size());
    // The first and last match are the same, so the object occurs once. Two copies, one with the
    // form and one with the annotations, would each lack the other's change.
    EXPECT_EQ(update.find("1 0 obj"), update.rfind("1 0 obj"));
    // Objects 1, 2 (signature) and 3 (widget): one run of three entries.
    EXPECT_NE(update.find("xref\n1 3\n"), std::string::npos);
}

// The page has generation 2, which must appear both in its rewritten heading and in the widget's
// /P. It has no /MediaBox either; an invisible widget gets an all-zero rectangle.
TEST(Widget, InvisibleAndPageGeneration) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 2 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R >>", 2);
    const Prepped r = prep(b.withTable("/Root 1 0 R"));
    EXPECT_EQ(r.obj("3 2"), "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>");
    EXPECT_EQ(r.obj("5 0"),
              "<< /Type /Annot /Subtype /Widget /FT /Sig /T <54617672696E5369676E5F417373696E617475726131> "
              "/V 4 0 R /P 3 2 R /F 132 /Rect [0 0 0 0] >>");
}

TEST(Widget, VisibleWithAppearanceOnEveryRotation) {
    // A 360 x 217 page: a quarter of it is 180 x 54.25 as displayed when upright.
    const std::string fonts =
        "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> "
        "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >> >> "
        "/ProcSet [/PDF /Text] >>";
    struct Case {
        int rotate;
        // The bbox has the size as displayed, the rect the size on the unrotated page. At 90 the
        // matrix sends (x, y) to (-y, x), turning 108.5 x 90 into 90 x 108.5, the rect's size. It
        // needs no offset, because a viewer fits the transformed box onto the rect.
        std::string bbox, matrix, rect;
    } cases[] = {
        {0, "[0 0 180 54.25]", "", "[90 108.5 270 162.75]"},
        {90, "[0 0 108.5 90]", " /Matrix [0 1 -1 0 0 0]", "[90 54.25 180 162.75]"},
        {180, "[0 0 180 54.25]", " /Matrix [-1 0 0 -1 0 0]", "[90 54.25 270 108.5]"},
        {270, "[0 0 108.5 90]", " /Matrix [0 -1 1 0 0 0]", "[180 54.25 270 162.75]"},
    };
    for (const auto& c : cases) {
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // The rotation is set on the page tree node, so the page has to inherit it.
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate " + std::to_string(c.rotate) + " >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 360 217] >>");
        const Prepped r = prep(b.withTable("/Root 1 0 R"), opts(true));
        EXPECT_EQ(r.obj("5 0"),
                  "<< /Type /Annot /Subtype /Widget /FT /Sig /T <54617672696E5369676E5F417373696E617475726131> "
                  "/V 4 0 R /P 3 0 R /F 132 /Rect " + c.rect + " /AP << /N 6 0 R >> >>")
            << c.rotate;
        const std::string ap = r.obj("6 0");
        // 8 is the length of the stream keyword with the line feeds around it; the 10 taken off
        // below is the line feed and the word "endstream". /Length must therefore leave out the
        // line feed before that word.
        const std::string content = ap.substr(ap.find("\nstream\n") + 8);
        ASSERT_TRUE(content.ends_with("\nendstream")) << c.rotate;
        const std::size_t length = content.size() - 10;
        EXPECT_EQ(ap.substr(0, ap.find("\nstream\n")),
                  "<< /Type /XObject /Subtype /Form /FormType 1 /BBox " + c.bbox + c.matrix + " " + fonts +
                      " /Length " + std::to_string(length) + " >>")
            << c.rotate;
        EXPECT_TRUE(content.starts_with("q\n1 1 1 rg 0 0 ")) << c.rotate;
        // The first line feed ends the content and is counted in /Length; the second only
        // separates it from the keyword.
        EXPECT_TRUE(content.ends_with("Q\n\nendstream")) << c.rotate;
    }
}

// The objects cover the ways a name can be in use: 6 holds it directly, 7 through a reference to
// 8, and 9 is a text field with a kid that has a name of its own.
std::string fieldsDoc(const std::string& fieldsArray) {
    PdfBuilder b = onePageBody("", " /AcroForm << /Fields " + fieldsArray + " >>");
    b.obj(6, "<< /FT /Sig /T (TavrinSign_Assinatura1) >>");
    b.obj(7, "<< /FT /Sig /T 8 0 R >>");
    b.obj(8, "(TavrinSign_Assinatura3)");
    b.obj(9, "<< /FT /Tx /T (TavrinSign_Assinatura2) /Kids [10 0 R] >>");
    b.obj(10, "<< /T (TavrinSign_Assinatura4) >>");
    return b.withTable("/Root 1 0 R");
}

// The lowest free number wins: with 1 and 3 taken the answer is 2. Object 9 then takes 2 although
// it is no signature field, and 4 is chosen even though the kid bears that name. In the last case
// the bare 6 is a number, not a reference, so name 1 stays free.
TEST(UniqueFieldName, SkipsNamesInUse) {
    struct Case {
        std::string fields;
        std::string want;
    } cases[] = {
        {"[]", "TavrinSign_Assinatura1"},
        {"[6 0 R 7 0 R]", "TavrinSign_Assinatura2"},  // /T given directly and by reference
        {"[6 0 R 7 0 R 9 0 R]", "TavrinSign_Assinatura4"},  // kids are not looked at
        {"[7 0 R 42 (x) 6]", "TavrinSign_Assinatura1"},
    };
    for (const auto& c : cases) {
        const std::string pdf = fieldsDoc(c.fields);
        auto r = Open(pdf);
        ASSERT_TRUE(r.ok());
        const DictPtr catalog = (*r)->ResolveDict(Get((*r)->Trailer, "Root"));
        const DictPtr form = (*r)->ResolveDict(catalog->Get("AcroForm"));
        EXPECT_EQ(uniqueFieldName(**r, (*r)->ResolveArray(form->Get("Fields"))), c.want) << c.fields;
    }
    const std::string pdf = fieldsDoc("[]");  // the reader keeps a view of it
    auto r = Open(pdf);
    ASSERT_TRUE(r.ok());
    // A form without a /Fields array gives a null pointer here, which counts as no names in use.
    EXPECT_EQ(uniqueFieldName(**r, nullptr), "TavrinSign_Assinatura1");
}

// Entries that are not references count towards the limit as well. After 5000 fillers, 6 0 R is
// entry 5001 and its name is seen, so the answer is 2; after 5001 it is entry 5002, is not looked
// at, and the answer is 1.
TEST(UniqueFieldName, LooksAtTheFirst5001FieldsOnly) {
    for (const int filler : {5000, 5001}) {
        std::string fields = "[";
        for (int i = 0; i < filler; i++) fields += "0 ";
        fields += "6 0 R]";
        const std::string pdf = fieldsDoc(fields);
        auto r = Open(pdf);
        ASSERT_TRUE(r.ok());
        const DictPtr catalog = (*r)->ResolveDict(Get((*r)->Trailer, "Root"));
        const DictPtr form = (*r)->ResolveDict(catalog->Get("AcroForm"));
        EXPECT_EQ(uniqueFieldName(**r, (*r)->ResolveArray(form->Get("Fields"))),
                  filler == 5000 ? "TavrinSign_Assinatura2" : "TavrinSign_Assinatura1");
    }
}

}  // namespace
}  // namespace tavrin::pdf
