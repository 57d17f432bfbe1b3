// The cost of taking in the largest request: a 96 MiB frame whose
// "pdf_base64" carries a 64 MiB PDF, read into the request record and
// decoded back to the PDF's bytes, into a new buffer or over the frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "host/base64.h"
#include "host/handlers.h"
#include "host/request.h"

namespace {

std::string makeFrame(std::size_t pdfBytes) {
    std::string pdf(pdfBytes, '\0');
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= pdf.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(pdf.data() + i, &v, 8);
    }
    std::string frame = R"({"operation":"pdf_info","pdf_name":"contrato.pdf","pdf_base64":")";
    frame += tavrin::base64Encode(pdf);
    frame += R"("})";
    return frame;
}

void BM_DecodeRequestAndPDF(benchmark::State& state) {
    const std::string frame = makeFrame(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::optional<tavrin::request> req = tavrin::decodeRequest(frame);
        tavrin::Result<std::string> pdf = tavrin::decodePDF(req->PDFBase64);
        benchmark::DoNotOptimize(pdf->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
    state.counters["frame_MiB"] = static_cast<double>(frame.size()) / (1 << 20);
}

// The same as the loop does it: the PDF decoded over the frame itself and
// taken from it (the frame copied outside the timing).
void BM_DecodeRequestAndPDFInPlace(benchmark::State& state) {
    const std::string frame = makeFrame(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::string message = frame;
        state.ResumeTiming();
        std::optional<tavrin::request> req = tavrin::decodeRequest(message);
        tavrin::Result<std::string> pdf = tavrin::takePDF(*req);
        benchmark::DoNotOptimize(pdf->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}

void BM_DecodeRequestOnly(benchmark::State& state) {
    const std::string frame = makeFrame(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::optional<tavrin::request> req = tavrin::decodeRequest(frame);
        benchmark::DoNotOptimize(req->PDFBase64.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}

void BM_Base64Decode(benchmark::State& state) {
    std::string pdf(static_cast<std::size_t>(state.range(0)), 'x');
    const std::string text = tavrin::base64Encode(pdf);
    for (auto _ : state) {
        std::optional<std::string> out = tavrin::base64Decode(text);
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_DecodeRequestAndPDF)->Arg(64 << 20)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRequestAndPDFInPlace)->Arg(64 << 20)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRequestOnly)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
