// The page renderer of the Linux backend: Poppler draws the page in forked
// processes with a memory limit and a time limit, and they send the pixels
// back through pipes. A PDF that crashes, hangs or exhausts the renderer ends
// only those processes; the host gets a failure and shows its placeholder
// page. On a machine with several processors a page of heavy line art is
// drawn in horizontal bands, one process each; a light page, or one that is
// mostly pictures, is drawn by one. During the host's session with the
// browser the processes stay between pages of the same document.
#include "platform/linux/render_poppler.h"

#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/limits.h"
#include "common/text.h"
#include "pdfcore/pagework.h"
#include "platform/linux/render_channel.h"
#include "platform/linux/render_module.h"
#include "platform/linux/render_process.h"
#include "platform/linux/render_session.h"
#include "platform/render.h"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;
using render::Band;
using render::ChannelHeader;
using render::Job;
using render::kChannelMagic;
using render::kDrawn;
using render::kFailed;
using render::kMaxFailureText;
using render::RendererProcess;

RenderPageFn replacementRenderer = nullptr;
std::chrono::milliseconds timeoutOverride{0};
int bandsOverride = 0;

// Label of the wait, as in the failure texts of the renderer.
constexpr const char* kDrawingLabel = "renderização da página";

enum class ReadEnd { Done, EndOfData, TimedOut, Failed };

// Reads exactly size bytes, waiting no later than the deadline.
ReadEnd readUntil(int fd, unsigned char* dst, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ReadEnd::TimedOut;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) return ReadEnd::Failed;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, dst, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return ReadEnd::Failed;
        if (n == 0) return ReadEnd::EndOfData;
        dst += n;
        size -= static_cast<std::size_t>(n);
    }
    return ReadEnd::Done;
}

Error timedOut() { return Error(std::string(kDrawingLabel) + ": tempo esgotado"); }

Error badOutput(const std::string& why) { return Error("imagem inválida devolvida pelo renderizador: " + why); }

// Waits for the renderer to end after its channel closed, killing it at the
// deadline. False when it had to be killed.
bool waitForExit(RendererProcess& child, Clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        child.reap(WNOHANG);
        if (child.exited()) return true;
        if (Clock::now() >= deadline) {
            child.kill();
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Spreads count RGB pixels at the start of buf over the whole of it as
// opaque RGBA. From the last pixel back, no pixel is overwritten before it
// is read.
void expandToRGBA(unsigned char* buf, std::size_t count) {
    for (std::size_t i = count; i-- > 0;) {
        const unsigned char r = buf[i * 3], g = buf[i * 3 + 1], b = buf[i * 3 + 2];
        buf[i * 4] = r;
        buf[i * 4 + 1] = g;
        buf[i * 4 + 2] = b;
        buf[i * 4 + 3] = 255;
    }
}

// What a header announces, checked against the band it should carry. The
// first band's header sizes the picture.
std::string checkBandHeader(const ChannelHeader& header, Band band, const Image& image) {
    const std::int64_t w = header.width;
    const std::int64_t h = header.height;
    if (w <= 0 || h <= 0 || w > limits::kMaxRenderWidth + 1 || h > limits::kMaxRenderHeight + 1) {
        return strprintf("dimensões inesperadas (%lld × %lld)", static_cast<long long>(w), static_cast<long long>(h));
    }
    const bool sameSize = band.index == 0 || (w == image.width && h == image.height);
    const int top = band.top(static_cast<int>(h));
    if (!sameSize || header.top != top || header.rows != band.end(static_cast<int>(h)) - top) {
        return "faixa inesperada";
    }
    return "";
}

// Reads the text boxes that follow the first band's pixels; a text saying
// what is wrong with them, empty when they are good.
std::string receiveTextBoxes(RendererProcess& child, std::vector<TextBox>& boxes, Clock::time_point deadline,
                             ReadEnd& end) {
    render::TextBoxesHeader header{};
    end = readUntil(child.channel(), reinterpret_cast<unsigned char*>(&header), sizeof header, deadline);
    if (end != ReadEnd::Done) return "";
    if (header.magic != render::kTextBoxesMagic || header.count > limits::kMaxTextBoxes) {
        return "caixas de texto inesperadas";
    }
    std::vector<render::ChannelTextBox> sent(header.count);
    end = readUntil(child.channel(), reinterpret_cast<unsigned char*>(sent.data()),
                    sent.size() * sizeof(render::ChannelTextBox), deadline);
    if (end != ReadEnd::Done) return "";
    boxes.clear();
    for (const render::ChannelTextBox& b : sent) {
        // Fractions of the page, the box within it.
        const bool inside = b.x >= 0 && b.y >= 0 && b.w >= 0 && b.h >= 0 && b.x + b.w <= 1.0001f &&
                            b.y + b.h <= 1.0001f;
        if (!inside) return "caixas de texto fora da página";
        boxes.push_back(TextBox{b.x, b.y, b.w, b.h});
    }
    return "";
}

// Reads one band into the picture while its process runs (the band is larger
// than the pipe's buffer, so the process could not finish otherwise), then
// waits for the process to end. The first band brings the text boxes when
// they were asked for (textBoxes).
Status receiveBand(RendererProcess& child, Band band, Image& image, Clock::time_point deadline,
                   std::vector<TextBox>* textBoxes) {
    ChannelHeader header{};
    std::string failureText;
    ReadEnd end = readUntil(child.channel(), reinterpret_cast<unsigned char*>(&header), sizeof header, deadline);
    std::string invalid;
    if (end == ReadEnd::Done) {
        if (header.magic != kChannelMagic) {
            invalid = "cabeçalho desconhecido";
        } else if (header.status == kFailed) {
            if (header.textLength > kMaxFailureText) {
                invalid = "texto de falha longo demais";
            } else {
                failureText.resize(header.textLength);
                end = readUntil(child.channel(), reinterpret_cast<unsigned char*>(failureText.data()), failureText.size(),
                                deadline);
            }
        } else if (header.status == kDrawn) {
            invalid = checkBandHeader(header, band, image);
            if (invalid.empty()) {
                if (band.index == 0) {
                    image.width = header.width;
                    image.height = header.height;
                    image.pixels.resize(static_cast<std::size_t>(image.width) *
                                        static_cast<std::size_t>(image.height) * 4);
                }
                unsigned char* band = image.pixels.data() + image.offset(0, header.top);
                const std::size_t count = static_cast<std::size_t>(header.rows) * static_cast<std::size_t>(image.width);
                end = readUntil(child.channel(), band, count * 3, deadline);
                if (end == ReadEnd::Done) expandToRGBA(band, count);
                if (end == ReadEnd::Done && textBoxes != nullptr) {
                    invalid = receiveTextBoxes(child, *textBoxes, deadline, end);
                }
            }
        } else {
            invalid = strprintf("estado desconhecido (%d)", header.status);
        }
    }
    // A kept process stays, its channel empty, waiting for the next job.
    if (child.kept() && end == ReadEnd::Done && invalid.empty() && header.status == kDrawn) {
        child.markIdle();
        return std::nullopt;
    }
    if (end == ReadEnd::Done && invalid.empty()) {
        unsigned char extra;
        const ReadEnd after = readUntil(child.channel(), &extra, 1, deadline);
        if (after == ReadEnd::Done) invalid = "dados além do esperado";
        if (after == ReadEnd::TimedOut) end = ReadEnd::TimedOut;
    }
    if (end == ReadEnd::TimedOut) {
        child.kill();
        return timedOut();
    }
    if (!invalid.empty()) {
        child.kill();
        return badOutput(invalid);
    }
    child.closeChannel();
    if (!waitForExit(child, deadline)) return timedOut();

    const int st = child.waitStatus();
    if (WIFSIGNALED(st)) {
        return Error(strprintf("%s: o sistema não conseguiu processar o PDF (sinal %d)", kDrawingLabel,
                               WTERMSIG(st)));
    }
    if (WIFEXITED(st) && WEXITSTATUS(st) != 0) {
        return Error(strprintf("%s: o sistema não conseguiu processar o PDF (código %d)", kDrawingLabel,
                               WEXITSTATUS(st)));
    }
    if (end != ReadEnd::Done) return badOutput("resposta incompleta");
    if (header.status == kFailed) return Error(toValidUtf8(failureText));
    return std::nullopt;
}

// Below this many stored bytes of content a page draws in less time than
// another process takes to start and read the document.
constexpr std::uint64_t kBandedContentBytes = 64 * 1024;

// How many processes draw the page: one per processor, up to the limit, for
// a page of heavy line art or text; one alone for a light page, and for a
// page with at least as many image samples as the picture has pixels, since
// each process would decode every image again.
// The work is measured here unless the caller did (work), or tried to.
int bandCount(std::string_view pdf, int pageIndex, int width, const std::optional<pdf::PageWork>* measured) {
    if (bandsOverride > 0) return bandsOverride;
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    const int bands = std::min(processors, limits::kMaxRenderProcesses);
    if (bands < 2) return 1;
    std::optional<pdf::PageWork> work;
    if (measured != nullptr) {
        work = *measured;
    } else if (Result<pdf::PageWork> m = pdf::MeasurePageWork(pdf, pageIndex)) {
        work = *m;
    }
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(width);
    if (!work || work->ContentBytes < kBandedContentBytes || work->ImageSamples >= pixels) return 1;
    return bands;
}

Result<Image> renderInChildProcesses(std::string_view pdf, int pageIndex, int width,
                                     const std::optional<pdf::PageWork>* work, std::vector<TextBox>* textBoxes) {
    if (pdf.empty()) return Error("PDF vazio");
    if (width <= 0 || width > limits::kMaxRenderWidth) return Error(strprintf("largura inválida (%d pixels)", width));
    if (pdf.size() > static_cast<std::size_t>(INT32_MAX)) return Error("falha ao abrir o PDF");

    const auto limit = timeoutOverride.count() > 0 ? timeoutOverride
                                                   : std::chrono::milliseconds(limits::kRenderTimeoutSeconds * 1000);
    const Result<render::DrawBandFn> draw = loadDrawingModule();
    if (!draw) return draw.error();
    const int bands = bandCount(pdf, pageIndex, width, work);
    const Clock::time_point deadline = Clock::now() + limit;
    // In a session with the browser, the processes that drew the document's
    // last page draw this one. Whatever way this returns, every process
    // started or taken is killed if still running and reaped, unless it goes
    // back to the session, its page drawn.
    const bool keep = render::keepingRenderers();
    render::DocumentIdentity doc(pdf);
    std::vector<std::unique_ptr<RendererProcess>> processes;
    if (keep) processes = render::takeKeptRenderers(doc);
    for (int i = 0; i < bands; i++) {
        const auto slot = static_cast<std::size_t>(i);
        const Job job{render::kJobMagic, pageIndex, width, i, bands, textBoxes != nullptr ? 1 : 0};
        if (slot < processes.size() && processes[slot]->send(job)) continue;
        Result<std::unique_ptr<RendererProcess>> started = render::startRendererProcess(*draw, pdf, job, keep);
        if (!started) return started.error();
        if (slot < processes.size()) {
            processes[slot] = std::move(started).value();
        } else {
            processes.push_back(std::move(started).value());
        }
    }
    // What the next request will be compared with, while the page is drawn.
    if (keep) doc.hash();
    Image image;
    for (int i = 0; i < bands; i++) {
        if (Status err = receiveBand(*processes[static_cast<std::size_t>(i)], Band{i, bands}, image, deadline,
                                     i == 0 ? textBoxes : nullptr)) {
            return *err;
        }
    }
    if (image.width == 1 && image.height == 1 && width > 1) {
        return Error("falha ao renderizar a página: memória insuficiente");
    }
    if (keep) render::keepRenderers(doc, std::move(processes));
    return image;
}

}  // namespace

namespace {

Result<Image> renderPage(std::string_view pdf, int pageIndex, int width, const std::optional<pdf::PageWork>* work,
                         std::vector<TextBox>* textBoxes) {
    if (textBoxes != nullptr) textBoxes->clear();
    if (replacementRenderer != nullptr) return replacementRenderer(pdf, pageIndex, width);
    Result<Image> image = Error("");
    try {
        image = renderInChildProcesses(pdf, pageIndex, width, work, textBoxes);
    } catch (const std::exception& e) {
        image = Error(std::string("falha no renderizador: ") + e.what());
    }
    // Boxes of a page that was not drawn are not told.
    if (!image && textBoxes != nullptr) textBoxes->clear();
    return image;
}

}  // namespace

Result<Image> platformRenderPage(std::string_view pdf, int pageIndex, int width) {
    return renderPage(pdf, pageIndex, width, nullptr, nullptr);
}

Result<Image> platformRenderPage(std::string_view pdf, int pageIndex, int width,
                                 const std::optional<pdf::PageWork>& work, std::vector<TextBox>* textBoxes) {
    return renderPage(pdf, pageIndex, width, &work, textBoxes);
}

void setRenderPageForTesting(RenderPageFn fn) { replacementRenderer = fn; }

void setRenderTimeoutForTesting(std::chrono::milliseconds timeout) { timeoutOverride = timeout; }

void setRenderBandsForTesting(int bands) { bandsOverride = std::clamp(bands, 0, limits::kMaxRenderProcesses); }

const char* platformRendererName() { return "renderizador do sistema"; }

}  // namespace tavrin
