// The drawing module of the Linux renderer: Poppler draws one band of a page
// inside a renderer process and the pixels go to the host through the
// channel. Loaded by the host the first time it draws a page. A renderer
// process holds one document: read at its first band, kept for the next.
#include <malloc.h>
#include <unistd.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/limits.h"
#include "platform/linux/hugepages.h"
#include "platform/linux/render_channel.h"

namespace tavrin::render {

namespace {

// Writes all bytes; false when the host has gone away.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void sendFailureAndExit(int fd, const std::string& text) {
    const std::string t = text.substr(0, kMaxFailureText);
    const ChannelHeader header{kChannelMagic, kFailed, 0, 0, 0, 0, static_cast<std::uint32_t>(t.size())};
    writeAll(fd, &header, sizeof header);
    writeAll(fd, t.data(), t.size());
    ::_exit(0);
}

void ignorePopplerMessage(const std::string&, void*) {}

// Poppler allocates the picture twice with malloc (its drawing surface and
// the copy it returns), and fills each at once. Both are served from a heap
// region set aside beforehand and advised for huge pages.
void setAsideHeapForPicture(std::size_t pictureBytes) {
    const std::size_t reserve = 2 * pictureBytes + (std::size_t{16} << 20);
    if (reserve > static_cast<std::size_t>(INT32_MAX) / 2) return;
    ::mallopt(M_MMAP_MAX, 0);  // large blocks from the heap, not mappings of their own
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * reserve));  // the region stays after free()
    if (void* block = std::malloc(reserve)) {
        adviseHugePages(block, reserve);
        std::free(block);
    }
}

// The document this process has read, with what Poppler keeps of it (its
// cross-reference, objects and pages). The process never holds another: the
// host starts a new process for a new document.
struct ReadDocument {
    const char* bytes = nullptr;
    std::size_t size = 0;
    std::unique_ptr<poppler::document> doc;
};

poppler::document& documentOf(int fd, std::string_view pdf) {
    static ReadDocument held;
    if (held.doc && (held.bytes != pdf.data() || held.size != pdf.size())) {
        sendFailureAndExit(fd, "o processo de desenho já leu outro documento");
    }
    if (!held.doc) {
        poppler::set_debug_error_function(ignorePopplerMessage, nullptr);
        held.doc.reset(poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
        if (!held.doc || held.doc->is_locked()) sendFailureAndExit(fd, "falha ao abrir o PDF");
        held.bytes = pdf.data();
        held.size = pdf.size();
    }
    return *held.doc;
}

// Draws the band and sends it; false when the host has gone away.
bool drawBand(int fd, std::string_view pdf, int pageIndex, int width, Band band) {
    poppler::document& doc = documentOf(fd, pdf);

    const int count = doc.pages();
    if (pageIndex < 0 || pageIndex >= count) {
        sendFailureAndExit(fd, "página " + std::to_string(pageIndex + 1) + " fora do intervalo (o renderizador enxerga " +
                                   std::to_string(count) + ")");
    }
    std::unique_ptr<poppler::page> page(doc.create_page(pageIndex));
    if (!page) sendFailureAndExit(fd, "falha ao abrir a página");

    // Displayed size: the crop box, turned by the page's rotation.
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    double shownWidth = box.width();
    double shownHeight = box.height();
    const poppler::page::orientation_enum turn = page->orientation();
    if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(shownWidth, shownHeight);
    if (!(shownWidth > 0) || !(shownHeight > 0)) sendFailureAndExit(fd, "falha ao medir a página");

    double dpi = width * 72.0 / shownWidth;
    if (shownHeight * dpi / 72.0 > limits::kMaxRenderHeight) dpi = limits::kMaxRenderHeight * 72.0 / shownHeight;
    // The whole picture's size, rounded as Poppler rounds it.
    const int fullWidth = std::max(1, static_cast<int>(shownWidth * dpi / 72.0 + 0.5));
    const int fullHeight = std::max(1, static_cast<int>(shownHeight * dpi / 72.0 + 0.5));
    const int top = band.top(fullHeight);
    const int rows = band.end(fullHeight) - top;

    if (rows == 0) {  // more bands than rows
        const ChannelHeader header{kChannelMagic, kDrawn, fullWidth, fullHeight, top, 0, 0};
        return writeAll(fd, &header, sizeof header);
    }
    setAsideHeapForPicture(static_cast<std::size_t>(fullWidth + 1) * static_cast<std::size_t>(rows + 1) * 3);

    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    // Red, green, blue on the opaque paper: nothing to undo, a quarter less
    // to draw and to send than with alpha.
    renderer.set_image_format(poppler::image::format_rgb24);
    renderer.set_paper_color(0xFFFFFFFF);
    poppler::image picture = band.count == 1 ? renderer.render_page(page.get(), dpi, dpi)
                                             : renderer.render_page(page.get(), dpi, dpi, 0, top, fullWidth, rows);
    if (!picture.is_valid() || picture.format() != poppler::image::format_rgb24 || picture.width() <= 0 ||
        picture.height() <= 0 || picture.bytes_per_row() < picture.width() * 3) {
        sendFailureAndExit(fd, "falha ao renderizar a página");
    }
    // Poppler answers an allocation it could not make with a 1 × 1 picture.
    if (picture.width() == 1 && picture.height() == 1 && fullWidth * rows > 1) {
        sendFailureAndExit(fd, "falha ao renderizar a página: memória insuficiente");
    }
    ChannelHeader header{kChannelMagic, kDrawn, picture.width(), picture.height(), 0, picture.height(), 0};
    if (band.count > 1) {
        if (picture.width() != fullWidth || picture.height() != rows) {
            sendFailureAndExit(fd, "falha ao renderizar a página: faixa de tamanho inesperado");
        }
        header = ChannelHeader{kChannelMagic, kDrawn, fullWidth, fullHeight, top, rows, 0};
    }
    if (!writeAll(fd, &header, sizeof header)) return false;

    // Rows without the padding Poppler may leave at their ends.
    auto* pixels = reinterpret_cast<unsigned char*>(picture.data());
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width()) * 3;
    const auto stride = static_cast<std::size_t>(picture.bytes_per_row());
    if (stride != rowBytes) {
        for (int y = 1; y < picture.height(); y++) {
            std::memmove(pixels + static_cast<std::size_t>(y) * rowBytes, pixels + static_cast<std::size_t>(y) * stride,
                         rowBytes);
        }
    }
    return writeAll(fd, pixels, rowBytes * static_cast<std::size_t>(picture.height()));
}

}  // namespace

}  // namespace tavrin::render

extern "C" __attribute__((visibility("default"))) bool tavrin_draw_band(int fd, const char* pdf, std::size_t size,
                                                                         int pageIndex, int width, int bandIndex,
                                                                         int bandCount) {
    using namespace tavrin::render;
    try {
        return drawBand(fd, std::string_view(pdf, size), pageIndex, width, Band{bandIndex, bandCount});
    } catch (const std::exception& e) {
        sendFailureAndExit(fd, std::string("falha no renderizador: ") + e.what());
    } catch (...) {
        sendFailureAndExit(fd, "falha no renderizador: exceção desconhecida");
    }
}

static_assert(std::is_same_v<decltype(&tavrin_draw_band), tavrin::render::DrawBandFn>);
