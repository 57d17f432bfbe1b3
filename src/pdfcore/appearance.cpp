/*
 * Turns a placement given in fractions of the displayed page into a rectangle in the page's own
 * coordinates, and writes the drawing operators of the stamp that fills it. The two steps meet in
 * the displayed width and height: stampGeometry computes them, and buildAppearance lays out its
 * lines in that upright space, leaving rotation to the form's matrix. Text is measured in WinAnsi
 * bytes, with widths in thousandths of the font size.
 */
#include "pdfcore/appearance.h"

#include <algorithm>
#include <cmath>

namespace tavrin::pdf {

namespace {

constexpr double kMinFraction = 0.005;  // smaller stamps are not drawable

constexpr std::array<double, 3> kTitleColor = {0.118, 0.251, 0.686};
constexpr std::array<double, 3> kHolderColor = {0.043, 0.067, 0.125};
constexpr std::array<double, 3> kLineColor = {0.278, 0.333, 0.412};
constexpr std::array<double, 3> kAccentColor = {0.145, 0.388, 0.922};

constexpr double kLeading = 1.22;   // line height per point of font size
constexpr double kAscent = 0.866;   // baseline below the line's top, per point
constexpr double kMaxBaseSize = 14;
constexpr double kMinReadableSmallLine = 4.2;  // points, for a line of rel 0.7

bool finite(double v) { return std::isfinite(v); }

const WidthTable& widthsOf(const stampLine& l) {
    return l.bold ? kHelveticaBoldWidths : kHelveticaWidths;
}

std::string num(double v) { return FormatNumber(v); }

}  // namespace

double clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

Result<StampGeometry> stampGeometry(const Placement& p, const Page& page) {
    // This has to come before the clamping: clamp turns a NaN into its upper limit, which would
    // then pass for a page edge.
    if (!finite(p.X) || !finite(p.Y) || !finite(p.W) || !finite(p.H)) {
        return Error("posição do selo inválida");
    }
    const double fx0 = clamp(p.X, 0, 1);
    const double fy0 = clamp(p.Y, 0, 1);
    // The edges are limited, not the width: X 0.9 with W 0.3 runs from 0.9 to 1 and leaves 0.1. A
    // negative W or H ends below kMinFraction and is refused.
    const double fx1 = clamp(p.X + p.W, 0, 1);
    const double fy1 = clamp(p.Y + p.H, 0, 1);
    const double fw = fx1 - fx0;
    const double fh = fy1 - fy0;
    if (fw < kMinFraction || fh < kMinFraction) {
        return Error("o selo ficou pequeno demais ou fora da página");
    }

    const Box& c = page.CropBox;
    const double cw = c.Width();
    const double ch = c.Height();
    // (u, v): rightward and downward fractions of the page as displayed.
    auto map = [&](double u, double v) -> std::pair<double, double> {
        // At 90, moving right on screen raises y and moving down raises x: on a 600 by 800 box,
        // (0.1, 0.2) lands at LLX + 120, LLY + 80. Unrotated, v is subtracted because PDF's y axis
        // points up.
        switch (page.Rotate) {
            case 90: return {c.LLX + v * cw, c.LLY + u * ch};
            case 180: return {c.URX - u * cw, c.LLY + v * ch};
            case 270: return {c.URX - v * cw, c.URY - u * ch};
            default: return {c.LLX + u * cw, c.URY - v * ch};
        }
    };
    const auto [x0, y0] = map(fx0, fy0);
    const auto [x1, y1] = map(fx1, fy1);

    const auto [dw, dh] = page.DisplaySize();
    StampGeometry g;
    // The mapped corners are not in lower-left, upper-right order (unrotated, y0 is the top), so
    // they are sorted here.
    g.rect = Box{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    g.w = dw * fw;
    g.h = dh * fh;
    return g;
}

std::string truncateToWidth(std::string_view bytes, const WidthTable& widths, double size,
                            double maxWidth) {
    std::int64_t width = textWidth(bytes, widths);
    if (static_cast<double>(width) * size / 1000 <= maxWidth) return std::string(bytes);
    const double ellipsis = static_cast<double>(widths[0x85]) * size / 1000;
    std::size_t keep = 0;
    // At each step width is that of the first k bytes, so one pass is enough. With 5-point
    // characters, a 10-point ellipsis and 30 points of room, eight characters are cut to four.
    // When nothing fits, keep stays 0 and the ellipsis stands alone.
    for (std::size_t k = bytes.size(); k >= 1; k--) {
        if (static_cast<double>(width) * size / 1000 + ellipsis <= maxWidth) {
            keep = k;
            break;
        }
        width -= widths[static_cast<unsigned char>(bytes[k - 1])];
    }
    while (keep > 0 && bytes[keep - 1] == ' ') keep--;
    std::string out(bytes.substr(0, keep));
    out += '\x85';
    return out;
}

std::string buildAppearance(std::string_view title, std::string_view holder,
                            const std::vector<std::string>& lines, double w, double h) {
    std::vector<stampLine> all;
    auto add = [&](std::string_view text, bool bold, double rel, const std::array<double, 3>& color) {
        // Empty texts take no line, so the "first two" kept below are the first two that have
        // text.
        if (!text.empty()) all.push_back(stampLine{toWinAnsi(text), bold, rel, color});
    };
    add(title, true, 0.8, kTitleColor);
    add(holder, true, 1.0, kHolderColor);
    for (const auto& l : lines) add(l, false, 0.7, kLineColor);

    const double bar = clamp(0.07 * h, 2, 7);
    const double pad = clamp(0.1 * h, 1.5, 9);
    const double tw = w - bar - 2 * pad;
    const double th = h - 2 * pad;

    // Drop lines from the end until the small lines stay legible, but keep
    // at least the first two.
    std::size_t n = all.size();
    double g = 0;
    for (;;) {
        double s = 0;
        for (std::size_t i = 0; i < n; i++) s += all[i].rel;
        // With no lines there is nothing to divide by; a base of 0 then skips the text block.
        if (s == 0) {
            g = 0;
            break;
        }
        g = th / (kLeading * s);
        if (0.7 * g >= kMinReadableSmallLine || n <= 2) break;
        n--;
    }
    const double base = std::min(g, kMaxBaseSize);

    std::string out = "q\n";
    out += "1 1 1 rg 0 0 " + num(w) + " " + num(h) + " re f\n";
    out += num(kAccentColor[0]) + " " + num(kAccentColor[1]) + " " + num(kAccentColor[2]) +
           " rg 0 0 " + num(bar) + " " + num(h) + " re f\n";
    // A stroke is centred on its path, so half its 0.75 width is the inset that keeps the border
    // inside the box.
    out += num(kAccentColor[0]) + " " + num(kAccentColor[1]) + " " + num(kAccentColor[2]) +
           " RG 0.75 w 0.375 0.375 " + num(w - 0.75) + " " + num(h - 0.75) + " re S\n";

    if (tw > 4 && th > 3 && base > 0) {
        std::vector<double> sizes(n);
        std::vector<std::string> texts(n);
        double block = 0;
        for (std::size_t i = 0; i < n; i++) {
            const stampLine& l = all[i];
            const double f = l.rel * base;
            const double natural = static_cast<double>(textWidth(l.text, widthsOf(l))) * f / 1000;
            // Width grows in proportion to size, so this scaling fits exactly. Below the smallest
            // size the text is cut instead: f 10, natural 200 and tw 100 ask for 5, under 5.5, so
            // it is set at 5.5 and truncated.
            double size = natural > tw ? tw * f / natural : f;
            std::string text = l.text;
            const double smallest = std::max(3.0, 0.55 * f);
            if (size < smallest) {
                size = smallest;
                text = truncateToWidth(text, widthsOf(l), size, tw);
            }
            sizes[i] = size;
            texts[i] = std::move(text);
            block += kLeading * size;
        }
        // The top of the first line; shrunk or capped lines leave spare height, which is split
        // equally above and below.
        double t = h - pad - (th - block) / 2;
        for (std::size_t i = 0; i < n; i++) {
            const stampLine& l = all[i];
            out += "BT /";
            out += l.bold ? "F2" : "F1";
            out += " " + num(sizes[i]) + " Tf " + num(l.color[0]) + " " + num(l.color[1]) + " " +
                   num(l.color[2]) + " rg " + num(pad + bar) + " " + num(t - kAscent * sizes[i]) +
                   " Td ";
            // In hexadecimal form, parentheses and backslashes in a name need no escaping.
            writeHexString(out, texts[i]);
            out += " Tj ET\n";
            t -= kLeading * sizes[i];
        }
    }
    out += "Q\n";
    return out;
}

}  // namespace tavrin::pdf
