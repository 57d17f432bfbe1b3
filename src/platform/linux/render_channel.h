// What passes between the host and a renderer process, and the drawing
// module's entry point. Poppler and the libraries it brings live in that
// module, which the host loads the first time it draws a page, so that no
// other request pays for mapping them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::render {

// What a renderer process writes: this header, then either the rows
// [top, top + rows) of a width × height picture as RGB pixels (status
// kDrawn), or a failure text of textLength bytes. When the job asked for the
// page's text boxes, the first band's pixels are followed by them.
inline constexpr std::uint32_t kChannelMagic = 0x54525052;  // "RPRT"
inline constexpr std::int32_t kDrawn = 0;
inline constexpr std::int32_t kFailed = 1;
inline constexpr std::uint32_t kMaxFailureText = 4096;

struct ChannelHeader {
    std::uint32_t magic;
    std::int32_t status;
    std::int32_t width;
    std::int32_t height;
    std::int32_t top;
    std::int32_t rows;
    std::uint32_t textLength;
};

// The text boxes after the first band's pixels: this header, then count
// boxes, each a rectangle in fractions of the displayed page (top-left
// origin), at most kMaxTextBoxes of them.
inline constexpr std::uint32_t kTextBoxesMagic = 0x54425853;  // "TBXS"

struct TextBoxesHeader {
    std::uint32_t magic;
    std::uint32_t count;
};

struct ChannelTextBox {
    float x, y, w, h;
};

// Which horizontal band of the page a renderer process draws.
struct Band {
    int index = 0;
    int count = 1;
    // First row of the band and the next band's first row, in a picture of
    // height rows: the bands share the rows out evenly.
    int top(int height) const { return static_cast<int>(static_cast<std::int64_t>(height) * index / count); }
    int end(int height) const { return static_cast<int>(static_cast<std::int64_t>(height) * (index + 1) / count); }
};

// The drawing module: a file beside the host program, or in its private
// library folder once installed.
inline constexpr const char* kModuleName = "tavrin-render-poppler.so";
inline constexpr const char* kInstalledModuleFolder = "../lib/tavrin-sign-host/modules";

// A band to draw: the first a renderer process draws, and what the host
// writes to a kept renderer process for each further band it wants drawn
// from the document that process holds.
inline constexpr std::uint32_t kJobMagic = 0x54524a42;  // "TRJB"

struct Job {
    std::uint32_t magic;
    std::int32_t pageIndex;
    std::int32_t width;
    std::int32_t bandIndex;
    std::int32_t bandCount;
    std::int32_t textBoxes;  // 1: the first band also sends the page's text boxes
};

// Draws the job's band of page pageIndex (from 0), width pixels wide, of the
// PDF and writes it to the channel fd; false when the channel is broken. The
// document stays read for the next call, which must pass the same bytes. A
// failure is written to the channel and ends the process. Runs in a renderer
// process only.
using DrawBandFn = bool (*)(int fd, const char* pdf, std::size_t size, const Job* job);
inline constexpr const char* kDrawBandSymbol = "tavrin_draw_band";

}  // namespace tavrin::render
