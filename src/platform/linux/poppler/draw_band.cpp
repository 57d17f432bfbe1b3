// The drawing module of the Linux renderer: Poppler draws one band of a page
// inside a renderer process and the pixels go to the host through the
// channel. Loaded by the host the first time it draws a page. A renderer
// process holds one document: read at its first band, kept with its fonts
// and glyphs for the next.
#include <malloc.h>
#include <unistd.h>

#include <SplashOutputDev.h>
#include <splash/SplashBitmap.h>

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
#include <vector>

#include "common/limits.h"
#include "platform/linux/hugepages.h"
#include "platform/linux/poppler/held_document.h"
#include "platform/linux/poppler/text_boxes.h"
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

// Poppler allocates its drawing surface (the colour rows and an alpha plane)
// with malloc and fills it at once. It is served from a heap region set
// aside beforehand and advised for huge pages. The surface stays for the
// next page of the same size: only a larger picture sets more aside.
void setAsideHeapForPicture(std::size_t pictureBytes) {
    static std::size_t setAside = 0;
    const std::size_t reserve = 2 * pictureBytes + (std::size_t{16} << 20);
    if (reserve <= setAside || reserve > static_cast<std::size_t>(INT32_MAX) / 2) return;
    setAside = reserve;
    ::mallopt(M_MMAP_MAX, 0);  // large blocks from the heap, not mappings of their own
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * reserve));  // the region stays after free()
    if (void* block = std::malloc(reserve)) {
        adviseHugePages(block, reserve);
        std::free(block);
    }
}

// The document this process has read, with what Poppler keeps of it (its
// cross-reference, objects and pages, its fonts and glyphs). The process
// never holds another: the host starts a new process for a new document.
HeldDocument& documentOf(int fd, std::string_view pdf) {
    static std::unique_ptr<HeldDocument> held;
    if (held && !held->holds(pdf.data(), pdf.size())) {
        sendFailureAndExit(fd, "o processo de desenho já leu outro documento");
    }
    if (!held) {
        std::string failure;
        held = HeldDocument::open(pdf.data(), pdf.size(), failure);
        if (!held) sendFailureAndExit(fd, failure);
    }
    return *held;
}

// Sends the page's text boxes after the first band; false when the host has
// gone away.
bool sendTextBoxes(int fd, HeldDocument& doc, int pageIndex, double shownWidth, double shownHeight) {
    const std::vector<ChannelTextBox> boxes =
        fitTextBoxes(doc.text(pageIndex), shownWidth, shownHeight, limits::kMaxTextBoxes);
    const TextBoxesHeader header{kTextBoxesMagic, static_cast<std::uint32_t>(boxes.size())};
    return writeAll(fd, &header, sizeof header) && writeAll(fd, boxes.data(), boxes.size() * sizeof(ChannelTextBox));
}

// Draws the band and sends it; false when the host has gone away.
bool drawBand(int fd, std::string_view pdf, const Job& job) {
    HeldDocument& doc = documentOf(fd, pdf);
    const int pageIndex = job.pageIndex;
    const Band band{job.bandIndex, job.bandCount};

    const int count = doc.pageCount();
    if (pageIndex < 0 || pageIndex >= count) {
        sendFailureAndExit(fd, "página " + std::to_string(pageIndex + 1) + " fora do intervalo (o renderizador enxerga " +
                                   std::to_string(count) + ")");
    }
    const double shownWidth = doc.shownWidth(pageIndex);
    const double shownHeight = doc.shownHeight(pageIndex);
    if (!(shownWidth > 0) || !(shownHeight > 0)) sendFailureAndExit(fd, "falha ao medir a página");
    const bool withText = job.textBoxes != 0 && band.index == 0;

    double dpi = job.width * 72.0 / shownWidth;
    if (shownHeight * dpi / 72.0 > limits::kMaxRenderHeight) dpi = limits::kMaxRenderHeight * 72.0 / shownHeight;
    // The whole picture's size, rounded as Poppler rounds it.
    const int fullWidth = std::max(1, static_cast<int>(shownWidth * dpi / 72.0 + 0.5));
    const int fullHeight = std::max(1, static_cast<int>(shownHeight * dpi / 72.0 + 0.5));
    const int top = band.top(fullHeight);
    const int rows = band.end(fullHeight) - top;

    if (rows == 0) {  // more bands than rows
        const ChannelHeader header{kChannelMagic, kDrawn, fullWidth, fullHeight, top, 0, 0};
        return writeAll(fd, &header, sizeof header) &&
               (!withText || sendTextBoxes(fd, doc, pageIndex, shownWidth, shownHeight));
    }
    setAsideHeapForPicture(static_cast<std::size_t>(fullWidth + 1) * static_cast<std::size_t>(rows + 1) * 4);

    SplashBitmap* picture = doc.draw(pageIndex, dpi, band.count == 1, fullWidth, top, rows);
    if (picture == nullptr || picture->getMode() != splashModeRGB8 || picture->getDataPtr() == nullptr ||
        picture->getWidth() <= 0 || picture->getHeight() <= 0 || picture->getRowSize() < picture->getWidth() * 3) {
        sendFailureAndExit(fd, "falha ao renderizar a página");
    }
    const int width = picture->getWidth();
    const int height = picture->getHeight();
    // Poppler answers an allocation it could not make with a 1 × 1 picture.
    if (width == 1 && height == 1 && fullWidth * rows > 1) {
        sendFailureAndExit(fd, "falha ao renderizar a página: memória insuficiente");
    }
    ChannelHeader header{kChannelMagic, kDrawn, width, height, 0, height, 0};
    if (band.count > 1) {
        if (width != fullWidth || height != rows) {
            sendFailureAndExit(fd, "falha ao renderizar a página: faixa de tamanho inesperado");
        }
        header = ChannelHeader{kChannelMagic, kDrawn, fullWidth, fullHeight, top, rows, 0};
    }
    if (!writeAll(fd, &header, sizeof header)) return false;

    // Rows without the padding Poppler may leave at their ends. The picture
    // is the output device's: the next page clears it before drawing.
    unsigned char* pixels = picture->getDataPtr();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const auto stride = static_cast<std::size_t>(picture->getRowSize());
    if (stride != rowBytes) {
        for (int y = 1; y < height; y++) {
            std::memmove(pixels + static_cast<std::size_t>(y) * rowBytes, pixels + static_cast<std::size_t>(y) * stride,
                         rowBytes);
        }
    }
    return writeAll(fd, pixels, rowBytes * static_cast<std::size_t>(height)) &&
           (!withText || sendTextBoxes(fd, doc, pageIndex, shownWidth, shownHeight));
}

}  // namespace

}  // namespace tavrin::render

extern "C" __attribute__((visibility("default"))) bool tavrin_draw_band(int fd, const char* pdf, std::size_t size,
                                                                         const tavrin::render::Job* job) {
    using namespace tavrin::render;
    try {
        return drawBand(fd, std::string_view(pdf, size), *job);
    } catch (const std::exception& e) {
        sendFailureAndExit(fd, std::string("falha no renderizador: ") + e.what());
    } catch (...) {
        sendFailureAndExit(fd, "falha no renderizador: exceção desconhecida");
    }
}

static_assert(std::is_same_v<decltype(&tavrin_draw_band), tavrin::render::DrawBandFn>);
