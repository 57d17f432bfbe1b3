#include "platform/linux/poppler/held_document.h"

#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashTypes.h>

#include <algorithm>
#include <utility>

namespace tavrin::render {

namespace {

void ignorePopplerMessage(ErrorCategory, Goffset, const char*) {}

// Poppler's global settings (encodings, character maps, font lookup), made
// once in the process, before the first document.
void startPoppler() {
    if (globalParams) return;
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(ignorePopplerMessage);
}

bool turned(int rotation) { return rotation == 90 || rotation == 270; }

}  // namespace

std::unique_ptr<HeldDocument> HeldDocument::open(const char* bytes, std::size_t size, std::string& failure) {
    startPoppler();
    // The document owns the stream; the stream only views the bytes.
    auto doc = std::make_unique<PDFDoc>(new MemStream(bytes, 0, static_cast<Goffset>(size), Object(objNull)));
    // A document that needs a password does not open either.
    if (!doc->isOk()) {
        failure = "falha ao abrir o PDF";
        return nullptr;
    }
    return std::unique_ptr<HeldDocument>(new HeldDocument(bytes, size, std::move(doc)));
}

HeldDocument::HeldDocument(const char* bytes, std::size_t size, std::unique_ptr<PDFDoc> doc)
    : bytes_(bytes), size_(size), doc_(std::move(doc)) {
    // Red, green, blue on opaque white paper: nothing to undo, a quarter less
    // to draw and to send than with alpha.
    SplashColor paper;
    paper[0] = paper[1] = paper[2] = 255;
    out_ = std::make_unique<SplashOutputDev>(splashModeRGB8, 4, false, paper, true);
    out_->setFontAntialias(true);
    out_->setVectorAntialias(true);
    out_->setFreeTypeHinting(false, false);
    // Its font engine lives as long as the device: fonts and glyphs stay
    // for the document's next pages.
    out_->startDoc(doc_.get());
}

HeldDocument::~HeldDocument() = default;

int HeldDocument::pageCount() const { return doc_->getNumPages(); }

double HeldDocument::shownWidth(int pageIndex) const {
    const int n = pageIndex + 1;
    return turned(doc_->getPageRotate(n)) ? doc_->getPageCropHeight(n) : doc_->getPageCropWidth(n);
}

double HeldDocument::shownHeight(int pageIndex) const {
    const int n = pageIndex + 1;
    return turned(doc_->getPageRotate(n)) ? doc_->getPageCropWidth(n) : doc_->getPageCropHeight(n);
}

SplashBitmap* HeldDocument::draw(int pageIndex, double dpi, bool whole, int width, int top, int rows) {
    // The crop box, turned by the page's rotation, annotations included.
    if (whole) {
        doc_->displayPageSlice(out_.get(), pageIndex + 1, dpi, dpi, 0, false, true, false, -1, -1, -1, -1);
    } else {
        doc_->displayPageSlice(out_.get(), pageIndex + 1, dpi, dpi, 0, false, true, false, 0, top, width, rows);
    }
    return out_->getBitmap();
}

PageText HeldDocument::text(int pageIndex) const {
    // At 72 dots per inch the device's coordinates are the displayed page's
    // points, top-left origin, crop box and rotation applied as drawn.
    TextOutputDev reader(nullptr, false, 0, false, false);
    PageText text;
    if (!reader.isOk()) return text;
    doc_->displayPage(&reader, pageIndex + 1, 72, 72, 0, false, true, false);
    for (const TextFlow* flow = reader.getFlows(); flow != nullptr; flow = flow->getNext()) {
        for (const TextBlock* block = flow->getBlocks(); block != nullptr; block = block->getNext()) {
            PageRect b;
            block->getBBox(&b.x0, &b.y0, &b.x1, &b.y1);
            text.blocks.push_back(b);
            for (const TextLine* line = block->getLines(); line != nullptr; line = line->getNext()) {
                bool first = true;
                PageRect l;
                for (const TextWord* word = line->getWords(); word != nullptr; word = word->getNext()) {
                    PageRect w;
                    word->getBBox(&w.x0, &w.y0, &w.x1, &w.y1);
                    if (first) {
                        l = w;
                        first = false;
                    } else {
                        l = {std::min(l.x0, w.x0), std::min(l.y0, w.y0), std::max(l.x1, w.x1), std::max(l.y1, w.y1)};
                    }
                }
                if (!first) text.lines.push_back(l);
            }
        }
    }
    return text;
}

}  // namespace tavrin::render
