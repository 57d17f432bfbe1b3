// The system's PDF page renderer, as the preview and the command-line
// diagnosis reach it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/image.h"
#include "pdfcore/pagework.h"

namespace tavrin {

// Draws page pageIndex (from 0) of the PDF `width` pixels wide, the height
// following the page's displayed proportions. A failure carries a text for
// the log and the diagnosis; it never ends the program.
Result<Image> platformRenderPage(std::string_view pdf, int pageIndex, int width);

// A run of text on a page: a rectangle in fractions of the page as
// displayed (left, top, width, height; top-left origin, like a stamp's
// placement).
struct TextBox {
    double X = 0;
    double Y = 0;
    double W = 0;
    double H = 0;
};

// The same for a caller that has read the document already and measured the
// page's drawing work with it (nothing when it could not), so that the
// renderer need not read the document's structure again to plan its work.
// With textBoxes, the page's text boxes go there as well: none when the
// renderer cannot tell where the text is, or the page is not drawn.
Result<Image> platformRenderPage(std::string_view pdf, int pageIndex, int width,
                                 const std::optional<pdf::PageWork>& work,
                                 std::vector<TextBox>* textBoxes = nullptr);

// While one lives, the renderer may keep what it read of the last document
// between pages: the browser asks for page after page of the same document,
// and the host's message loop holds one for its whole session. Ending it
// ends whatever the renderer kept. One at a time.
class RenderSession {
public:
    RenderSession();
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;
};

// How the diagnosis names the page renderer ("renderizador do Windows" on
// Windows).
const char* platformRendererName();

// Tests put a renderer of their own in place of the system's (nullptr gives
// the system's back). Affects every caller of platformRenderPage.
using RenderPageFn = Result<Image> (*)(std::string_view pdf, int pageIndex, int width);
void setRenderPageForTesting(RenderPageFn fn);

}  // namespace tavrin
