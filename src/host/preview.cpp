/*
 * Turns one page of a PDF into a base64 JPEG that fits the browser's limit. renderPreview checks
 * the page index, asks the platform for a picture and falls back to a drawn placeholder when
 * rendering fails. Either picture then goes through encodePreview, which flattens it onto white
 * once and lowers quality, then size, until the text is short enough. Only an unreadable document,
 * a missing page or a failed encoding is returned as an error. The functions share no mutable
 * state; pictures are passed along by value or reference.
 */
#include "host/preview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "common/text.h"
#include "host/base64.h"
#include "host/log.h"
#include "host/tinyfont.h"
#include "pdfcore/pages.h"
#include "pdfcore/pagework.h"
#include "pdfcore/reader.h"
#include "platform/imagecodec.h"
#include "platform/render.h"

namespace tavrin {

namespace {

// Tried in this order at each size, so the best quality that fits wins.
constexpr int kJpegQualities[] = {85, 72, 60};
// Twelve passes allow at most eleven shrinks, down to about 0.086 of the first width and height.
constexpr int kMaxEncodePasses = 12;
constexpr double kShrinkFactor = 0.8;
// Below this width or height a picture is not shrunk any further.
constexpr int kMinShrinkSide = 200;
// A rendered picture whose proportions differ from the page's by more than
// this fraction is logged (and still used).
constexpr double kAspectTolerance = 0.02;

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBorderColour{203, 213, 225, 255};
constexpr Rgba kTitleColour{30, 64, 175, 255};
constexpr Rgba kLineColour{71, 85, 105, 255};

// The placeholder page's size rules, in pixels.
constexpr int kPlaceholderWidth = 900;
constexpr int kPlaceholderMaxHeight = 2400;
constexpr int kPlaceholderMinSide = 64;
constexpr int kPlaceholderBorder = 3;
constexpr double kA4Width = 595;
constexpr double kA4Height = 842;

// The page number as the user counts it, for any index the request can hold.
std::string pageNumberText(std::int64_t index) {
    // Converted to unsigned before adding one, since the largest int64 index would overflow as a
    // signed value. Index 0 gives "1"; index -1 takes the line below and gives "0".
    if (index >= 0) return strprintf("%llu", static_cast<unsigned long long>(index) + 1);
    return strprintf("%lld", static_cast<long long>(index + 1));
}

// Base64 length of n bytes: 4 × ceil(n / 3).
std::size_t base64Length(std::size_t n) { return (n + 2) / 3 * 4; }

// Nearest integer, halves away from zero, held within [lo, hi].
std::int64_t roundClamped(double v, std::int64_t lo, std::int64_t hi) {
    // Both bounds are tested while the value is still a double, because converting an out-of-range
    // double to an integer is undefined.
    const double r = std::round(v);
    if (!(r >= static_cast<double>(lo))) return lo;  // NaN included
    if (r >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(r);
}

// Fills the half-open area [x0, x1) by [y0, y1). Clipping to the image first lets callers pass
// coordinates outside it; an area wholly outside leaves the loops empty.
void fillRect(Image& image, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Rgba colour) {
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, image.width);
    y1 = std::min<std::int64_t>(y1, image.height);
    for (std::int64_t y = y0; y < y1; y++) {
        for (std::int64_t x = x0; x < x1; x++) image.set(static_cast<int>(x), static_cast<int>(y), colour);
    }
}

}  // namespace

Result<Preview> renderPreview(std::string_view pdf, std::int64_t pageIndex, bool withTextBoxes) {
    double W = 0, H = 0;
    std::optional<pdf::PageWork> work;
    {
        // Read once for the page check and the renderer's planning, and let
        // go before the page is drawn.
        Result<pdf::OpenedPages> doc = pdf::OpenPages(pdf);
        if (!doc) return doc.error();
        if (pageIndex < 0 || pageIndex >= static_cast<std::int64_t>(doc->Info.size())) {
            return Error("A página " + pageNumberText(pageIndex) + " não existe neste PDF.");
        }
        const auto index = static_cast<std::size_t>(pageIndex);
        // Copied out because the opened document ends with this block, while the ratio check and
        // the placeholder still need the page size.
        W = doc->Info[index].Width;
        H = doc->Info[index].Height;
        // A failed measurement is not an error: work stays empty and the page is rendered all the
        // same.
        if (Result<pdf::PageWork> measured = pdf::MeasurePageWork(*doc->Doc, doc->Pages[index])) work = *measured;
    }

    Preview preview;
    Image image;
    Result<Image> drawn = platformRenderPage(pdf, static_cast<int>(pageIndex), kPreviewWidth, work,
                                             withTextBoxes ? &preview.textBoxes : nullptr);
    // The user still gets a page to look at; rendered = false tells the caller that it is the
    // placeholder.
    if (!drawn) {
        logf("pdf_render: renderizador indisponível, usando página em branco: %s", drawn.error().text().c_str());
        image = placeholderPage(W, H);
        preview.rendered = false;
    } else {
        image = std::move(drawn).value();
        preview.rendered = true;
        if (image.width > 0 && image.height > 0 && H > 0) {
            const double imageRatio = static_cast<double>(image.width) / image.height;
            const double pageRatio = W / H;
            // The difference is relative to the page: a 1000 × 1414 picture of a 595 × 842 page
            // gives 0.7072 against 0.7067, well within 2%.
            if (std::fabs(imageRatio - pageRatio) / pageRatio > kAspectTolerance) {
                logf("pdf_render: proporção da imagem (%.4f) difere da página (%.4f)", imageRatio, pageRatio);
            }
        }
    }

    Result<std::string> encoded = encodePreview(std::move(image));
    if (!encoded) return encoded.error();
    preview.imageBase64 = std::move(encoded).value();
    return preview;
}

json::Array textBoxesJSON(const std::vector<TextBox>& boxes) {
    // Four decimals are kept: 0.123456 becomes 0.1235.
    auto rounded = [](double v) { return std::round(v * 1e4) / 1e4; };
    json::Array list;
    list.reserve(boxes.size());
    for (const TextBox& b : boxes) {
        list.push_back(json::Object{
            {"x", rounded(b.X)}, {"y", rounded(b.Y)}, {"w", rounded(b.W)}, {"h", rounded(b.H)}});
    }
    return list;
}

Result<std::string> encodePreview(Image image) {
    // Done before any shrinking, because downscale ignores alpha and writes opaque pixels.
    Image current = flatten(std::move(image));
    for (int pass = 0; pass < kMaxEncodePasses; pass++) {
        for (int quality : kJpegQualities) {
            Result<std::string> jpeg = imagecodec::encodeJPEG(current, quality);
            if (!jpeg) return jpeg.error();
            // The length is computed from the JPEG size, so only the accepted attempt is really
            // encoded: 100 bytes would take 136 characters.
            if (base64Length(jpeg->size()) <= limits::kMaxPreviewChars) return base64Encode(*jpeg);
        }
        // Checked after the qualities, so a side shrunk from 200 to 160 is still tried once before
        // the loop gives up.
        if (current.width < kMinShrinkSide || current.height < kMinShrinkSide) break;
        // Skipped on the last pass, where no encoding would follow.
        if (pass + 1 < kMaxEncodePasses) current = downscale(current, kShrinkFactor);
    }
    return Error("Não foi possível gerar a prévia desta página dentro do limite do navegador.");
}

Image flatten(Image image) {
    // Pixels the picture lacks (a short buffer) are white.
    image.pixels.resize(static_cast<std::size_t>(std::max(image.width, 0)) *
                            static_cast<std::size_t>(std::max(image.height, 0)) * 4,
                        255);
    // Through a pointer, with the size read once: the stores to bytes could
    // alias the vector's own fields, which would be reloaded at every pixel.
    std::uint8_t* const pixels = image.pixels.data();
    const std::size_t size = image.pixels.size();
    for (std::size_t i = 0; i < size; i += 4) {
        // A rendered page is opaque: two pixels at a time pass untouched.
        if (i + 8 <= size && (pixels[i + 3] & pixels[i + 7]) == 255) {
            // Together with the loop's own step this moves on 8 bytes, two pixels.
            i += 4;
            continue;
        }
        std::uint8_t* p = pixels + i;
        const unsigned a = p[3];
        if (a != 255) {
            for (int c = 0; c < 3; c++) {
                // Source over white: colour × alpha + white × (1 − alpha), rounded.
                const unsigned v = p[c] * a + 255u * (255u - a);
                // Adding 127 rounds to nearest: colour 101 at alpha 128 gives v = 45313, stored as
                // 178, where plain division would give 177.
                p[c] = static_cast<std::uint8_t>((v + 127) / 255);
            }
            p[3] = 255;
        }
    }
    return image;
}

// Shrinks by averaging: each result pixel is the mean of the block of source pixels it covers.
// Block edges come from integer division, so when shrinking, neighbouring blocks meet without gap
// or overlap.
Image downscale(const Image& image, double factor) {
    const std::int64_t sw = image.width;
    const std::int64_t sh = image.height;
    if (sw <= 0 || sh <= 0) return Image(image.width, image.height, kWhite);
    constexpr std::int64_t kMaxSide = std::int64_t{1} << 30;
    // The lower bound keeps at least one pixel per side, and the upper one keeps the later casts
    // to int exact.
    const std::int64_t dw = roundClamped(static_cast<double>(sw) * factor, 1, kMaxSide);
    const std::int64_t dh = roundClamped(static_cast<double>(sh) * factor, 1, kMaxSide);

    // Source columns [colStart[x], colEnd[x]) make up result column x.
    std::vector<std::int64_t> colStart(static_cast<std::size_t>(dw)), colEnd(static_cast<std::size_t>(dw));
    for (std::int64_t x = 0; x < dw; x++) {
        const std::int64_t x0 = x * sw / dw;
        colStart[static_cast<std::size_t>(x)] = x0;
        // With 5 source columns and 4 result columns, the ranges are [0,1), [1,2), [2,3) and
        // [3,5). The max keeps a range from being empty, which would make count zero below.
        colEnd[static_cast<std::size_t>(x)] = std::max((x + 1) * sw / dw, x0 + 1);
    }

    Image out(static_cast<int>(dw), static_cast<int>(dh), kWhite);
    // Three colour totals per result column, cleared for each result row. Source rows are added
    // one after another, so memory is read in order.
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(dw) * 3);
    for (std::int64_t y = 0; y < dh; y++) {
        const std::int64_t y0 = y * sh / dh;
        const std::int64_t y1 = std::max((y + 1) * sh / dh, y0 + 1);
        std::fill(sums.begin(), sums.end(), 0);
        for (std::int64_t sy = y0; sy < y1; sy++) {
            const std::uint8_t* row = &image.pixels[image.offset(0, static_cast<int>(sy))];
            for (std::int64_t x = 0; x < dw; x++) {
                std::uint64_t* s = &sums[static_cast<std::size_t>(x) * 3];
                for (std::int64_t sx = colStart[static_cast<std::size_t>(x)]; sx < colEnd[static_cast<std::size_t>(x)];
                     sx++) {
                    const std::uint8_t* p = row + sx * 4;
                    s[0] += p[0];
                    s[1] += p[1];
                    s[2] += p[2];
                }
            }
        }
        for (std::int64_t x = 0; x < dw; x++) {
            const auto count = static_cast<std::uint64_t>((colEnd[static_cast<std::size_t>(x)] -
                                                           colStart[static_cast<std::size_t>(x)]) *
                                                          (y1 - y0));
            const std::uint64_t* s = &sums[static_cast<std::size_t>(x) * 3];
            out.set(static_cast<int>(x), static_cast<int>(y),
                    Rgba{static_cast<std::uint8_t>(s[0] / count), static_cast<std::uint8_t>(s[1] / count),
                         static_cast<std::uint8_t>(s[2] / count), 255});
        }
    }
    return out;
}

// Draws one line with its top at y, centred on cx. Each character advances 6 × scale pixels: 19
// characters at scale 4 span 456, so with cx = 450 the text starts at 222.
void drawTinyText(Image& image, std::string_view text, int cx, int y, int scale, Rgba colour) {
    std::vector<char32_t> chars;
    while (!text.empty()) {
        const Utf8Rune rune = decodeUtf8(text);
        // A byte that is not valid UTF-8 still takes one cell.
        const std::size_t len = rune.len == 0 ? 1 : rune.len;
        chars.push_back(rune.len == 0 ? char32_t{0xFFFD} : rune.cp);
        text.remove_prefix(len);
    }
    // Widened to 64 bits so that the position arithmetic below cannot overflow int on long texts.
    const std::int64_t s = scale;
    const auto n = static_cast<std::int64_t>(chars.size());
    std::int64_t x0 = cx - (6 * n * s) / 2;
    for (char32_t ch : chars) {
        // A character without a glyph draws nothing but still advances, leaving a blank cell.
        if (const TinyGlyph* glyph = tinyGlyph(ch)) {
            for (int r = 0; r < kGlyphRows; r++) {
                for (int c = 0; c < kGlyphCols; c++) {
                    if (!glyph->lit(r, c)) continue;
                    fillRect(image, x0 + s * c, y + s * r, x0 + s * (c + 1), y + s * (r + 1), colour);
                }
            }
        }
        x0 += 6 * s;
    }
}

Image placeholderPage(double width, double height) {
    double W = width;
    double H = height;
    // The negated comparisons also catch NaN; an unusable size is replaced by A4 proportions.
    if (!(W > 0) || !(H > 0) || !std::isfinite(W) || !std::isfinite(H)) {
        W = kA4Width;
        H = kA4Height;
    }
    std::int64_t w = kPlaceholderWidth;
    // The upper bound is one above the maximum so that the next test can notice a page that is too
    // tall. A4 gives 900 × 1274; a 100 × 1000 page is held at 2401 here and becomes 240 × 2400.
    std::int64_t h = roundClamped(kPlaceholderWidth * H / W, 0, kPlaceholderMaxHeight + 1);
    if (h > kPlaceholderMaxHeight) {
        w = roundClamped(kPlaceholderMaxHeight * W / H, 0, kPlaceholderWidth);
        h = kPlaceholderMaxHeight;
    }
    // For extreme proportions the minimum side wins over the page's shape.
    w = std::max<std::int64_t>(w, kPlaceholderMinSide);
    h = std::max<std::int64_t>(h, kPlaceholderMinSide);

    Image image(static_cast<int>(w), static_cast<int>(h), kWhite);
    fillRect(image, 0, 0, w, kPlaceholderBorder, kBorderColour);
    fillRect(image, 0, h - kPlaceholderBorder, w, h, kBorderColour);
    fillRect(image, 0, 0, kPlaceholderBorder, h, kBorderColour);
    fillRect(image, w - kPlaceholderBorder, 0, w, h, kBorderColour);

    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    // Text grows with the width, 3 at 900 pixels and never below 1. On a narrow page the lines are
    // wider than the picture and fillRect cuts them at the edges.
    const int s = std::max(iw / 300, 1);
    // For a 900 × 1274 page the three lines start at 577, 633 and 666, around the middle at 637.
    const int t = ih / 2 - 20 * s;
    drawTinyText(image, "PREVIA INDISPONIVEL", iw / 2, t, s + 1, kTitleColour);
    drawTinyText(image, "A ASSINATURA FUNCIONA NORMALMENTE.", iw / 2, t + 14 * s + 14, s, kLineColour);
    drawTinyText(image, "POSICIONE O SELO E CONFIRME.", iw / 2, ih / 2 + 5 * s + 14, s, kLineColour);
    return image;
}

}  // namespace tavrin
