// What the WIC codecs share: COM on the calling thread, owned interface
// pointers, the imaging factory and the identifiers the codecs use. ole32 is
// loaded by full path through the backend's loader; WIC itself is reached
// through CoCreateInstance.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <string>

#include "common/text.h"
#include "platform/windows/sysdll.h"

namespace tavrin::imagecodec::wic {

inline constexpr GUID kClsidImagingFactory{
    0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
inline constexpr GUID kIidImagingFactory{
    0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
inline constexpr GUID kContainerJpeg{0x19e4a5aa, 0x5662, 0x4fc5, {0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57}};
inline constexpr GUID kContainerPng{0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
inline constexpr GUID kPixel24bppBGR{0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0c}};
inline constexpr GUID kPixel32bppRGBA{0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}};

using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoUninitializeFn = void(WINAPI*)();
using CoCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
using CreateStreamOnHGlobalFn = HRESULT(WINAPI*)(HGLOBAL, BOOL, LPSTREAM*);

// ERROR_PROC_NOT_FOUND as an HRESULT, for a function the loader did not find.
inline constexpr HRESULT kMissing = static_cast<HRESULT>(0x8007007F);

// An owned interface pointer, released when it goes.
template <class T>
class Ref {
public:
    Ref() = default;
    ~Ref() {
        if (p_ != nullptr) p_->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // For the output argument of a call; the slot must be empty.
    T** out() { return &p_; }
    void** outVoid() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// COM on the calling thread for the life of the object. A thread already
// in COM, in either apartment model, is used as it is; only an
// initialisation made here is undone.
class Apartment {
public:
    Apartment() {
        auto init = win::systemFunction<CoInitializeExFn>(win::Proc::CoInitializeEx);
        hr_ = init != nullptr ? init(nullptr, COINIT_MULTITHREADED) : kMissing;
        // S_OK and S_FALSE both count one initialisation to undo.
        initialised_ = SUCCEEDED(hr_);
    }
    ~Apartment() {
        if (!initialised_) return;
        if (auto uninit = win::systemFunction<CoUninitializeFn>(win::Proc::CoUninitialize)) uninit();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_ = E_FAIL;
    bool initialised_ = false;
};

// "<call> falhou (0xXXXXXXXX)", the detail of a codec failure.
inline std::string callFailed(const char* call, HRESULT hr) {
    return strprintf("%s falhou (0x%08lX)", call, static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
}

inline HRESULT createFactory(Ref<IWICImagingFactory>& factory) {
    auto create = win::systemFunction<CoCreateInstanceFn>(win::Proc::CoCreateInstance);
    if (create == nullptr) return kMissing;
    return create(kClsidImagingFactory, nullptr, CLSCTX_INPROC_SERVER, kIidImagingFactory, factory.outVoid());
}

}  // namespace tavrin::imagecodec::wic
