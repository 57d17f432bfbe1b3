// The document a renderer process holds, read once with Poppler's core
// interface, and the one Splash output device that draws all its pages: its
// font engine keeps the fonts it loaded and the glyphs it rasterised, so a
// later page of the same document draws without loading them again.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class PDFDoc;
class SplashOutputDev;
class SplashBitmap;

namespace tavrin::render {

// A rectangle of a displayed page in points, top-left origin.
struct PageRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Where a page's text is: its lines (words joined as Poppler reads them) and
// the blocks those lines make, in reading order.
struct PageText {
    std::vector<PageRect> lines;
    std::vector<PageRect> blocks;
};

class HeldDocument {
public:
    // Reads the PDF from the bytes, which must outlive the object; a
    // failure text when Poppler cannot read it or it needs a password.
    static std::unique_ptr<HeldDocument> open(const char* bytes, std::size_t size, std::string& failure);
    ~HeldDocument();
    HeldDocument(const HeldDocument&) = delete;
    HeldDocument& operator=(const HeldDocument&) = delete;

    bool holds(const char* bytes, std::size_t size) const { return bytes_ == bytes && size_ == size; }
    int pageCount() const;
    // The page (from 0) as displayed: its crop box, turned by its rotation.
    double shownWidth(int pageIndex) const;
    double shownHeight(int pageIndex) const;

    // Draws rows [top, top + rows) of the page at dpi, the whole page when
    // whole; the picture (RGB rows) stays the output device's until the
    // next drawing.
    SplashBitmap* draw(int pageIndex, double dpi, bool whole, int width, int top, int rows);

    // Where the page's text is, in points of the displayed page.
    PageText text(int pageIndex) const;

private:
    HeldDocument(const char* bytes, std::size_t size, std::unique_ptr<PDFDoc> doc);

    const char* bytes_;
    std::size_t size_;
    std::unique_ptr<PDFDoc> doc_;
    std::unique_ptr<SplashOutputDev> out_;
};

}  // namespace tavrin::render
