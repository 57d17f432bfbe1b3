// The table of Windows calls bound to the system: kernel32 is linked with
// the program; every other function is found at run time in its library,
// loaded by full path from the system directory (SystemLibraries). COM and
// Windows Runtime methods are called through their slot in the object's
// method table. Built only for Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/windows/calls.h"
#include "platform/windows/sysdll.h"

namespace tavrin::win {

namespace {

// Method slots: IUnknown takes 0 to 2, IInspectable 3 to 5, and each
// interface's own methods follow in their declared order.
enum Slot : int {
    // These numbers are binary contracts: a wrong one still compiles and calls another method with
    // the wrong arguments. A value may repeat, since each counts within its own interface's table.
    kQueryInterface = 0,
    kRelease = 2,
    // IStream derives from IUnknown through ISequentialStream, without IInspectable, so Read takes
    // 3, Write 4 and Seek 5.
    kIStreamRead = 3,
    kIStreamSeek = 5,
    kPdfDocumentGetPage = 6,
    kPdfDocumentGetPageCount = 7,
    kPdfPageRenderToStreamAsync = 6,
    kPdfPageRenderWithOptionsToStreamAsync = 7,
    // IAsyncInfo's get_Id takes slot 6, so get_Status is 7 and get_ErrorCode is 8.
    kAsyncInfoGetStatus = 7,
    kAsyncInfoGetErrorCode = 8,
    // The setter and the getter of the Completed handler take slots 6 and 7, which puts GetResults
    // at 8.
    kAsyncGetResults = 8,  // IAsyncOperation<T> and IAsyncAction alike
    kStaticsLoadFromStreamAsync = 8,
    // Properties take a slot for the getter and one for the setter: SourceRect has 6 and 7,
    // DestinationWidth has 8 and 9, and the setter is the one used.
    kRenderOptionsPutDestinationWidth = 9,
};

// The top bit marks a failure, 7 is the Win32 facility and 0x7F is error 127. The cast is needed
// because the value is above the signed 32-bit maximum; as an HResult it is negative, as failures
// are.
constexpr HResult kProcMissing = static_cast<HResult>(0x8007007F);  // ERROR_PROC_NOT_FOUND as an HRESULT

// A system function's address with its calling convention.
template <class R, class... A>
using WinFn = R(WINAPI*)(A...);

// Our records of the file information classes have Windows' layout.
static_assert(sizeof(FileBasicInfo) == sizeof(FILE_BASIC_INFO));
// SetFileInformationByHandle hands the caller's record to Windows as raw bytes, so a field at
// another offset would be misread without any error. These checks turn such a difference into a
// build failure.
static_assert(offsetof(FileBasicInfo, attributes) == offsetof(FILE_BASIC_INFO, FileAttributes));
static_assert(sizeof(FileDispositionInfo) == sizeof(FILE_DISPOSITION_INFO));
static_assert(sizeof(FileRenameInfo) == sizeof(FILE_RENAME_INFO));
static_assert(offsetof(FileRenameInfo, rootDirectory) == offsetof(FILE_RENAME_INFO, RootDirectory));
static_assert(offsetof(FileRenameInfo, fileNameLength) == offsetof(FILE_RENAME_INFO, FileNameLength));
static_assert(offsetof(FileRenameInfo, fileName) == offsetof(FILE_RENAME_INFO, FileName));
// The leading :: picks Windows' enumerators in the global namespace; without it these names would
// mean this namespace's record types.
static_assert(kFileRenameInfo == ::FileRenameInfo && kFileBasicInfo == ::FileBasicInfo &&
              kFileDispositionInfo == ::FileDispositionInfo);

// Only the type changes, not the value, so INVALID_HANDLE_VALUE survives the trip through
// FileHandle in both directions.
HANDLE fileHandle(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

// Calls one method of a COM object by its position. The method's parameter types are deduced from
// the arguments, so each must already have the exact width and kind the interface declares: a
// plain int given for a 64-bit parameter would compile and pass the wrong bytes. obj must not be
// null and must point to the interface the slot was counted in.
template <class... A>
HResult comCall(ComObj obj, int slot, A... args) {
    using Method = HRESULT(STDMETHODCALLTYPE*)(void*, A...);
    // A COM interface pointer points to an object whose first field is the address of its method
    // table.
    void** methods = *static_cast<void***>(obj);
    // The object itself goes first, as the hidden this: comCall(document, 6, index, page) runs
    // methods[6](document, index, page).
    return reinterpret_cast<Method>(methods[slot])(obj, args...);
}

// Implements Calls in three ways: kernel32 functions are called directly, functions of other
// libraries go through call, callVoid or withLastError, which look them up in libs_, and COM
// methods go through the object's own table. libs_ is given this same object as its Calls. Methods
// with a lastError parameter write it only on failure, so its value means nothing after a success.
class SystemCalls final : public Calls {
public:
    // The system directory is asked for now, at start-up, before any request.
    SystemCalls() : libs_(*this) { libs_.systemDirectory(); }

    // Gives out the very object the run-time calls below look their functions up in, not a second
    // set of libraries.
    SystemLibraries& libraries() { return libs_; }

    // The result passes through unchanged: 0 is a failure, and a value of at least size means the
    // buffer was too small and is the length needed, terminator included.
    std::uint32_t GetSystemDirectoryW(char16_t* buffer, std::uint32_t size) override {
        return ::GetSystemDirectoryW(reinterpret_cast<wchar_t*>(buffer), size);
    }
    ModuleHandle LoadLibraryExW(const char16_t* name, std::uint32_t& lastError) override {
        HMODULE m = ::LoadLibraryExW(reinterpret_cast<const wchar_t*>(name), nullptr, 0);
        if (m == nullptr) lastError = ::GetLastError();
        return m;
    }
    void* GetProcAddress(ModuleHandle module, const char* name, std::uint32_t& lastError) override {
        FARPROC p = ::GetProcAddress(static_cast<HMODULE>(module), name);
        if (p == nullptr) lastError = ::GetLastError();
        return reinterpret_cast<void*>(p);
    }
    std::u16string FormatMessageW(std::uint32_t code, std::uint32_t languageId) override {
        wchar_t buf[1024];
        // No arguments are supplied for placeholders such as %1, so they must stay in the text as
        // they are. When there is no message for the code and language, or it does not fit in 1024
        // units, n is 0 and the result is an empty string.
        const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                         languageId, buf, 1024, nullptr);
        return std::u16string(reinterpret_cast<const char16_t*>(buf), n);
    }
    std::optional<std::u16string> GetEnvironmentVariableW(const char16_t* name) override {
        const auto* n = reinterpret_cast<const wchar_t*>(name);
        const DWORD size = ::GetEnvironmentVariableW(n, nullptr, 0);
        // An unset variable gives 0 here. One set to an empty text gives 1, for the terminator,
        // and then 0 from the second call, so it too comes out as nullopt.
        if (size == 0) return std::nullopt;
        std::wstring buf(size, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(n, buf.data(), size);
        // The first size counts the terminator and the second does not: "abc" gives size 4, then
        // got 3. A value of got at or above size means the variable grew between the two calls and
        // buf does not hold it.
        if (got == 0 || got >= size) return std::nullopt;
        return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), got);
    }
    FileHandle CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t shareMode,
                           std::uint32_t creation, std::uint32_t flagsAndAttributes,
                           std::uint32_t& lastError) override {
        HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(name), access, shareMode, nullptr, creation,
                                 flagsAndAttributes, nullptr);
        // CreateFileW fails with INVALID_HANDLE_VALUE, not with null. That value is also what the
        // caller receives, so it must test for it and not for zero.
        if (h == INVALID_HANDLE_VALUE) lastError = ::GetLastError();
        return reinterpret_cast<FileHandle>(h);
    }
    bool WriteFile(FileHandle file, const void* data, std::uint32_t size, std::uint32_t* written,
                   std::uint32_t& lastError) override {
        // Starts at 0 so that *written has a defined value even when the call fails. written must
        // not be null, as it is stored to on both outcomes.
        DWORD n = 0;
        const BOOL ok = ::WriteFile(fileHandle(file), data, size, &n, nullptr);
        if (!ok) lastError = ::GetLastError();
        *written = n;
        return ok != FALSE;
    }
    bool FlushFileBuffers(FileHandle file, std::uint32_t& lastError) override {
        // The system call is an argument, so it has finished when lastErrorOf starts, and nothing
        // runs in between that could replace the thread's last error.
        return lastErrorOf(::FlushFileBuffers(fileHandle(file)), lastError);
    }
    bool CloseHandle(FileHandle file, std::uint32_t& lastError) override {
        return lastErrorOf(::CloseHandle(fileHandle(file)), lastError);
    }
    bool SetFileInformationByHandle(FileHandle file, std::uint32_t infoClass, const void* info, std::uint32_t size,
                                    std::uint32_t& lastError) override {
        // Windows declares the record as non-const, hence the cast. size is the caller's count of
        // bytes, which for a rename must also cover the file name that runs past the fixed fields.
        return lastErrorOf(::SetFileInformationByHandle(fileHandle(file),
                                                        static_cast<FILE_INFO_BY_HANDLE_CLASS>(infoClass),
                                                        const_cast<void*>(info), size),
                           lastError);
    }
    bool DeleteFileW(const char16_t* name, std::uint32_t& lastError) override {
        return lastErrorOf(::DeleteFileW(reinterpret_cast<const wchar_t*>(name)), lastError);
    }
    bool MoveFileExW(const char16_t* from, const char16_t* to, std::uint32_t flags,
                     std::uint32_t& lastError) override {
        return lastErrorOf(::MoveFileExW(reinterpret_cast<const wchar_t*>(from), reinterpret_cast<const wchar_t*>(to),
                                         flags),
                           lastError);
    }
    bool SetFileAttributesW(const char16_t* name, std::uint32_t attributes, std::uint32_t& lastError) override {
        return lastErrorOf(::SetFileAttributesW(reinterpret_cast<const wchar_t*>(name), attributes), lastError);
    }

    // Lets a caller learn beforehand that a function is missing, with the error that explains it.
    // The calls themselves drop that error and return just their failure value. nullopt means the
    // function was found.
    Status findProc(Proc proc) override {
        Result<void*> p = libs_.proc(proc);
        if (!p) return p.error();
        return std::nullopt;
    }

    StoreHandle CertOpenStore(std::uintptr_t provider, std::uint32_t encodingType, std::uintptr_t cryptProv,
                              std::uint32_t flags, const void* para, std::uint32_t& lastError) override {
        // The provider may be a small number in place of a name, so it travels as an integer and
        // becomes a pointer only here. The typed null does two jobs: it fixes the result type as
        // void* and is the value that counts as failure.
        return withLastError(Proc::CertOpenStore, static_cast<void*>(nullptr), lastError,
                             reinterpret_cast<const char*>(provider), encodingType, cryptProv, flags, para);
    }
    bool CertCloseStore(StoreHandle store, std::uint32_t flags) override {
        // FALSE is an int, the type behind BOOL, so it makes the result type right as well as
        // being the answer when the function is missing.
        return call(Proc::CertCloseStore, FALSE, store, flags) != FALSE;
    }
    const CertContext* CertEnumCertificatesInStore(StoreHandle store, const CertContext* previous) override {
        // Windows frees previous on each step, so a caller that wants to keep a certificate must
        // duplicate it first, and one that stops early must free the last one it got. Null ends
        // the listing; a missing function gives null too and so looks like an empty store.
        return call(Proc::CertEnumCertificatesInStore, static_cast<const CertContext*>(nullptr), store, previous);
    }
    bool CertFreeCertificateContext(const CertContext* cert) override {
        return call(Proc::CertFreeCertificateContext, FALSE, cert) != FALSE;
    }
    bool CertGetCertificateContextProperty(const CertContext* cert, std::uint32_t propId, void* data,
                                           std::uint32_t* dataSize) override {
        return call(Proc::CertGetCertificateContextProperty, FALSE, cert, propId, data, dataSize) != FALSE;
    }
    bool CertGetCertificateChain(void* engine, const CertContext* cert, const void* time, StoreHandle additionalStore,
                                 const ChainParams* params, std::uint32_t flags, void* reserved,
                                 const ChainContext** chain) override {
        // No last error is passed on here: false says only that no chain was obtained. After true,
        // *chain belongs to the caller until CertFreeCertificateChain.
        return call(Proc::CertGetCertificateChain, FALSE, engine, cert, time, additionalStore, params, flags,
                    reserved, chain) != FALSE;
    }
    void CertFreeCertificateChain(const ChainContext* chain) override {
        callVoid(Proc::CertFreeCertificateChain, chain);
    }
    bool CryptAcquireCertificatePrivateKey(const CertContext* cert, std::uint32_t flags, void* parameters,
                                           KeyHandle* key, std::uint32_t* keySpec, std::int32_t* callerMustFree,
                                           std::uint32_t& lastError) override {
        // The key may belong to either of two interfaces, and *keySpec tells which: a CNG key is
        // released with NCryptFreeObject, a CryptoAPI provider with CryptReleaseContext, and
        // either only when *callerMustFree is set.
        return withLastError(Proc::CryptAcquireCertificatePrivateKey, FALSE, lastError, cert, flags, parameters, key,
                             keySpec, callerMustFree) != FALSE;
    }
    bool CertAddEncodedCertificateToStore(StoreHandle store, std::uint32_t encodingType, const std::uint8_t* encoded,
                                          std::uint32_t encodedSize, std::uint32_t disposition,
                                          const CertContext** added, std::uint32_t& lastError) override {
        return withLastError(Proc::CertAddEncodedCertificateToStore, FALSE, lastError, store, encodingType, encoded,
                             encodedSize, disposition, added) != FALSE;
    }
    StoreHandle PFXImportCertStore(const CryptDataBlob* pfx, const char16_t* password, std::uint32_t flags,
                                   std::uint32_t& lastError) override {
        return withLastError(Proc::PFXImportCertStore, static_cast<void*>(nullptr), lastError, pfx, password, flags);
    }

    std::int32_t NCryptSignHash(KeyHandle key, const void* paddingInfo, const std::uint8_t* hash,
                                std::uint32_t hashSize, std::uint8_t* signature, std::uint32_t signatureSize,
                                std::uint32_t* resultSize, std::uint32_t flags) override {
        // NCrypt functions return their status instead of setting the last error, so there is no
        // lastError parameter, and any value but 0 is a failure. kProcMissing fits that rule.
        return call(Proc::NCryptSignHash, kProcMissing, key, paddingInfo, hash, hashSize, signature, signatureSize,
                    resultSize, flags);
    }
    std::int32_t NCryptFreeObject(KeyHandle object) override {
        return call(Proc::NCryptFreeObject, kProcMissing, object);
    }
    std::int32_t NCryptSetProperty(KeyHandle object, const char16_t* property, const void* value, std::uint32_t size,
                                   std::uint32_t flags) override {
        return call(Proc::NCryptSetProperty, kProcMissing, object, property, value, size, flags);
    }
    bool CryptCreateHash(KeyHandle provider, std::uint32_t algId, std::uintptr_t key, std::uint32_t flags,
                         HashHandle* hash, std::uint32_t& lastError) override {
        return withLastError(Proc::CryptCreateHash, FALSE, lastError, provider, algId, key, flags, hash) != FALSE;
    }
    bool CryptSetHashParam(HashHandle hash, std::uint32_t param, const std::uint8_t* data, std::uint32_t flags,
                           std::uint32_t& lastError) override {
        // No length is passed: for a hash value, Windows reads as many bytes from data as the
        // hash's algorithm produces, so data must hold that many.
        return withLastError(Proc::CryptSetHashParam, FALSE, lastError, hash, param, data, flags) != FALSE;
    }
    bool CryptSignHashW(HashHandle hash, std::uint32_t keySpec, const char16_t* description, std::uint32_t flags,
                        std::uint8_t* signature, std::uint32_t* signatureSize, std::uint32_t& lastError) override {
        // CryptoAPI writes an RSA signature with its lowest byte first, the reverse of the order
        // PKCS #1 uses. The bytes are passed on as they come, so the order is left to the caller.
        return withLastError(Proc::CryptSignHashW, FALSE, lastError, hash, keySpec, description, flags, signature,
                             signatureSize) != FALSE;
    }
    // A hash must be destroyed before the provider it was created from is released.
    bool CryptDestroyHash(HashHandle hash) override { return call(Proc::CryptDestroyHash, FALSE, hash) != FALSE; }
    bool CryptReleaseContext(KeyHandle provider, std::uint32_t flags) override {
        return call(Proc::CryptReleaseContext, FALSE, provider, flags) != FALSE;
    }
    std::uint32_t GetFinalPathNameByHandleW(FileHandle file, char16_t* buffer, std::uint32_t size,
                                            std::uint32_t flags, std::uint32_t& lastError) override {
        const DWORD n = ::GetFinalPathNameByHandleW(fileHandle(file), reinterpret_cast<wchar_t*>(buffer), size, flags);
        // Only 0 is an error. A buffer that is too small gives the length needed instead, and
        // lastError then keeps its old value, so the caller has to compare the result with size.
        if (n == 0) lastError = ::GetLastError();
        return n;
    }
    bool CryptSetProvParam(KeyHandle provider, std::uint32_t param, const void* data, std::uint32_t flags,
                           std::uint32_t& lastError) override {
        return withLastError(Proc::CryptSetProvParam, FALSE, lastError, provider, param, data, flags) != FALSE;
    }

    bool IsWindow(WindowHandle window) override {
        return call(Proc::IsWindow, FALSE, reinterpret_cast<HWND>(window)) != FALSE;
    }
    WindowHandle GetForegroundWindow() override {
        // Null is also a normal answer, as there may be no foreground window at a given moment.
        return reinterpret_cast<WindowHandle>(call(Proc::GetForegroundWindow, static_cast<HWND>(nullptr)));
    }

    HResult SHGetKnownFolderPath(const Guid& folder, std::uint32_t flags, void* token, char16_t** path) override {
        // Windows takes the identifier by address, so the reference becomes a pointer. The path it
        // stores is the caller's to free with CoTaskMemFree.
        return call(Proc::SHGetKnownFolderPath, kProcMissing, &folder, flags, token, path);
    }
    void CoTaskMemFree(void* memory) override { callVoid(Proc::CoTaskMemFree, memory); }
    std::intptr_t ShellExecuteW(WindowHandle window, const char16_t* operation, const char16_t* file,
                                const char16_t* parameters, const char16_t* directory, std::int32_t show) override {
        // Without the function, SE_ERR_DLLNOTFOUND (32): a failure code.
        HINSTANCE result = call(Proc::ShellExecuteW, reinterpret_cast<HINSTANCE>(32), reinterpret_cast<HWND>(window),
                                reinterpret_cast<LPCWSTR>(operation), reinterpret_cast<LPCWSTR>(file),
                                reinterpret_cast<LPCWSTR>(parameters), reinterpret_cast<LPCWSTR>(directory),
                                static_cast<INT>(show));
        // The handle is really a number: above 32 the program was started, and 32 or less is an
        // error code.
        return reinterpret_cast<std::intptr_t>(result);
    }
    HResult CreateStreamOnHGlobal(void* memory, std::int32_t deleteOnRelease, ComObj* stream) override {
        return call(Proc::CreateStreamOnHGlobal, kProcMissing, memory, deleteOnRelease, stream);
    }

    // Each successful call, S_FALSE for an already initialized thread included, needs one
    // RoUninitialize on the same thread; a failed one needs none.
    HResult RoInitialize(std::uint32_t type) override { return call(Proc::RoInitialize, kProcMissing, type); }
    void RoUninitialize() override { callVoid(Proc::RoUninitialize); }
    HResult RoGetActivationFactory(HString classId, const Guid& iid, ComObj* factory) override {
        return call(Proc::RoGetActivationFactory, kProcMissing, classId, &iid, factory);
    }
    HResult RoActivateInstance(HString classId, ComObj* instance) override {
        return call(Proc::RoActivateInstance, kProcMissing, classId, instance);
    }
    HResult WindowsCreateString(const char16_t* text, std::uint32_t length, HString* string) override {
        // length counts UTF-16 units without the terminator. The string made here serves as the
        // classId of the two activation calls and is released with WindowsDeleteString.
        return call(Proc::WindowsCreateString, kProcMissing, text, length, string);
    }
    HResult WindowsDeleteString(HString string) override {
        return call(Proc::WindowsDeleteString, kProcMissing, string);
    }
    HResult CreateRandomAccessStreamOverStream(ComObj stream, std::uint32_t options, const Guid& iid,
                                               ComObj* result) override {
        return call(Proc::CreateRandomAccessStreamOverStream, kProcMissing, stream, options, &iid, result);
    }
    ComObj SHCreateMemStream(const std::uint8_t* data, std::uint32_t size) override {
        // Null is the only sign of failure, whether the stream could not be made or the function
        // is missing.
        return call(Proc::SHCreateMemStream, static_cast<ComObj>(nullptr), data, size);
    }

    HResult IUnknown_QueryInterface(ComObj object, const Guid& iid, ComObj* result) override {
        // On success *result is a reference of its own, to be given back with IUnknown_Release
        // apart from the one held on object.
        return comCall(object, kQueryInterface, &iid, result);
    }
    std::uint32_t IUnknown_Release(ComObj object) override {
        using Method = ULONG(STDMETHODCALLTYPE*)(void*);
        // comCall assumes an HRESULT, while Release returns the remaining reference count as an
        // ULONG, so the table is read here by hand.
        void** methods = *static_cast<void***>(object);
        return reinterpret_cast<Method>(methods[kRelease])(object);
    }
    HResult IPdfDocumentStatics_LoadFromStreamAsync(ComObj statics, ComObj stream, ComObj* operation) override {
        // This only starts the loading. The caller follows the operation through IAsyncInfo and
        // takes the document with GetResults once it has completed.
        return comCall(statics, kStaticsLoadFromStreamAsync, stream, operation);
    }
    HResult IAsyncOperationPdfDocument_GetResults(ComObj operation, ComObj* document) override {
        return comCall(operation, kAsyncGetResults, document);
    }
    HResult IAsyncInfo_get_Status(ComObj info, std::int32_t* status) override {
        // info must come from QueryInterface for IAsyncInfo. The operation's own table has the
        // getter of the Completed handler in slot 7, so passing the operation itself would call
        // that instead.
        return comCall(info, kAsyncInfoGetStatus, status);
    }
    HResult IAsyncInfo_get_ErrorCode(ComObj info, HResult* code) override {
        // Two results are involved: the returned one tells whether the question could be asked,
        // and *code tells how the operation itself ended.
        return comCall(info, kAsyncInfoGetErrorCode, code);
    }
    HResult IPdfDocument_GetPage(ComObj document, std::uint32_t index, ComObj* page) override {
        // Pages count from 0, so the last valid index is the page count minus 1.
        return comCall(document, kPdfDocumentGetPage, index, page);
    }
    HResult IPdfDocument_get_PageCount(ComObj document, std::uint32_t* count) override {
        return comCall(document, kPdfDocumentGetPageCount, count);
    }
    HResult IPdfPage_RenderToStreamAsync(ComObj page, ComObj stream, ComObj* action) override {
        return comCall(page, kPdfPageRenderToStreamAsync, stream, action);
    }
    HResult IPdfPage_RenderWithOptionsToStreamAsync(ComObj page, ComObj stream, ComObj options,
                                                    ComObj* action) override {
        return comCall(page, kPdfPageRenderWithOptionsToStreamAsync, stream, options, action);
    }
    // There is no value to fetch, so the object is the only argument; the result still reports
    // whether the rendering succeeded.
    HResult IAsyncAction_GetResults(ComObj action) override { return comCall(action, kAsyncGetResults); }
    HResult IPdfPageRenderOptions_put_DestinationWidth(ComObj options, std::uint32_t width) override {
        return comCall(options, kRenderOptionsPutDestinationWidth, width);
    }
    HResult IStream_Seek(ComObj stream, std::int64_t offset, std::uint32_t origin,
                         std::uint64_t* newPosition) override {
        // Windows declares the offset as a LARGE_INTEGER, an 8-byte union that is passed like the
        // 64-bit integer used here.
        return comCall(stream, kIStreamSeek, offset, origin, newPosition);
    }
    HResult IStream_Read(ComObj stream, void* buffer, std::uint32_t count, std::uint32_t* read) override {
        // A success may deliver fewer bytes than count, so the caller must go by *read.
        return comCall(stream, kIStreamRead, buffer, count, read);
    }

private:
    // A run-time function with the argument types given; R is its result.
    template <class R, class... A>
    WinFn<R, A...> address(Proc p) {
        // The function's type is built from the types the caller passed and is not checked against
        // the real declaration, so the Calls signatures must match Windows' parameter for
        // parameter. The lookup's error is dropped here; findProc is the way to see it.
        Result<void*> found = libs_.proc(p);
        return found ? reinterpret_cast<WinFn<R, A...>>(*found) : nullptr;
    }

    // Calls a run-time function; a function that cannot be found gives `missing`.
    template <class R, class... A>
    R call(Proc p, R missing, A... args) {
        auto fn = address<R, A...>(p);
        // When the function is missing, no argument is touched, so output parameters keep what the
        // caller put in them and should be initialized beforehand.
        return fn != nullptr ? fn(args...) : missing;
    }

    template <class... A>
    void callVoid(Proc p, A... args) {
        // With no result there is nothing to report: a missing release function is skipped in
        // silence.
        if (auto fn = address<void, A...>(p)) fn(args...);
    }

    // A kernel32 result, with the last error read at once on failure.
    static bool lastErrorOf(BOOL ok, std::uint32_t& lastError) {
        // The last error belongs to the thread and the next Windows call may replace it, so it is
        // fetched before anything else happens.
        if (!ok) lastError = ::GetLastError();
        return ok != FALSE;
    }

    // Calls a function that reports failure as `failed` plus the thread's
    // last error, read at once.
    template <class R, class... A>
    R withLastError(Proc p, R failed, std::uint32_t& lastError, A... args) {
        auto fn = address<R, A...>(p);
        if (fn == nullptr) {
            // Nothing was called, so the thread's last error would be unrelated. Error 127 is set
            // instead, the same code kProcMissing carries for functions that return an HRESULT.
            lastError = ERROR_PROC_NOT_FOUND;
            return failed;
        }
        const R result = fn(args...);
        // failed must be the exact value the function returns on failure, FALSE or null here. Any
        // other result counts as success and leaves lastError as it was.
        if (result == failed) lastError = ::GetLastError();
        return result;
    }

    // Constructed from *this before the constructor's body runs, so it can already be asked for
    // the system directory there; those calls need only kernel32, which requires no lookup.
    SystemLibraries libs_;
};

SystemCalls& theSystemCalls() {
    // Built on the first call, and once even if several threads arrive together, so that first
    // call is what triggers the query for the system directory.
    static SystemCalls calls;
    return calls;
}

}  // namespace

Calls& systemCalls() { return theSystemCalls(); }

// Shares the single object behind systemCalls, so both views work with the same loaded libraries.
SystemLibraries& systemLibraries() { return theSystemCalls().libraries(); }

}  // namespace tavrin::win
