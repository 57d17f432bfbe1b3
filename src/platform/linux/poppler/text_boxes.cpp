/*
 * Turns rectangles in page points into fractions of the page, in up to two passes that fill the
 * same vector. The first converts the lines; the second, run only when more than cap of them
 * survive clipping, starts again from the blocks. Blocks are joined before they are clipped, so
 * clipping can only lower their number further.
 */
#include "platform/linux/poppler/text_boxes.h"

#include <algorithm>
#include <cmath>

namespace tavrin::render {

namespace {

PageRect joined(const PageRect& a, const PageRect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Consecutive rectangles joined in runs, so that at most cap remain.
std::vector<PageRect> joinRuns(const std::vector<PageRect>& rects, std::size_t cap) {
    if (rects.size() <= cap || cap == 0) return rects;
    // Rounded up so that the runs never exceed cap: 10 rectangles with cap 4 give runs of 3, 3, 3
    // and 1, while runs of 2 would leave 5.
    const std::size_t run = (rects.size() + cap - 1) / cap;
    std::vector<PageRect> out;
    for (std::size_t i = 0; i < rects.size(); i += run) {
        PageRect r = rects[i];
        for (std::size_t j = i + 1; j < std::min(rects.size(), i + run); j++) r = joined(r, rects[j]);
        out.push_back(r);
    }
    return out;
}

}  // namespace

std::vector<ChannelTextBox> fitTextBoxes(const PageText& text, double width, double height, std::size_t cap) {
    std::vector<ChannelTextBox> boxes;
    // Written as negations so that a NaN size is refused too.
    if (!(width > 0) || !(height > 0) || cap == 0) return boxes;
    auto fraction = [](double v, double whole) { return std::clamp(v / whole, 0.0, 1.0); };
    auto convert = [&](const std::vector<PageRect>& rects) {
        boxes.clear();
        for (const PageRect& r : rects) {
            // The emptiness test below would let a NaN corner through, since comparisons with NaN
            // are false.
            if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) || !std::isfinite(r.y1)) continue;
            const double x0 = fraction(std::min(r.x0, r.x1), width), x1 = fraction(std::max(r.x0, r.x1), width);
            const double y0 = fraction(std::min(r.y0, r.y1), height), y1 = fraction(std::max(r.y0, r.y1), height);
            // Text wholly outside the page's crop box is not shown.
            if (x1 <= x0 || y1 <= y0) continue;
            boxes.push_back({static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0),
                             static_cast<float>(y1 - y0)});
        }
    };
    convert(text.lines);
    if (boxes.size() > cap) convert(joinRuns(text.blocks, cap));
    return boxes;
}

}  // namespace tavrin::render
