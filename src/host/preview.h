// The page preview shown by the extension: the page drawn by the system's
// renderer (or a placeholder page when it cannot be), as a base64 JPEG small
// enough for one native-messaging answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/image.h"
#include "host/json.h"
#include "platform/render.h"

namespace tavrin {

// Width in pixels at which pages are drawn for the preview.
inline constexpr int kPreviewWidth = 1240;

struct Preview {
    std::string imageBase64;  // a JPEG, standard base64 with padding
    bool rendered = false;    // false: the placeholder page was drawn instead
    // Where the page's text is, when asked for: none when the renderer
    // cannot tell (the placeholder page, a renderer that does not know).
    std::vector<TextBox> textBoxes;
};

// The preview of page pageIndex (from 0). Fails only when the PDF cannot be
// read, the page does not exist or no JPEG fits the budget; a failing
// renderer gives the placeholder page. withTextBoxes also asks the renderer
// where the page's text is.
Result<Preview> renderPreview(std::string_view pdf, std::int64_t pageIndex, bool withTextBoxes = false);

// The text boxes as the answer carries them: {"x","y","w","h"} objects,
// each number to four decimal places (a tenth of a pixel of the preview).
json::Array textBoxesJSON(const std::vector<TextBox>& boxes);

// The base64 JPEG of the picture within the size budget: quality lowered
// first, then the picture shrunk.
Result<std::string> encodePreview(Image image);

// The picture drawn over opaque white: fully opaque, in place of the given one.
Image flatten(Image image);

// An area average to round(width × factor) by round(height × factor), each
// at least 1. Reads only red, green and blue; the result is opaque.
Image downscale(const Image& image, double factor);

// Draws text in the bitmap font, centred on cx, its top at y, each font cell
// scale pixels square, replacing the pixels it covers. Characters the font
// lacks leave a blank cell.
void drawTinyText(Image& image, std::string_view text, int cx, int y, int scale, Rgba colour);

// The picture shown when no rendered page is available, in the proportions
// of a page of width by height points (A4 when either is not positive).
Image placeholderPage(double width, double height);

}  // namespace tavrin
