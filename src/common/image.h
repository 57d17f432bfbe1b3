// A picture in memory: 8-bit red, green, blue and alpha per pixel (alpha not
// premultiplied), rows top to bottom, the top-left pixel at (0, 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, no row padding

    Image() = default;
    // A w by h image filled with one colour.
    Image(int w, int h, Rgba fill = Rgba{0, 0, 0, 0}) : width(w), height(h) {
        pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = fill.r;
            pixels[i + 1] = fill.g;
            pixels[i + 2] = fill.b;
            pixels[i + 3] = fill.a;
        }
    }

    // A picture of at least one pixel whose buffer holds exactly its pixels.
    bool wellFormed() const {
        return width > 0 && height > 0 &&
               pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    }

    std::size_t offset(int x, int y) const {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    }
    // Callers keep 0 <= x < width and 0 <= y < height.
    Rgba at(int x, int y) const {
        const std::uint8_t* p = &pixels[offset(x, y)];
        return Rgba{p[0], p[1], p[2], p[3]};
    }
    void set(int x, int y, Rgba c) {
        std::uint8_t* p = &pixels[offset(x, y)];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
    }
};

}  // namespace tavrin
