// A page's text as the few rectangles a preview answer carries: where the
// text is, for a caller that must not cover it, not what it says.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/linux/poppler/held_document.h"
#include "platform/linux/render_channel.h"

namespace tavrin::render {

// The page's lines as fractions of a displayed page of width × height
// points, clipped to it; at most cap of them: when the lines are more, the
// blocks they make, and when those are more too, runs of consecutive blocks
// joined.
std::vector<ChannelTextBox> fitTextBoxes(const PageText& text, double width, double height, std::size_t cap);

}  // namespace tavrin::render
