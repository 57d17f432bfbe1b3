// PNG decoding through WIC's PNG decoder (asked for by container format, so
// no other kind of image passes as a PNG), converted by WIC to 8-bit RGBA
// with straight alpha whatever the colour type and bit depth.
#include <climits>

#include "common/limits.h"
#include "platform/imagecodec.h"
#include "platform/windows/imagecodec/wic.h"

namespace tavrin::imagecodec {

namespace {

Error pngError(const std::string& detail) { return Error("imagem PNG ilegível: " + detail); }

}  // namespace

Result<Image> decodePNG(std::string_view png) {
    if (png.size() > 0xFFFFFFFFu) return pngError("dados grandes demais");

    // The apartment outlives every interface below.
    wic::Apartment com;
    if (!com.usable()) return pngError(wic::callFailed("CoInitializeEx", com.result()));

    wic::Ref<IWICImagingFactory> factory;
    HRESULT hr = wic::createFactory(factory);
    if (FAILED(hr)) return pngError(wic::callFailed("CoCreateInstance(WICImagingFactory)", hr));

    wic::Ref<IWICStream> stream;
    hr = factory->CreateStream(stream.out());
    if (FAILED(hr)) return pngError(wic::callFailed("IWICImagingFactory::CreateStream", hr));
    // The stream only reads the bytes.
    auto* bytes = reinterpret_cast<BYTE*>(const_cast<char*>(png.data()));
    hr = stream->InitializeFromMemory(bytes, static_cast<DWORD>(png.size()));
    if (FAILED(hr)) return pngError(wic::callFailed("IWICStream::InitializeFromMemory", hr));

    wic::Ref<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoder(wic::kContainerPng, nullptr, decoder.out());
    if (FAILED(hr)) return pngError(wic::callFailed("IWICImagingFactory::CreateDecoder", hr));
    hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
    if (FAILED(hr)) return pngError(wic::callFailed("IWICBitmapDecoder::Initialize", hr));

    wic::Ref<IWICBitmapFrameDecode> frame;
    hr = decoder->GetFrame(0, frame.out());
    if (FAILED(hr)) return pngError(wic::callFailed("IWICBitmapDecoder::GetFrame", hr));
    UINT width = 0, height = 0;
    hr = frame->GetSize(&width, &height);
    if (FAILED(hr)) return pngError(wic::callFailed("IWICBitmapFrameDecode::GetSize", hr));

    const std::int64_t w = width;
    const std::int64_t h = height;
    // Within the limit the row and the whole picture fit the UINT sizes WIC takes.
    if (w <= 0 || h <= 0 || w > limits::kMaxImagePixels / h) {
        return Error(strprintf("imagem PNG grande demais (%lld × %lld)", static_cast<long long>(w),
                               static_cast<long long>(h)));
    }

    wic::Ref<IWICFormatConverter> converter;
    hr = factory->CreateFormatConverter(converter.out());
    if (FAILED(hr)) return pngError(wic::callFailed("IWICImagingFactory::CreateFormatConverter", hr));
    hr = converter->Initialize(frame.get(), wic::kPixel32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                               WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return pngError(wic::callFailed("IWICFormatConverter::Initialize", hr));

    Image out;
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.pixels.resize(static_cast<std::size_t>(w * h * 4));
    hr = converter->CopyPixels(nullptr, static_cast<UINT>(w * 4), static_cast<UINT>(out.pixels.size()),
                               out.pixels.data());
    if (FAILED(hr)) return pngError(wic::callFailed("IWICFormatConverter::CopyPixels", hr));
    return out;
}

}  // namespace tavrin::imagecodec
