// JPEG encoding through WIC's JPEG encoder: quality as its "ImageQuality"
// option, 4:2:0 as "JpegYCrCbSubsampling", pixels handed over as 24-bit
// BGR (the encoder's own input format), the result written to a memory
// stream.
#include <climits>
#include <cstring>
#include <vector>

#include "platform/imagecodec.h"
#include "platform/windows/imagecodec/wic.h"

namespace tavrin::imagecodec {

namespace {

Error jpegError(const std::string& detail) { return Error("falha ao codificar a imagem JPEG: " + detail); }

// Everything the stream holds, read from its start.
HRESULT readAll(IStream* stream, std::string& out) {
    // A zero displacement from STREAM_SEEK_END leaves the position at the end, and Seek reports
    // that position in end, which is the stream's size.
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_END, &end);
    if (FAILED(hr)) return hr;
    // Checked before the resize, so the size fits both std::size_t and the ULONG that Read takes.
    if (end.QuadPart > 0x7FFFFFFF) return E_OUTOFMEMORY;
    // Without this rewind Read would start at the end and return no bytes.
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    out.resize(static_cast<std::size_t>(end.QuadPart));
    ULONG got = 0;
    hr = stream->Read(out.data(), static_cast<ULONG>(out.size()), &got);
    if (FAILED(hr)) return hr;
    // Read may succeed with fewer bytes than asked; a short count is made a failure so that no
    // truncated JPEG is returned.
    if (got != out.size()) return E_FAIL;
    return S_OK;
}

}  // namespace

Result<std::string> encodeJPEG(const Image& image, int quality) {
    if (!image.wellFormed()) {
        return Error(strprintf("falha ao codificar a imagem JPEG: imagem inválida (%d × %d)", image.width,
                               image.height));
    }
    const std::size_t w = static_cast<std::size_t>(image.width);
    const std::size_t h = static_cast<std::size_t>(image.height);
    // The first test keeps w * 3 from overflowing where std::size_t is 32 bits; the second keeps
    // the whole BGR buffer within the UINT that WritePixels takes. For 40000 × 40000, w * 3 is
    // 120000 and UINT_MAX / h is 107374, so the image is refused; for 30000 × 30000, 90000 against
    // 143165 passes.
    if (w > UINT_MAX / 3 || w * 3 > UINT_MAX / h) {
        return jpegError(strprintf("imagem grande demais (%d × %d)", image.width, image.height));
    }
    const UINT stride = static_cast<UINT>(w * 3);
    // An out-of-range quality is clamped, not refused: 0 becomes 1 and is written as 0.01, 250
    // becomes 100 and is written as 1.0.
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;

    // The apartment outlives every interface below.
    wic::Apartment com;
    if (!com.usable()) return jpegError(wic::callFailed("CoInitializeEx", com.result()));

    wic::Ref<IWICImagingFactory> factory;
    HRESULT hr = wic::createFactory(factory);
    if (FAILED(hr)) return jpegError(wic::callFailed("CoCreateInstance(WICImagingFactory)", hr));

    auto createStream = win::systemFunction<wic::CreateStreamOnHGlobalFn>(win::Proc::CreateStreamOnHGlobal);
    wic::Ref<IStream> stream;
    // The null handle makes the stream allocate its own memory, and TRUE frees that memory with
    // the last reference, so the bytes must be copied out before this function returns.
    hr = createStream != nullptr ? createStream(nullptr, TRUE, stream.out()) : wic::kMissing;
    if (FAILED(hr)) return jpegError(wic::callFailed("CreateStreamOnHGlobal", hr));

    wic::Ref<IWICBitmapEncoder> encoder;
    hr = factory->CreateEncoder(wic::kContainerJpeg, nullptr, encoder.out());
    if (FAILED(hr)) return jpegError(wic::callFailed("IWICImagingFactory::CreateEncoder", hr));
    hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
    if (FAILED(hr)) return jpegError(wic::callFailed("IWICBitmapEncoder::Initialize", hr));

    wic::Ref<IWICBitmapFrameEncode> frame;
    wic::Ref<IPropertyBag2> options;
    // The options bag comes with the new frame and takes effect only when handed to the frame's
    // Initialize, so it is filled in between.
    hr = encoder->CreateNewFrame(frame.out(), options.out());
    if (FAILED(hr)) return jpegError(wic::callFailed("IWICBitmapEncoder::CreateNewFrame", hr));

    PROPBAG2 names[2] = {};
    VARIANT values[2];
    // Zeroing makes both variants VT_EMPTY before use. The types set below own no memory, so no
    // VariantClear is needed.
    std::memset(values, 0, sizeof values);
    names[0].pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    values[0].vt = VT_R4;
    values[0].fltVal = static_cast<float>(quality) / 100.0f;
    names[1].pstrName = const_cast<LPOLESTR>(L"JpegYCrCbSubsampling");
    values[1].vt = VT_UI1;
    values[1].bVal = WICJpegYCrCbSubsampling420;
    hr = options->Write(2, names, values);
    if (FAILED(hr)) return jpegError(wic::callFailed("IPropertyBag2::Write", hr));

    hr = frame->Initialize(options.get());
    if (FAILED(hr)) return jpegError(wic::callFailed("IWICBitmapFrameEncode::Initialize", hr));
    hr = frame->SetSize(static_cast<UINT>(w), static_cast<UINT>(h));
    if (FAILED(hr)) return jpegError(wic::callFailed("IWICBitmapFrameEncode::SetSize", hr));
    WICPixelFormatGUID format = wic::kPixel24bppBGR;
    // The format goes both ways: the encoder may succeed yet write back another format that it
    // prefers. The comparison below catches that, since the buffer is laid out only for BGR.
    hr = frame->SetPixelFormat(&format);
    if (FAILED(hr)) return jpegError(wic::callFailed("IWICBitmapFrameEncode::SetPixelFormat", hr));
    if (!IsEqualGUID(format, wic::kPixel24bppBGR)) return jpegError("o codificador não aceita pixels BGR de 24 bits");

    // Alpha is not read.
    std::vector<BYTE> bgr(static_cast<std::size_t>(stride) * h);
    const std::uint8_t* src = image.pixels.data();
    // Four source bytes become three with red and blue swapped: for the second pixel i is 4 and o
    // is 3, so bgr[3], bgr[4] and bgr[5] take src[6], src[5] and src[4]. Staying inside bgr
    // depends on pixels holding exactly w * h * 4 bytes.
    for (std::size_t i = 0, o = 0; i < image.pixels.size(); i += 4, o += 3) {
        bgr[o] = src[i + 2];
        bgr[o + 1] = src[i + 1];
        bgr[o + 2] = src[i];
    }
    hr = frame->WritePixels(static_cast<UINT>(h), stride, static_cast<UINT>(bgr.size()), bgr.data());
    if (FAILED(hr)) return jpegError(wic::callFailed("IWICBitmapFrameEncode::WritePixels", hr));
    // The frame must be committed before the encoder, and the stream holds the finished file only
    // after both.
    hr = frame->Commit();
    if (FAILED(hr)) return jpegError(wic::callFailed("IWICBitmapFrameEncode::Commit", hr));
    hr = encoder->Commit();
    if (FAILED(hr)) return jpegError(wic::callFailed("IWICBitmapEncoder::Commit", hr));

    std::string jpeg;
    hr = readAll(stream.get(), jpeg);
    if (FAILED(hr)) return jpegError(wic::callFailed("IStream::Read", hr));
    return jpeg;
}

}  // namespace tavrin::imagecodec
