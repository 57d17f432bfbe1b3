/*
 * Checks how the page list is read from a PDF: the walk over the /Pages tree, the lookup of one
 * page by index, and the page sizes reported to users. Test files are assembled in memory from
 * object bodies by doc, or by tree when just the attributes of the pages matter. Their bytes then
 * go to Open and on to Pages or PageAt, or straight to Info. The listing from Pages is the
 * reference: PageAt has to agree with it page by page and error by error. Object numbers follow
 * from the position of a body in its list, so inserting a body shifts every reference after it.
 */
#include <gtest/gtest.h>

#include "pdf_builder.h"
#include "pdfcore/pages.h"
#include "pdfcore/reader.h"

namespace tavrin::pdf {
namespace {

using pdftest::PdfBuilder;

// Compared word for word with the errors from the walk and from Info, so this text and the
// library's have to change together.
const std::string kDamaged =
    "a estrutura interna deste PDF está danificada; salve-o novamente (por exemplo, com Imprimir → Salvar como "
    "PDF) e tente outra vez";

// A document from object bodies numbered from 1; object 1 is the catalog.
std::string doc(const std::vector<std::string>& bodies, const std::string& trailer = "/Root 1 0 R") {
    PdfBuilder b;
    // Object 0 is reserved in PDF, so the body at index i becomes object i + 1.
    for (std::size_t i = 0; i < bodies.size(); i++) b.obj(static_cast<int>(i + 1), bodies[i]);
    // Written last, once every object is in the data, because the table records where they are.
    b.xref(trailer);
    return b.data;
}

// A catalog, a root /Pages node with the given keys, and pages 3, 4, ...
// with the given keys each.
std::string tree(const std::string& rootKeys, const std::vector<std::string>& pageKeys) {
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    // Object 1 is the catalog and object 2 the root, so page i is object i + 3; two pages give "3
    // 0 R 4 0 R ". The pages have to be pushed in this same order below.
    for (std::size_t i = 0; i < pageKeys.size(); i++) kids += std::to_string(i + 3) + " 0 R ";
    bodies.push_back("<< /Type /Pages /Kids [" + kids + "] " + rootKeys + " >>");
    for (const std::string& k : pageKeys) bodies.push_back("<< /Type /Page /Parent 2 0 R " + k + " >>");
    return doc(bodies);
}

// An empty error means success. Otherwise pages is empty.
struct Listed {
    std::string error;
    std::vector<Page> pages;
};

Listed pagesOf(const std::string& data) {
    Result<std::unique_ptr<Reader>> r = Open(data);
    // The prefix keeps a failure to open apart from a failure of the walk, so a test that expects
    // a walk error cannot pass because the file did not open at all.
    if (!r) return {"open: " + r.error().text(), {}};
    Result<std::vector<Page>> p = (*r)->Pages();
    if (!p) return {p.error().text(), {}};
    // The reader is destroyed on return, and the data is often a temporary of the caller. The
    // tests still read the boxes and Dict afterwards, so a Page must keep these by itself.
    return {"", std::move(p).value()};
}

TEST(PagesTest, BoxesAndRotation) {
    struct Case {
        const char* what;
        std::string rootKeys;
        std::string pageKeys;
        Box media;
        Box crop;
        // The angle is brought into one turn and cut down to a multiple of 90: 450 gives 90, 100
        // gives 90, and -1 is 359 and gives 270. A value that is not a number counts as absent, so
        // the inherited one applies.
        int rotate;
    };
    // US Letter in points, the size used when neither the page nor its ancestors have a usable
    // media box.
    const Box letter{0, 0, 612, 792};
    // An unusable box is ignored as a whole and the search goes on with the parent, so a page with
    // zero width gets the inherited 100 by 200. Finite corners are not enough: from -1e308 to
    // 1e308 the width overflows to infinity. A crop box is clipped to the media box, and the media
    // box replaces it when the overlap is 1 point or less: 99 to 100 is dropped, 98.5 to 100 is
    // kept.
    const Case cases[] = {
        {"no media box anywhere", "", "", letter, letter, 0},
        {"inherited media box", "/MediaBox [0 0 100 200]", "", {0, 0, 100, 200}, {0, 0, 100, 200}, 0},
        {"own media box wins", "/MediaBox [0 0 100 200]", "/MediaBox [0 0 300 400]", {0, 0, 300, 400},
         {0, 0, 300, 400}, 0},
        {"reversed corners", "", "/MediaBox [612 792 0 0]", letter, letter, 0},
        {"zero width ignored", "/MediaBox [0 0 100 200]", "/MediaBox [5 0 5 300]", {0, 0, 100, 200},
         {0, 0, 100, 200}, 0},
        {"three numbers ignored", "", "/MediaBox [0 0 300]", letter, letter, 0},
        {"non-number ignored", "", "/MediaBox [0 0 /x 300]", letter, letter, 0},
        {"infinite ignored", "", "/MediaBox [0 0 inf 300]", letter, letter, 0},
        {"not-a-number ignored", "", "/MediaBox [0 0 nan 300]", letter, letter, 0},
        {"width beyond the double range ignored", "", "/MediaBox [-1e308 0 1e308 300]", letter, letter, 0},
        {"reals", "", "/MediaBox [0.5 -.5 100.25 200]", {0.5, -0.5, 100.25, 200}, {0.5, -0.5, 100.25, 200}, 0},
        {"crop box inside", "", "/CropBox [10 20 110 220]", letter, {10, 20, 110, 220}, 0},
        {"crop box clipped", "", "/MediaBox [0 0 100 100] /CropBox [50 50 200 200]", {0, 0, 100, 100},
         {50, 50, 100, 100}, 0},
        {"crop box outside", "", "/MediaBox [0 0 100 100] /CropBox [200 200 300 300]", {0, 0, 100, 100},
         {0, 0, 100, 100}, 0},
        {"overlap of 1 point", "", "/MediaBox [0 0 100 100] /CropBox [99 0 200 100]", {0, 0, 100, 100},
         {0, 0, 100, 100}, 0},
        {"overlap just above 1 point", "", "/MediaBox [0 0 100 100] /CropBox [98.5 0 200 100]", {0, 0, 100, 100},
         {98.5, 0, 100, 100}, 0},
        {"inherited crop box", "/CropBox [10 10 50 50]", "", letter, {10, 10, 50, 50}, 0},
        {"rotate -90", "", "/Rotate -90", letter, letter, 270},
        {"rotate 450", "", "/Rotate 450", letter, letter, 90},
        {"rotate 45", "", "/Rotate 45", letter, letter, 0},
        {"rotate 100", "", "/Rotate 100", letter, letter, 90},
        {"rotate -1", "", "/Rotate -1", letter, letter, 270},
        {"rotate real", "", "/Rotate 180.7", letter, letter, 180},
        {"rotate not a number", "/Rotate 90", "/Rotate /x", letter, letter, 90},
        {"inherited rotate", "/Rotate 90", "", letter, letter, 90},
        {"own rotate wins", "/Rotate 90", "/Rotate 0", letter, letter, 0},
    };
    for (const Case& c : cases) {
        const Listed l = pagesOf(tree(c.rootKeys, {c.pageKeys}));
        // The checks on error and size use ASSERT because pages[0] below must exist.
        ASSERT_EQ(l.error, "") << c.what;
        ASSERT_EQ(l.pages.size(), 1u) << c.what;
        const Page& p = l.pages[0];
        EXPECT_EQ(p.MediaBox, c.media) << c.what;
        EXPECT_EQ(p.CropBox, c.crop) << c.what;
        EXPECT_EQ(p.Rotate, c.rotate) << c.what;
        EXPECT_EQ(p.Ref, (Ref{3, 0})) << c.what;
        EXPECT_TRUE(p.Dict->Get("Type").isName("Page")) << c.what;
    }
}

// The page is object 3. Its box is the array in object 4, whose third element leads to the 400 in
// object 5. /Kids is the array in object 6, and the rotation in object 7 is inherited from the
// root.
TEST(PagesTest, IndirectValues) {
    // Boxes, their elements and /Rotate may be references.
    const Listed l = pagesOf(doc({"<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids 6 0 R /Rotate 7 0 R >>",
                                  "<< /Type /Page /MediaBox 4 0 R >>",
                                  "[0 0 5 0 R 500]",
                                  "400",
                                  "[3 0 R]",
                                  "270"}));
    ASSERT_EQ(l.error, "");
    ASSERT_EQ(l.pages.size(), 1u);
    EXPECT_EQ(l.pages[0].MediaBox, (Box{0, 0, 400, 500}));
    EXPECT_EQ(l.pages[0].Rotate, 270);
}

TEST(PagesTest, TreeShapes) {
    struct Case {
        const char* what;
        std::vector<std::string> bodies;
        std::string want;  // page object numbers joined by spaces, or the error
    };
    const std::string cat = "<< /Type /Catalog /Pages 2 0 R >>";
    // A kid of type Page is a page even if it has /Kids. Otherwise /Kids, even an empty one, makes
    // it a node; without /Kids, a kid of type Pages adds nothing and any other dictionary is a
    // page. Kids that are no references or lead to no dictionary are passed over. The catalog is
    // stricter: a /Pages that is missing or direct means damage, while a reference that leads
    // nowhere just yields no pages.
    const Case cases[] = {
        {"nested in order",
         {cat, "<< /Type /Pages /Kids [3 0 R 5 0 R] >>", "<< /Type /Pages /Kids [4 0 R 6 0 R] >>",
          "<< /Type /Page >>", "<< /Type /Page >>", "<< /Type /Page >>"},
         "4 6 5"},
        {"no type with empty kids is a node", {cat, "<< /Kids [3 0 R 4 0 R] >>", "<< /Kids [] >>", "<< >>"}, "4"},
        {"no type, no kids is a page", {cat, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Foo 1 >>"}, "3"},
        {"type Page with kids is a page", {cat, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page /Kids [] >>"},
         "3"},
        {"type Pages without kids", {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", "<< /Type /Pages >>",
                                     "<< /Type /Page >>"},
         "4"},
        {"other type with kids is a node",
         {cat, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Foo /Kids [4 0 R] >>", "<< /Type /Page >>"}, "4"},
        {"kids not references are skipped",
         {cat, "<< /Type /Pages /Kids [<< /Type /Page >> 3 (x) 3 0 R] >>", "<< /Type /Page >>"}, "3"},
        {"unresolvable kids are skipped",
         {cat, "<< /Type /Pages /Kids [9 0 R 3 0 R 4 0 R] >>", "<< /Type /Page >>", "[1 2]"}, "3"},
        // As renderers count them: a node naming one of its ancestors skips
        // that kid, while a page or node named twice counts each time.
        {"kids naming an ancestor are skipped",
         {cat, "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] >>", "<< /Type /Pages /Kids [2 0 R 4 0 R 3 0 R] >>",
          "<< /Type /Page >>"},
         "4 4"},
        {"page listed twice counts twice",
         {cat, "<< /Type /Pages /Kids [3 0 R 3 0 R 4 0 R] >>", "<< /Type /Page >>", "<< /Type /Page >>"}, "3 3 4"},
        {"node listed twice counts twice",
         {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] >>", "<< /Type /Pages /Kids [5 0 R] >>",
          "<< /Type /Page >>", "<< /Type /Page >>"},
         "5 4 5"},
        {"generation is not looked at", {cat, "<< /Type /Pages /Kids [3 5 R] >>", "<< /Type /Page >>"}, "3"},
        {"kids by reference", {cat, "<< /Type /Pages /Kids 3 0 R >>", "[4 0 R]", "<< /Type /Page >>"}, "4"},
        {"type by reference", {cat, "<< /Type 3 0 R /Kids [4 0 R] >>", "/Pages", "<< /Type /Page >>"}, "4"},
        {"no pages", {cat, "<< /Type /Pages /Kids [] >>"}, "o PDF não tem páginas"},
        {"root not a dictionary", {cat, "[1 2]"}, "o PDF não tem páginas"},
        {"root absent", {cat}, "o PDF não tem páginas"},
        {"pages direct", {"<< /Type /Catalog /Pages << /Type /Pages /Kids [] >> >>"}, kDamaged},
        {"pages missing", {"<< /Type /Catalog >>"}, kDamaged},
        {"catalog not a dictionary", {"[1 2]"}, kDamaged},
        {"catalog a stream", {"<< /Pages 2 0 R /Length 0 >>\nstream\n\nendstream", "<< /Kids [3 0 R] >>", "<< >>"},
         "3"},
    };
    for (const Case& c : cases) {
        const Listed l = pagesOf(doc(c.bodies));
        std::string got = l.error;
        if (got.empty()) {
            // Joins the object numbers in listing order, so order and repetition are checked along
            // with the set of pages.
            for (const Page& p : l.pages) got += (got.empty() ? "" : " ") + std::to_string(p.Ref.Num);
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
    // An /Info that points to no object changes nothing: the error is still the one for the
    // missing /Pages.
    EXPECT_EQ(pagesOf(doc({"<< /Type /Catalog >>"}, "/Root 1 0 R /Info 2 0 R")).error, kDamaged);
    // A /Root that names nothing readable.
    EXPECT_EQ(pagesOf(doc({"<< /Type /Catalog /Pages 2 0 R >>"}, "/Root 7 0 R")).error, kDamaged);
}

TEST(PagesTest, DepthLimit) {
    // A chain of /Pages nodes: the root (object 2) at depth 0, node k at
    // depth k - 2, and a page below the last one.
    const auto chain = [](int nodes) {
        std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>"};
        // Each node names the next object number, and the last one, node nodes + 1, names the page
        // pushed after the loop. With 64 nodes the last is object 65 at depth 63, and its page is
        // object 66 at depth 64.
        for (int k = 2; k < 2 + nodes; k++) bodies.push_back("<< /Type /Pages /Kids [" + std::to_string(k + 1) + " 0 R] >>");
        bodies.push_back("<< /Type /Page >>");
        return doc(bodies);
    };
    // 64 nodes: the page sits at depth 64 and is found.
    EXPECT_EQ(pagesOf(chain(64)).pages.size(), 1u);
    // 65 nodes: the page would be at depth 65.
    EXPECT_EQ(pagesOf(chain(65)).error, "o PDF não tem páginas");
}

TEST(PagesTest, PageLimit) {
    // A node listing 200,001 distinct pages.
    PdfBuilder b;
    // One more than the 200,000 pages a document may have.
    const int n = 200001;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    kids.reserve(static_cast<std::size_t>(n) * 9);
    for (int k = 0; k < n; k++) kids += std::to_string(k + 3) + " 0 R ";
    b.obj(2, "<< /Type /Pages /Kids [" + kids + "] >>");
    // A dictionary without /Type and /Kids counts as a page, so these minimal bodies are enough
    // and keep the file small.
    for (int k = 0; k < n; k++) b.obj(k + 3, "<<>>");
    b.xref("/Root 1 0 R");
    EXPECT_EQ(pagesOf(b.data).error, "PDF com páginas demais");
    // The first kid turned into a string of the same length, which is
    // skipped: exactly 200,000 pages are accepted.
    std::string d = b.data;
    // The equal length matters because the xref table already holds the position of each object,
    // and a shift would make them wrong. The + 1 steps over the bracket, which is in the search
    // text to tie the match to the start of /Kids.
    d.replace(d.find("[3 0 R") + 1, 5, "(   )");
    EXPECT_EQ(pagesOf(d).pages.size(), 200000u);
}

TEST(PagesTest, SharedNodesCannotMultiplyTheWalk) {
    // Forty nodes, each naming the next one twice and no page: 2^40 paths,
    // refused once the walk has taken too many steps.
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>"};
    // No other limit stops this tree. It is about 40 levels deep, below the 64 allowed, it has no
    // pages to count, and no node names an ancestor, so each repeated kid is followed again. The
    // number of visits doubles per level, and a bound on the steps is what ends the walk.
    for (int k = 2; k < 42; k++) {
        bodies.push_back("<< /Type /Pages /Kids [" + std::to_string(k + 1) + " 0 R " + std::to_string(k + 1) + " 0 R] >>");
    }
    // Object 42, named by the last node, is an empty node, so the tree is well formed to its end
    // and holds no page.
    bodies.push_back("<< /Type /Pages /Kids [] >>");
    EXPECT_EQ(pagesOf(doc(bodies)).error, kDamaged);
}

TEST(PagesTest, PageAtIsThePageOfTheWalk) {
    // Every page PageAt finds must be the listing's page of that index,
    // whatever the nodes' /Count claim, and no index beyond the listing
    // finds one.
    struct Case {
        const char* what;
        std::vector<std::string> bodies;
    };
    const std::string cat = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string page = "<< /Type /Page >>";
    // Pages of different sizes, so that picking the wrong one also shows up in MediaBox.
    const auto sized = [](int w, int h) {
        return "<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) + "] >>";
    };
    // Root 2 with nodes 3 and 4 holding pages 5 6 and 7 8.
    const auto balanced = [&](const std::string& rootCount, const std::string& count3, const std::string& count4) {
        // The counts are inserted as raw text, so a case can make one wrong, negative or a real,
        // or leave it out with an empty string. There are four pages whatever the counts say.
        return std::vector<std::string>{cat,
                                        "<< /Type /Pages /Kids [3 0 R 4 0 R] " + rootCount + " >>",
                                        "<< /Type /Pages /Kids [5 0 R 6 0 R] " + count3 + " >>",
                                        "<< /Type /Pages /Kids [7 0 R 8 0 R] " + count4 + " >>",
                                        page, page, page, page};
    };
    // The hardest cases are counts that add up and are still wrong. In "wrong count repeated by
    // the parent", node 3 claims 1 page but has 2, and the root's 2 matches that sum. Skipping
    // node 3 by its count would give object 4 for index 1, where the listing has object 6. In
    // "counted kid missing", node 3 claims 2 but has 1, so index 2 would land on object 4 instead
    // of object 5.
    const Case cases[] = {
        {"balanced", balanced("/Count 4", "/Count 2", "/Count 2")},
        {"uneven",
         {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 6 >>", page,
          "<< /Type /Pages /Kids [6 0 R 7 0 R] /Count 4 >>", page,
          "<< /Type /Pages /Kids [8 0 R 9 0 R 10 0 R] /Count 3 >>", page, page, page, page}},
        {"inherited attributes",
         {cat,
          "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 500 600] /Rotate 90 /Resources << /A 1 >> >>",
          "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 /CropBox [10 10 300 400] /Rotate 180 >>",
          "<< /Type /Page /Resources << /B 2 >> /MediaBox 7 0 R >>", "<< /Type /Page /Rotate -90 >>",
          "<< /Type /Page /MediaBox [0 0 100 100] /CropBox [5 5 50 50] >>", "[0 0 200 250]"}},
        {"root count too big", balanced("/Count 5", "/Count 2", "/Count 2")},
        {"root count too small", balanced("/Count 3", "/Count 2", "/Count 2")},
        {"inner count too big", balanced("/Count 4", "/Count 2", "/Count 3")},
        {"inner count too small", balanced("/Count 4", "/Count 2", "/Count 1")},
        {"count too big before the page", balanced("/Count 4", "/Count 3", "/Count 2")},
        {"count too small before the page", balanced("/Count 4", "/Count 1", "/Count 2")},
        {"negative count", balanced("/Count 4", "/Count -2", "/Count 2")},
        {"missing count", balanced("/Count 4", "/Count 2", "")},
        {"root count missing", balanced("", "/Count 2", "/Count 2")},
        {"count not an integer", balanced("/Count 4", "/Count 2.0", "/Count 2")},
        {"count by reference",
         {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 9 0 R >>", "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 >>",
          "<< /Type /Pages /Kids [7 0 R 8 0 R] /Count 2 >>", page, page, page, page, "4"}},
        // An inner count too small, repeated in its parent's sum: the pages
        // listed are 200x100, 300x600 and 400x200.
        {"wrong count repeated by the parent",
         {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 1 >>",
          sized(400, 200), sized(200, 100), sized(300, 600)}},
        // A counted kid that is a dangling reference: the pages listed are
        // one page, then 300x600 and 400x200.
        {"counted kid missing",
         {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 4 >>", "<< /Type /Pages /Kids [6 0 R 9 0 R] /Count 2 >>",
          sized(300, 600), sized(400, 200), page}},
        {"kid not a dictionary", {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 2 >>", page, "[1 2]", page}},
        {"kid missing", {cat, "<< /Type /Pages /Kids [3 0 R 9 0 R 4 0 R] /Count 2 >>", page, page}},
        {"kid not a reference", {cat, "<< /Type /Pages /Kids [3 0 R 7 4 0 R] /Count 2 >>", page, page}},
        {"repeated kids",
         {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R 4 0 R] /Count 6 >>", page,
          "<< /Type /Pages /Kids [5 0 R 5 0 R] /Count 2 >>", page}},
        {"cycle",
         {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page,
          "<< /Type /Pages /Kids [2 0 R 5 0 R] /Count 1 >>", page}},
        {"node naming itself", {cat, "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 1 >>", page}},
        {"pages node without kids", {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1 >>", "<< /Type /Pages /Count 0 >>", page}},
        {"root is a page", {cat, "<< /Type /Page /MediaBox [0 0 10 20] >>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One reader for both, so that both hand out the same objects.
        const std::string data = doc(c.bodies);
        Result<std::unique_ptr<Reader>> r = Open(data);
        ASSERT_TRUE(r);
        Result<std::vector<Page>> walked = (*r)->Pages();
        ASSERT_TRUE(walked) << walked.error().text();
        // Each index is looked up, not just one, because a wrong count may leave the pages before
        // it correct and shift those after it.
        for (std::size_t i = 0; i < walked->size(); i++) {
            const Result<PageLookup> p = (*r)->PageAt(static_cast<std::int64_t>(i));
            ASSERT_TRUE(p) << p.error().text();
            ASSERT_TRUE(p->page) << "page " << i;
            const Page& w = (*walked)[i];
            EXPECT_EQ(p->page->Ref, w.Ref) << "page " << i;
            // This compares pointers, not content, and so does the check of Resources below. That
            // is why both lists must come from one reader.
            EXPECT_EQ(p->page->Dict, w.Dict) << "page " << i;
            EXPECT_EQ(p->page->MediaBox, w.MediaBox) << "page " << i;
            EXPECT_EQ(p->page->CropBox, w.CropBox) << "page " << i;
            EXPECT_EQ(p->page->Rotate, w.Rotate) << "page " << i;
            EXPECT_EQ(p->page->Resources.dict(), w.Resources.dict()) << "page " << i;
        }
        // No page past the end, nor before the start; the count is the listing's.
        const auto n = static_cast<std::int64_t>(walked->size());
        // An index out of range is not an error: the lookup succeeds with no page, and pageCount
        // tells the caller how many there really are, even where /Count claims something else.
        for (std::int64_t i : {std::int64_t{-1}, n, n + 1}) {
            const Result<PageLookup> p = (*r)->PageAt(i);
            ASSERT_TRUE(p) << p.error().text();
            EXPECT_FALSE(p->page) << "page " << i;
            EXPECT_EQ(p->pageCount, walked->size()) << "page " << i;
        }
    }
}

TEST(PagesTest, PageAtMeetsTheWalksFailures) {
    // A page beyond depth 64, a tree without pages, a missing catalogue:
    // PageAt fails as Pages() does.
    std::vector<std::string> deep = {"<< /Type /Catalog /Pages 2 0 R >>"};
    // Objects 2 to 66 are 65 nodes, which puts the page, object 67, at depth 65, one too deep.
    // Each /Count still promises it, so PageAt must apply the depth limit and not believe the
    // count.
    for (int k = 2; k < 67; k++) deep.push_back("<< /Type /Pages /Kids [" + std::to_string(k + 1) + " 0 R] /Count 1 >>");
    deep.push_back("<< /Type /Page >>");
    // The second document claims 3 pages with an empty /Kids, and the third has no /Pages at all.
    const std::string cases[] = {
        doc(deep),
        doc({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 3 >>"}),
        doc({"<< /Type /Catalog >>"}),
    };
    for (const std::string& data : cases) {
        Result<std::unique_ptr<Reader>> r = Open(data);
        ASSERT_TRUE(r);
        const Result<std::vector<Page>> walked = (*r)->Pages();
        ASSERT_FALSE(walked);
        const Result<PageLookup> p = (*r)->PageAt(0);
        ASSERT_FALSE(p);
        // The expected text is taken from the walk itself, so this holds the two to the same error
        // without fixing its wording.
        EXPECT_EQ(p.error().text(), walked.error().text());
    }
}

TEST(InfoTest, DisplayedSizes) {
    // Sizes are those of the crop box as displayed, rounded to two decimals. A quarter turn swaps
    // the sides, so 595.276 by 841.89 turned by 90 is 841.89 wide and 595.28 high, while 180
    // leaves them as they are.
    Result<std::vector<PageInfo>> info = Info(tree("/MediaBox [0 0 595.276 841.89]", {"/Rotate 90", "", "/Rotate 180",
                                                                                     "/CropBox [0 0 100.125 50.005]"}));
    ASSERT_TRUE(info) << info.error().text();
    ASSERT_EQ(info->size(), 4u);
    const PageInfo& a = (*info)[0];
    EXPECT_EQ(a.Index, 0);
    EXPECT_DOUBLE_EQ(a.Width, 841.89);
    EXPECT_DOUBLE_EQ(a.Height, 595.28);
    EXPECT_EQ(a.Rotation, 90);
    EXPECT_EQ((*info)[1].Index, 1);
    EXPECT_DOUBLE_EQ((*info)[1].Width, 595.28);
    EXPECT_DOUBLE_EQ((*info)[1].Height, 841.89);
    EXPECT_EQ((*info)[2].Rotation, 180);
    EXPECT_DOUBLE_EQ((*info)[2].Width, 595.28);
    // Halves round away from zero (100.125 * 100 is exactly 10012.5).
    EXPECT_DOUBLE_EQ((*info)[3].Width, 100.13);
    EXPECT_DOUBLE_EQ((*info)[3].Height, 50.01);

    // Sizes too large to scale by 100 are reported as they are.
    info = Info(tree("", {"/MediaBox [0 0 1e307 5e306]"}));
    ASSERT_TRUE(info);
    // Times 100, both 1e307 and 5e306 would exceed the largest double, about 1.8e308, and rounding
    // would turn them into infinity.
    EXPECT_DOUBLE_EQ((*info)[0].Width, 1e307);
    EXPECT_DOUBLE_EQ((*info)[0].Height, 5e306);
}

TEST(InfoTest, Failures) {
    // One page without keys of its own. The empty list used further down instead gives a tree with
    // no pages.
    const std::string pages = tree("", {""});
    EXPECT_EQ(Info("not a pdf").error().text(), "o arquivo não é um PDF válido");
    // Cutting at the last startxref removes the pointer to the xref table. The start still looks
    // like a PDF, so the answer is damage and not "not a PDF".
    EXPECT_EQ(Info(pages.substr(0, pages.rfind("startxref"))).error().text(), kDamaged);
    EXPECT_EQ(Info(tree("", {})).error().text(), "o PDF não tem páginas");
    // Encrypted: refused although it opens and has pages.
    const std::string enc = doc({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Page >>"},
              "/Root 1 0 R /Encrypt << /Filter /Standard >>");
    // Nothing in this document is really encrypted: the /Encrypt entry in the trailer is enough
    // for the refusal.
    EXPECT_EQ(Info(enc).error().text(),
              "este PDF é protegido por senha ou criptografia e não pode ser assinado por aqui; remova a proteção e "
              "tente novamente");
}

}  // namespace
}  // namespace tavrin::pdf
