// The visible stamp: where it goes on the page, whatever the page's rotation
// and crop box, and the content stream that draws it so that its texts
// always fit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "pdfcore/objects.h"
#include "pdfcore/pages.h"
#include "pdfcore/wintext.h"

namespace tavrin::pdf {

// A stamp position in fractions of the page as displayed (after rotation and
// crop box), from its top-left corner.
struct Placement {
    std::int64_t Page = 0;  // 0-based page index
    double X = 0;           // left edge, fraction of the displayed width
    double Y = 0;           // top edge, fraction of the displayed height, downward
    double W = 0;           // width, fraction of the displayed width
    double H = 0;           // height, fraction of the displayed height
};

// Where the widget goes and the size of the space its appearance draws in.
struct StampGeometry {
    Box rect;   // widget rectangle in page coordinates
    double w;   // stamp width as displayed, in points
    double h;   // stamp height as displayed, in points
};

// The placement mapped onto the page; the part outside the page is cut off.
// Fails with "posição do selo inválida" or "o selo ficou pequeno demais ou
// fora da página".
Result<StampGeometry> stampGeometry(const Placement& placement, const Page& page);

// One line of stamp text.
struct stampLine {
    std::string text;  // WinAnsi bytes
    bool bold;         // F2 (Helvetica-Bold) when true, F1 (Helvetica) otherwise
    double rel;        // size relative to the stamp's base size
    std::array<double, 3> color;  // fill colour, red, green, blue
};

// The content stream of a stamp of w by h points: white box, accent bar,
// border, and the title, holder and further lines, dropped, shrunk or cut
// to fit. Uses the fonts F1 (Helvetica) and F2 (Helvetica-Bold).
std::string buildAppearance(std::string_view title, std::string_view holder,
                            const std::vector<std::string>& lines, double w, double h);

// The bytes unchanged when they fit maxWidth at the given size; otherwise the
// longest prefix that fits together with an ellipsis (0x85), trailing spaces
// removed, followed by the ellipsis.
std::string truncateToWidth(std::string_view bytes, const WidthTable& widths, double size,
                            double maxWidth);

// v limited to [lo, hi].
double clamp(double v, double lo, double hi);

}  // namespace tavrin::pdf
