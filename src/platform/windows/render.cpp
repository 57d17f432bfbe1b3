/*
 * Draws one page of a PDF held in memory with Windows.Data.Pdf and returns it as a decoded image.
 * The bytes are wrapped in a stream, loaded as a document, and the chosen page is rendered as a
 * PNG into a second memory stream, which is read back and decoded. Loading and rendering are
 * asynchronous: waitAsync polls each to its end before its result is fetched. Small holders own
 * the COM objects and strings, so an error at any step releases what was obtained, and
 * platformRenderPage turns exceptions into errors.
 */
#include "platform/windows/render.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <thread>

#include "common/limits.h"
#include "common/text.h"
#include "platform/imagecodec.h"
#include "platform/windows/utf16.h"
#include "platform/windows/winerror.h"

namespace tavrin::win {

namespace {

// Monotonic, so that a change of the system time neither shortens nor stretches the wait in
// waitAsync.
class SteadyClock final : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

// The thread joins the multithreaded apartment for the call; a successful
// join (S_OK or S_FALSE) is undone last. A failed one, such as a thread
// already in a single-threaded apartment, is ignored.
class RoInit {
public:
    explicit RoInit(Calls& calls) : calls_(calls), joined_(!hrFailed(calls.RoInitialize(kRoInitMultithreaded))) {}
    ~RoInit() {
        // An exception leaving a destructor would end the process, so it stops here.
        try {
            if (joined_) calls_.RoUninitialize();
        } catch (...) {
        }
    }
    RoInit(const RoInit&) = delete;
    RoInit& operator=(const RoInit&) = delete;

private:
    Calls& calls_;
    bool joined_;
};

Result<Image> renderSteps(Calls& calls, Clock& clock, std::string_view pdf, int pageIndex, int width) {
    if (pdf.empty()) return Error("PDF vazio");

    // The first missing piece ends the look-up.
    for (Proc p : {Proc::RoInitialize, Proc::RoGetActivationFactory, Proc::WindowsCreateString,
                   Proc::CreateRandomAccessStreamOverStream, Proc::SHCreateMemStream, Proc::CreateStreamOnHGlobal}) {
        // findProc returns a value when the function is missing. RoActivateInstance is not in the
        // list because newRenderOptions checks for it itself and the page can be drawn without it.
        if (Status missing = calls.findProc(p)) {
            return Error(strprintf("renderizador do Windows indisponível: %s", missing->text().c_str()));
        }
    }

    // Declared in the order obtained, so released in reverse.
    RoInit ro(calls);

    // The stream takes a 32-bit length: without this test a PDF of 4 GiB and 10 bytes would be
    // cast to a length of 10.
    if (pdf.size() > std::numeric_limits<std::uint32_t>::max()) {
        return Error("não foi possível carregar o PDF na memória");
    }
    ComRef input(calls, calls.SHCreateMemStream(reinterpret_cast<const std::uint8_t*>(pdf.data()),
                                                static_cast<std::uint32_t>(pdf.size())));
    if (!input) return Error("não foi possível carregar o PDF na memória");

    ComRef inputRAS(calls);
    HResult hr = calls.CreateRandomAccessStreamOverStream(input.get(), kBsosDefault, kIidRandomAccessStream,
                                                          inputRAS.put());
    if (hrFailed(hr) || !inputRAS) return hrError("não foi possível preparar a leitura do PDF", hr);

    Result<HStringRef> className = newHString(calls, "Windows.Data.Pdf.PdfDocument");
    if (!className) return className.error();

    ComRef factory(calls);
    hr = calls.RoGetActivationFactory(className->get(), kIidPdfDocumentStatics, factory.put());
    if (hrFailed(hr) || !factory) return hrError("o leitor de PDF do Windows não está disponível", hr);

    ComRef loading(calls);
    hr = calls.IPdfDocumentStatics_LoadFromStreamAsync(factory.get(), inputRAS.get(), loading.put());
    if (hrFailed(hr) || !loading) return hrError("falha ao abrir o PDF", hr);
    // The call above only starts the load; its result may be fetched only once the operation has
    // completed.
    if (Status failed = waitAsync(calls, clock, loading.get(), "abertura do PDF")) return *failed;

    ComRef document(calls);
    hr = calls.IAsyncOperationPdfDocument_GetResults(loading.get(), document.put());
    if (hrFailed(hr) || !document) return hrError("falha ao abrir o PDF", hr);

    std::uint32_t count = 0;
    hr = calls.IPdfDocument_get_PageCount(document.get(), &count);
    if (hrFailed(hr)) return hrError("falha ao contar as páginas", hr);
    // pageIndex counts from 0, the message from 1: index 5 of a 5-page document is reported as
    // page 6. The sign is tested first because -1 cast to unsigned would be 4294967295.
    if (pageIndex < 0 || static_cast<std::uint32_t>(pageIndex) >= count) {
        return Error(strprintf("página %lld fora do intervalo (o Windows enxerga %u)",
                               static_cast<long long>(pageIndex) + 1, count));
    }

    ComRef page(calls);
    hr = calls.IPdfDocument_GetPage(document.get(), static_cast<std::uint32_t>(pageIndex), page.put());
    if (hrFailed(hr) || !page) return hrError("falha ao abrir a página", hr);

    ComRef output(calls);
    // With no memory block given, the stream allocates its own; the 1 makes it free that block on
    // its last release.
    hr = calls.CreateStreamOnHGlobal(nullptr, 1, output.put());
    if (hrFailed(hr) || !output) return hrError("falha ao reservar memória para a imagem", hr);

    ComRef outputRAS(calls);
    hr = calls.CreateRandomAccessStreamOverStream(output.get(), kBsosDefault, kIidRandomAccessStream,
                                                  outputRAS.put());
    if (hrFailed(hr) || !outputRAS) return hrError("falha ao preparar a imagem", hr);

    ComRef action(calls);
    // The requested width is a preference. Without options, or when rendering with them cannot
    // start, action stays empty and the plain call below draws the page at its default size.
    if (ComRef options = newRenderOptions(calls, width)) {
        hr = calls.IPdfPage_RenderWithOptionsToStreamAsync(page.get(), outputRAS.get(), options.get(), action.put());
        options.reset();
        if (hrFailed(hr)) action.reset();
    }
    if (!action) {
        hr = calls.IPdfPage_RenderToStreamAsync(page.get(), outputRAS.get(), action.put());
        if (hrFailed(hr) || !action) return hrError("falha ao iniciar a renderização", hr);
    }
    if (Status failed = waitAsync(calls, clock, action.get(), "renderização da página")) return *failed;
    hr = calls.IAsyncAction_GetResults(action.get());
    if (hrFailed(hr)) return hrError("falha ao renderizar a página", hr);

    // The random-access stream may hold back data until it is released.
    outputRAS.reset();

    // Seeking to the end yields the size, which is checked before that much memory is allocated.
    std::uint64_t size = 0;
    hr = calls.IStream_Seek(output.get(), 0, kStreamSeekEnd, &size);
    if (hrFailed(hr)) return hrError("falha ao medir a imagem", hr);
    if (size == 0 || size > limits::kMaxRenderedPNG) {
        return Error(strprintf("imagem com tamanho inesperado (%llu bytes)", static_cast<unsigned long long>(size)));
    }
    // Back to the start: a read from the end would return nothing.
    hr = calls.IStream_Seek(output.get(), 0, kStreamSeekSet, nullptr);
    if (hrFailed(hr)) return hrError("falha ao ler a imagem", hr);

    std::string png(static_cast<std::size_t>(size), '\0');
    std::size_t filled = 0;
    while (filled < png.size()) {
        const auto want = static_cast<std::uint32_t>(png.size() - filled);
        std::uint32_t got = 0;
        hr = calls.IStream_Read(output.get(), png.data() + filled, want, &got);
        // A short read is normal and the loop goes on: 100000 bytes may come as 65536 and then
        // 34464. A read of 0 would repeat forever, and a count above want would push filled past
        // the buffer, so both stop the loop and fail the check below.
        if (hrFailed(hr) || got == 0 || got > want) break;
        filled += got;
    }
    if (filled != png.size()) return Error("leitura incompleta da imagem");

    Result<Image> image = imagecodec::decodePNG(png);
    if (!image) return Error(strprintf("imagem inválida devolvida pelo Windows: %s", image.error().text().c_str()));
    return image;
}

}  // namespace

// One clock for the whole process, made on first use, so the reference stays valid after the call.
Clock& systemClock() {
    static SteadyClock clock;
    return clock;
}

// The pointer is cleared before the release, so no second call can release the same object, and a
// throwing release cannot escape this noexcept function.
void ComRef::reset() noexcept {
    ComObj obj = std::exchange(obj_, nullptr);
    if (obj == nullptr) return;
    try {
        calls_->IUnknown_Release(obj);
    } catch (...) {
    }
}

HStringRef::~HStringRef() {
    // Windows represents an empty string by a null handle, which needs no deletion.
    if (s_ == nullptr) return;
    try {
        calls_->WindowsDeleteString(s_);
    } catch (...) {
    }
}

Result<HStringRef> newHString(Calls& calls, std::string_view text) {
    std::optional<std::u16string> units = toUtf16(text);
    if (!units) return Error("o texto contém o caractere NUL");
    HString s = nullptr;
    const HResult hr = calls.WindowsCreateString(units->c_str(), static_cast<std::uint32_t>(units->size()), &s);
    // The holder takes the handle before the result is checked, so both ways out leave it owned.
    HStringRef ref(calls, s);
    if (hrFailed(hr)) return hrError("WindowsCreateString", hr);
    return ref;
}

// Options that set only the width, leaving the height to Windows. Every failure here, and a width
// of 0 or less, gives an empty reference rather than an error, which renderSteps takes as the sign
// to render without options.
ComRef newRenderOptions(Calls& calls, int width) {
    if (width <= 0 || calls.findProc(Proc::RoActivateInstance)) return ComRef(calls);
    Result<HStringRef> className = newHString(calls, "Windows.Data.Pdf.PdfPageRenderOptions");
    if (!className) return ComRef(calls);
    ComRef instance(calls);
    HResult hr = calls.RoActivateInstance(className->get(), instance.put());
    if (hrFailed(hr) || !instance) return ComRef(calls);
    ComRef options(calls);
    // Activation returns a general object; the width can be set only through its options
    // interface, which has to be queried for.
    hr = calls.IUnknown_QueryInterface(instance.get(), kIidPdfPageRenderOptions, options.put());
    if (hrFailed(hr) || !options) return ComRef(calls);
    hr = calls.IPdfPageRenderOptions_put_DestinationWidth(options.get(), static_cast<std::uint32_t>(width));
    if (hrFailed(hr)) return ComRef(calls);
    return options;
}

// Returns nothing once the operation has completed, and an error when it fails, is cancelled or
// outlasts the deadline. It does not fetch the result: that is left to the caller.
Status waitAsync(Calls& calls, Clock& clock, ComObj operation, std::string_view label) {
    const std::string name(label);
    ComRef info(calls);
    HResult hr = calls.IUnknown_QueryInterface(operation, kIidAsyncInfo, info.put());
    if (hrFailed(hr) || !info) return hrError(name + ": IAsyncInfo indisponível", hr);
    const Clock::time_point deadline = clock.now() + std::chrono::seconds(limits::kRendererAsyncWaitSeconds);
    for (;;) {
        std::int32_t status = kAsyncStarted;
        hr = calls.IAsyncInfo_get_Status(info.get(), &status);
        if (hrFailed(hr)) return hrError(name + ": falha ao consultar o andamento", hr);
        if (status == kAsyncCompleted) return std::nullopt;
        if (status != kAsyncStarted) {
            HResult code = 0;
            // The code only enriches the message; when it cannot be read, 0x00000000 is shown.
            if (hrFailed(calls.IAsyncInfo_get_ErrorCode(info.get(), &code))) code = 0;
            return Error(strprintf("%s: o Windows não conseguiu processar o PDF (0x%08X)", name.c_str(),
                                   static_cast<std::uint32_t>(code)));
        }
        // Tested after the status, so an operation that finishes during the last sleep still
        // counts as completed. The wait can therefore run past the deadline by about one poll
        // interval.
        if (clock.now() > deadline) return Error(name + ": tempo esgotado");
        clock.sleep(kAsyncPollInterval);
    }
}

// Callers get failures as a Result even when a step throws, for instance when memory for the image
// runs out.
Result<Image> platformRenderPage(Calls& calls, Clock& clock, std::string_view pdf, int pageIndex, int width) {
    // Every holder inside is gone, its object released, before the catch.
    try {
        return renderSteps(calls, clock, pdf, pageIndex, width);
    } catch (const std::exception& e) {
        return Error(strprintf("falha no renderizador: %s", e.what()));
    } catch (...) {
        return Error("falha no renderizador: falha inesperada");
    }
}

}  // namespace tavrin::win
