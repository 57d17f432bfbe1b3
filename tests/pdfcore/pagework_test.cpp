/*
 * Checks the two figures MeasurePageWork reports for a page: image samples, counted as width times
 * height, and content bytes. Small helpers write the bodies of images, forms and content streams,
 * and document() joins them into a one-page PDF. The cases refer to those bodies by object number,
 * so the order of the extra list matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pdf_builder.h"
#include "pdfcore/pagework.h"

namespace tavrin::pdf {
namespace {

using pdftest::PdfBuilder;

// The height is text so that a case can pass a reference such as 5 0 R or a wrong type such as
// (x). The stream itself is empty: the expected samples come from the dictionary alone.
std::string image(int width, const std::string& height) {
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + height +
           " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 0 >>\nstream\n\nendstream";
}

std::string form(const std::string& resources, const std::string& content = "") {
    // /Length counts content without the line ends around it, and the expected byte sums rely on
    // that.
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + resources + " /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

std::string contentStream(const std::string& content) {
    return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// Catalog 1, pages 2 (with pagesKeys), page 3 (with pageKeys), then the
// numbered extra objects from 4.
std::string document(const std::string& pagesKeys, const std::string& pageKeys,
                     const std::vector<std::string>& extra) {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pagesKeys + " >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + pageKeys + " >>");
    // extra[0] becomes object 4, extra[1] object 5. All objects must be added before xref(), which
    // writes the offsets recorded so far.
    for (std::size_t i = 0; i < extra.size(); i++) b.obj(static_cast<int>(i) + 4, extra[i]);
    b.xref("/Root 1 0 R");
    return b.data;
}

TEST(PageWork, CountsTheImagesThePageNames) {
    // An image counts once however many names lead to it: object 5 is both /Im on the page and
    // /Inner in the form, so the sum is 10*10 + 2*3 = 106, not 206. A form that names itself must
    // not loop or count its image twice.
    const struct {
        const char* what;
        std::string pdf;
        std::uint64_t samples;
    } cases[] = {
        {"no resources", document("", "", {}), 0},
        {"one image beside a font",
         document("", "/Resources << /Font << /F1 5 0 R >> /XObject << /Im1 4 0 R >> >>",
                  {image(100, "50"), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}),
         5000},
        {"resources inherited from the page tree", document("/Resources << /XObject << /I 4 0 R >> >>", "",
                                                            {image(30, "20")}),
         600},
        {"the page's own resources win over inherited ones",
         document("/Resources << /XObject << /I 4 0 R >> >>", "/Resources << >>", {image(30, "20")}), 0},
        {"an image in a form, and the same image named again once",
         document("", "/Resources << /XObject << /Fm 4 0 R /Im 5 0 R /Im2 6 0 R >> >>",
                  {form("<< /XObject << /Inner 5 0 R >> >>"), image(10, "10"), image(2, "3")}),
         106},
        {"a form naming itself", document("", "/Resources << /XObject << /Fm 4 0 R >> >>",
                                          {form("<< /XObject << /Self 4 0 R /Im 5 0 R >> >>"), image(7, "1")}),
         7},
        {"a height given by reference", document("", "/Resources << /XObject << /Im 4 0 R >> >>",
                                                 {image(9, "5 0 R"), "11"}),
         99},
        {"sizes that are not positive numbers", document("", "/Resources << /XObject << /A 4 0 R /B 5 0 R >> >>",
                                                          {image(-3, "5"), image(4, "(x)")}),
         0},
    };
    for (const auto& c : cases) {
        Result<PageWork> work = MeasurePageWork(c.pdf, 0);
        ASSERT_TRUE(work.ok()) << c.what << ": " << work.error().text();
        EXPECT_EQ(work->ImageSamples, c.samples) << c.what;
    }
}

TEST(PageWork, CountsTheContentStreamsAndForms) {
    // Stream lengths are added with no separator between array parts: 1 + 5 = 6, and the missing
    // object 9 adds nothing. A form's 12 bytes join the page's 6 to give 18.
    const struct {
        const char* what;
        std::string pdf;
        std::uint64_t bytes;
    } cases[] = {
        {"no contents", document("", "", {}), 0},
        {"one stream", document("", "/Contents 4 0 R", {contentStream("0 0 m 10 10 l S")}), 15},
        {"an array of streams, one of them missing",
         document("", "/Contents [4 0 R 9 0 R 5 0 R]", {contentStream("q"), contentStream("Q 1 w")}), 6},
        {"a form's own content",
         document("", "/Contents 4 0 R /Resources << /XObject << /Fm 5 0 R >> >>",
                  {contentStream("/Fm Do"), form("<< >>", "0 0 5 5 re f")}),
         18},
    };
    for (const auto& c : cases) {
        Result<PageWork> work = MeasurePageWork(c.pdf, 0);
        ASSERT_TRUE(work.ok()) << c.what << ": " << work.error().text();
        EXPECT_EQ(work->ContentBytes, c.bytes) << c.what;
    }
}

TEST(PageWork, NestedFormsAreFollowedOnlySoDeep) {
    // Forms 4 → 5 → ... → 11, the last one naming an image.
    std::vector<std::string> objects;
    // Forms 4 to 10 each name the next; 11 is the eighth in the chain.
    for (int n = 4; n < 11; n++) objects.push_back(form("<< /XObject << /F " + std::to_string(n + 1) + " 0 R >> >>"));
    objects.push_back(form("<< /XObject << /Im 12 0 R >> >>"));
    objects.push_back(image(5, "5"));
    Result<PageWork> work = MeasurePageWork(document("", "/Resources << /XObject << /F 4 0 R >> >>", objects), 0);
    ASSERT_TRUE(work.ok());
    // Reaching the image would give 25. Too deep a chain is cut off without an error.
    EXPECT_EQ(work->ImageSamples, 0u);
}

TEST(PageWork, PageOutsideTheDocumentFails) {
    // Page indexes start at 0, so 1 is just past the only page.
    EXPECT_FALSE(MeasurePageWork(document("", "", {}), 1).ok());
    EXPECT_FALSE(MeasurePageWork(document("", "", {}), -1).ok());
    EXPECT_FALSE(MeasurePageWork("not a pdf", 0).ok());
}

}  // namespace
}  // namespace tavrin::pdf
