// PNG decoding through libpng's simplified reading interface, which handles
// every colour type and bit depth and reports errors without longjmp.
#include <png.h>

#include "common/limits.h"
#include "common/text.h"
#include "platform/imagecodec.h"

namespace tavrin::imagecodec {

namespace {

// Frees libpng's state on every way out.
struct PngReader {
    png_image image{};
    PngReader() { image.version = PNG_IMAGE_VERSION; }
    ~PngReader() { png_image_free(&image); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
};

Error pngError(const png_image& image) {
    return Error(std::string("imagem PNG ilegível: ") + image.message);
}

}  // namespace

Result<Image> decodePNG(std::string_view png) {
    PngReader reader;
    if (!png_image_begin_read_from_memory(&reader.image, png.data(), png.size())) return pngError(reader.image);

    const std::int64_t w = reader.image.width;
    const std::int64_t h = reader.image.height;
    if (w <= 0 || h <= 0 || w > limits::kMaxImagePixels / h) {
        return Error(strprintf("imagem PNG grande demais (%lld × %lld)", static_cast<long long>(w),
                               static_cast<long long>(h)));
    }

    reader.image.format = PNG_FORMAT_RGBA;
    // 16-bit samples without gamma information are sRGB like 8-bit ones
    // (libpng would otherwise take them as linear and brighten them).
    reader.image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    Image out;
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.pixels.resize(static_cast<std::size_t>(w * h * 4));
    if (!png_image_finish_read(&reader.image, nullptr, out.pixels.data(), 0, nullptr)) return pngError(reader.image);
    return out;
}

}  // namespace tavrin::imagecodec
