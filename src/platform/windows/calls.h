// The Windows calls the host makes, declared by us: one entry per system
// function and per COM/WinRT method the Windows backend uses, with the shapes
// of their arguments and results (handles, flags, buffers, HRESULTs and
// last-error codes). The backend's logic is written against this table only.
// On Windows it is bound to the system libraries (bind_win32.cpp); the tests
// drive the same logic through a scripted table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tavrin::win {

// --- Shapes -----------------------------------------------------------------

using HResult = std::int32_t;     // negative means failure
using StoreHandle = void*;        // a certificate store
using KeyHandle = std::uintptr_t;   // a CNG key or a CryptoAPI provider
using HashHandle = std::uintptr_t;  // a CryptoAPI hash object
using HString = void*;            // a Windows Runtime string; null is none
using ComObj = void*;             // a COM interface pointer
using ModuleHandle = void*;       // a loaded library
using FileHandle = std::uintptr_t;  // an open file
using WindowHandle = std::uintptr_t;  // a window; 0 is none

// A 16-byte interface or folder identifier.
struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// The leading members of a certificate context, as Windows lays them out.
// Only the encoded certificate is read.
struct CertContext {
    std::uint32_t encodingType;
    const std::uint8_t* encoded;
    std::uint32_t encodedSize;
    const void* info;
    StoreHandle store;
};

struct TrustStatus {
    std::uint32_t errorStatus;
    std::uint32_t infoStatus;
};

// Leading members of the chain records; Windows' records go on with members
// the host never reads.
struct ChainElement {
    std::uint32_t size;
    const CertContext* cert;
};

struct SimpleChain {
    std::uint32_t size;
    TrustStatus trust;
    std::uint32_t elementCount;
    const ChainElement* const* elements;
};

struct ChainContext {
    std::uint32_t size;
    TrustStatus trust;
    std::uint32_t chainCount;
    const SimpleChain* const* chains;
};

// Chain parameters (CERT_CHAIN_PARA on 64-bit Windows): the size, which
// tells Windows how many members it may read, and the requested usage (a
// match type and a list of extended key usage identifiers); every other
// member zero. A zero usage count asks for no usage.
struct alignas(8) ChainParams {
    std::uint32_t size = sizeof(ChainParams);
    std::uint32_t padding0 = 0;
    std::uint32_t usageMatchType = 0;  // kUsageMatchTypeOr: any one of the identifiers
    std::uint32_t padding1 = 0;
    std::uint32_t usageCount = 0;
    std::uint32_t padding2 = 0;
    const char* const* usageIds = nullptr;
    std::uint8_t rest[48] = {};
};
static_assert(sizeof(ChainParams) == 80);
static_assert(offsetof(ChainParams, usageMatchType) == 8 && offsetof(ChainParams, usageIds) == 24);

// The padding information of a CNG PKCS #1 v1.5 signature.
struct PKCS1PaddingInfo {
    const char16_t* algID;
};

// A byte buffer handed to crypt32 (the PFX import).
struct CryptDataBlob {
    std::uint32_t size;
    const std::uint8_t* data;
};

// Members of the file information records set by handle. Zero times leave
// a file's times as they are.
struct FileBasicInfo {
    std::int64_t creationTime;
    std::int64_t lastAccessTime;
    std::int64_t lastWriteTime;
    std::int64_t changeTime;
    std::uint32_t attributes;
};

struct FileDispositionInfo {
    std::uint8_t deleteFile;  // a BOOLEAN
};

struct FileDispositionInfoEx {
    std::uint32_t flags;
};

// The leading members of a rename record; the new name's UTF-16 units
// follow from `fileName` on, without a terminator.
struct FileRenameInfo {
    std::uint32_t replaceIfExists;  // a BOOLEAN in its first byte
    void* rootDirectory;
    std::uint32_t fileNameLength;  // in bytes
    char16_t fileName[1];
};

// --- Constants ----------------------------------------------------------------

// Certificate stores.
inline constexpr std::uintptr_t kCertStoreProvSystemW = 10;
inline constexpr std::uint32_t kCertStoreOpenExistingFlag = 0x4000;
inline constexpr std::uint32_t kCertStoreReadonlyFlag = 0x8000;
inline constexpr std::uint32_t kCertKeyProvInfoPropId = 2;
inline constexpr std::uint32_t kCertChainCacheOnlyUrlRetrieval = 4;
inline constexpr std::uintptr_t kCertStoreProvMemory = 2;
inline constexpr std::uint32_t kX509AsnEncoding = 1;
inline constexpr std::uint32_t kCertStoreAddUseExisting = 2;
// Chain trust errors the signature check tells apart.
inline constexpr std::uint32_t kCertTrustIsNotSignatureValid = 0x8;
inline constexpr std::uint32_t kCertTrustIsNotValidForUsage = 0x10;
inline constexpr std::uint32_t kUsageMatchTypeOr = 1;
inline constexpr std::uint32_t kCertTrustIsUntrustedRoot = 0x20;
inline constexpr std::uint32_t kCertTrustIsCyclic = 0x80;
inline constexpr std::uint32_t kCertTrustIsPartialChain = 0x10000;

// Keys.
inline constexpr std::uint32_t kCryptAcquireCacheFlag = 0x1;
inline constexpr std::uint32_t kCryptAcquireSilentFlag = 0x40;
inline constexpr std::uint32_t kCryptAcquirePreferNcryptKeyFlag = 0x20000;
inline constexpr std::uint32_t kCertNcryptKeySpec = 0xFFFFFFFF;
inline constexpr std::uint32_t kBcryptPadPkcs1 = 2;
inline constexpr std::uint32_t kCalgSha256 = 0x800C;
inline constexpr std::uint32_t kHpHashVal = 2;
inline constexpr std::uint32_t kPkcs12NoPersistKey = 0x8000;
inline constexpr std::uint32_t kPkcs12AlwaysCngKsp = 0x200;

// The owner window of the key dialogs: the CNG key property (UTF-16
// "HWND Handle") and the CryptoAPI provider parameter PP_CLIENT_HWND.
inline constexpr char16_t kNcryptWindowHandleProperty[] = u"HWND Handle";
inline constexpr std::uint32_t kPpClientHwnd = 1;

// Files.
inline constexpr FileHandle kInvalidFile = ~FileHandle{0};  // INVALID_HANDLE_VALUE
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kDeleteAccess = 0x00010000;
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kFileAttributeHidden = 0x2;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kMoveFileWriteThrough = 0x8;
// Opening what exists, folders included, to ask for its final path.
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kFileShareReadWriteDelete = 0x7;
inline constexpr std::uint32_t kFileFlagBackupSemantics = 0x02000000;
inline constexpr std::uint32_t kFileNameNormalized = 0x0;  // with VOLUME_NAME_DOS (0)
// Information classes of SetFileInformationByHandle.
inline constexpr std::uint32_t kFileBasicInfo = 0;
inline constexpr std::uint32_t kFileRenameInfo = 3;
inline constexpr std::uint32_t kFileDispositionInfo = 4;
inline constexpr std::uint32_t kFileDispositionInfoEx = 21;  // Windows 10 1607 and later
// Flags of FileDispositionInfoEx: with "on close", the delete flag sets or
// clears deletion at the close of the handle, as FILE_FLAG_DELETE_ON_CLOSE
// does, and the file stays an ordinary file until then.
inline constexpr std::uint32_t kFileDispositionFlagDoNotDelete = 0x0;
inline constexpr std::uint32_t kFileDispositionFlagDelete = 0x1;
inline constexpr std::uint32_t kFileDispositionFlagOnClose = 0x8;

// Error codes the logic singles out.
inline constexpr std::uint32_t kErrorInvalidPassword = 86;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorWriteFault = 29;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kNteBufferTooSmall = 0x80090028;
inline constexpr std::uint32_t kScardWrongChv = 0x8010006B;

// ShellExecuteW: how the window opens, and the result when no program is
// associated with the file's kind (results up to 32 are failures).
inline constexpr std::int32_t kSwShowNormal = 1;
inline constexpr std::intptr_t kSeErrNoAssoc = 31;

// System messages: United States English first, then the system's choice.
inline constexpr std::uint32_t kLangEnglishUS = 0x0409;
inline constexpr std::uint32_t kLangNeutral = 0;

// Windows Runtime and COM.
inline constexpr std::uint32_t kRoInitMultithreaded = 1;
inline constexpr std::uint32_t kBsosDefault = 0;
inline constexpr std::uint32_t kStreamSeekSet = 0;
inline constexpr std::uint32_t kStreamSeekEnd = 2;
inline constexpr std::int32_t kAsyncStarted = 0;
inline constexpr std::int32_t kAsyncCompleted = 1;

inline constexpr Guid kFolderIdDownloads{0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
inline constexpr Guid kIidPdfDocumentStatics{
    0x433A0B5F, 0xC007, 0x4788, {0x90, 0xF2, 0x08, 0x14, 0x3D, 0x92, 0x25, 0x99}};
inline constexpr Guid kIidPdfPageRenderOptions{
    0x3C98056F, 0xB7CF, 0x4C29, {0x9A, 0x04, 0x52, 0xD9, 0x02, 0x67, 0xF4, 0x25}};
inline constexpr Guid kIidRandomAccessStream{
    0x905A0FE1, 0xBC53, 0x11DF, {0x8C, 0x49, 0x00, 0x1E, 0x4F, 0xC6, 0x86, 0xDA}};
inline constexpr Guid kIidAsyncInfo{0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
}

// --- Libraries and functions loaded at run time --------------------------------

enum class Lib { crypt32, ncrypt, advapi32, shell32, ole32, combase, shcore, shlwapi, bcrypt, user32, winhttp, count };

enum class Proc {
    CertOpenStore,
    CertCloseStore,
    CertEnumCertificatesInStore,
    CertFreeCertificateContext,
    CertGetCertificateContextProperty,
    CertGetCertificateChain,
    CertFreeCertificateChain,
    CryptAcquireCertificatePrivateKey,
    PFXImportCertStore,
    NCryptSignHash,
    NCryptFreeObject,
    NCryptSetProperty,
    CryptSetProvParam,
    IsWindow,
    GetForegroundWindow,
    CryptCreateHash,
    CryptSetHashParam,
    CryptSignHashW,
    CryptDestroyHash,
    CryptReleaseContext,
    SHGetKnownFolderPath,
    CoTaskMemFree,
    CreateStreamOnHGlobal,
    RoInitialize,
    RoUninitialize,
    RoGetActivationFactory,
    RoActivateInstance,
    WindowsCreateString,
    WindowsDeleteString,
    CreateRandomAccessStreamOverStream,
    SHCreateMemStream,
    // The crypto and image codec seams call these directly, through the
    // loader (SystemLibraries), not through this table.
    BCryptOpenAlgorithmProvider,
    BCryptCloseAlgorithmProvider,
    BCryptCreateHash,
    BCryptHashData,
    BCryptFinishHash,
    BCryptDestroyHash,
    BCryptGenRandom,
    BCryptImportKeyPair,
    BCryptDestroyKey,
    CryptDecodeObjectEx,
    CoInitializeEx,
    CoUninitialize,
    CoCreateInstance,
    // Checking signatures of others: the crypto seam's, and the chain of a
    // signer's certificate through the table.
    BCryptDuplicateHash,
    BCryptVerifySignature,
    CryptImportPublicKeyInfoEx2,
    CertAddEncodedCertificateToStore,
    // Opening a saved file with its default program.
    ShellExecuteW,
    // HTTP (time-stamp authorities), called through the loader by the
    // HTTP backend.
    WinHttpGetIEProxyConfigForCurrentUser,
    WinHttpOpen,
    WinHttpSetTimeouts,
    WinHttpConnect,
    WinHttpOpenRequest,
    WinHttpSetOption,
    WinHttpSetCredentials,
    WinHttpSendRequest,
    WinHttpReceiveResponse,
    WinHttpQueryHeaders,
    WinHttpReadData,
    WinHttpCloseHandle,
    count
};

// The library file of a library, e.g. "crypt32.dll".
std::u16string_view libFile(Lib lib);

struct ProcInfo {
    Lib lib;
    const char* name;  // the exported name
};
ProcInfo procInfo(Proc proc);

// --- The table --------------------------------------------------------------------

// Functions reporting failure through the thread's last error take a
// `lastError` that the binding fills right after the call, before anything
// else can overwrite it.
class Calls {
public:
    virtual ~Calls() = default;

    // kernel32: the loader and system messages (linked with the program).
    virtual std::uint32_t GetSystemDirectoryW(char16_t* buffer, std::uint32_t size) = 0;
    virtual ModuleHandle LoadLibraryExW(const char16_t* name, std::uint32_t& lastError) = 0;
    virtual void* GetProcAddress(ModuleHandle module, const char* name, std::uint32_t& lastError) = 0;
    // The system message table's text for a code in one language, as
    // Windows writes it (trailing line breaks included); empty when none.
    virtual std::u16string FormatMessageW(std::uint32_t code, std::uint32_t languageId) = 0;
    // None when the variable is not set.
    virtual std::optional<std::u16string> GetEnvironmentVariableW(const char16_t* name) = 0;

    // kernel32: files, by UTF-16 path or by handle. CreateFileW gives
    // kInvalidFile on failure; it passes no security attributes and no
    // template.
    virtual FileHandle CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t shareMode,
                                   std::uint32_t creation, std::uint32_t flagsAndAttributes,
                                   std::uint32_t& lastError) = 0;
    virtual bool WriteFile(FileHandle file, const void* data, std::uint32_t size, std::uint32_t* written,
                           std::uint32_t& lastError) = 0;
    virtual bool FlushFileBuffers(FileHandle file, std::uint32_t& lastError) = 0;
    virtual bool CloseHandle(FileHandle file, std::uint32_t& lastError) = 0;
    // `infoClass` is one of the kFile*Info classes, `info` its record.
    virtual bool SetFileInformationByHandle(FileHandle file, std::uint32_t infoClass, const void* info,
                                            std::uint32_t size, std::uint32_t& lastError) = 0;
    virtual bool DeleteFileW(const char16_t* name, std::uint32_t& lastError) = 0;
    virtual bool MoveFileExW(const char16_t* from, const char16_t* to, std::uint32_t flags,
                             std::uint32_t& lastError) = 0;
    virtual bool SetFileAttributesW(const char16_t* name, std::uint32_t attributes, std::uint32_t& lastError) = 0;
    // The path of an open file or folder as the file system names it, links
    // and junctions resolved: its length in UTF-16 units without the
    // terminator, or, when the buffer is too small, the size needed with it;
    // 0 on failure.
    virtual std::uint32_t GetFinalPathNameByHandleW(FileHandle file, char16_t* buffer, std::uint32_t size,
                                                    std::uint32_t flags, std::uint32_t& lastError) = 0;

    // Whether a run-time function can be called: its library loads and
    // exports it. The failure is the loader's description.
    virtual Status findProc(Proc proc) = 0;

    // crypt32
    virtual StoreHandle CertOpenStore(std::uintptr_t provider, std::uint32_t encodingType, std::uintptr_t cryptProv,
                                      std::uint32_t flags, const void* para, std::uint32_t& lastError) = 0;
    virtual bool CertCloseStore(StoreHandle store, std::uint32_t flags) = 0;
    // Passing the previous context back releases it; null at the end.
    virtual const CertContext* CertEnumCertificatesInStore(StoreHandle store, const CertContext* previous) = 0;
    virtual bool CertFreeCertificateContext(const CertContext* cert) = 0;
    virtual bool CertGetCertificateContextProperty(const CertContext* cert, std::uint32_t propId, void* data,
                                                   std::uint32_t* dataSize) = 0;
    virtual bool CertGetCertificateChain(void* engine, const CertContext* cert, const void* time,
                                         StoreHandle additionalStore, const ChainParams* params, std::uint32_t flags,
                                         void* reserved, const ChainContext** chain) = 0;
    virtual void CertFreeCertificateChain(const ChainContext* chain) = 0;
    virtual bool CryptAcquireCertificatePrivateKey(const CertContext* cert, std::uint32_t flags, void* parameters,
                                                   KeyHandle* key, std::uint32_t* keySpec,
                                                   std::int32_t* callerMustFree, std::uint32_t& lastError) = 0;
    // Adds an encoded certificate to a store; the added (or already
    // present) certificate's context comes back in *added, for the caller
    // to free.
    virtual bool CertAddEncodedCertificateToStore(StoreHandle store, std::uint32_t encodingType,
                                                  const std::uint8_t* encoded, std::uint32_t encodedSize,
                                                  std::uint32_t disposition, const CertContext** added,
                                                  std::uint32_t& lastError) = 0;
    virtual StoreHandle PFXImportCertStore(const CryptDataBlob* pfx, const char16_t* password, std::uint32_t flags,
                                           std::uint32_t& lastError) = 0;

    // ncrypt: SECURITY_STATUS results, 0 on success.
    virtual std::int32_t NCryptSignHash(KeyHandle key, const void* paddingInfo, const std::uint8_t* hash,
                                        std::uint32_t hashSize, std::uint8_t* signature,
                                        std::uint32_t signatureSize, std::uint32_t* resultSize,
                                        std::uint32_t flags) = 0;
    virtual std::int32_t NCryptFreeObject(KeyHandle object) = 0;
    virtual std::int32_t NCryptSetProperty(KeyHandle object, const char16_t* property, const void* value,
                                           std::uint32_t size, std::uint32_t flags) = 0;

    // advapi32
    virtual bool CryptCreateHash(KeyHandle provider, std::uint32_t algId, std::uintptr_t key, std::uint32_t flags,
                                 HashHandle* hash, std::uint32_t& lastError) = 0;
    virtual bool CryptSetHashParam(HashHandle hash, std::uint32_t param, const std::uint8_t* data,
                                   std::uint32_t flags, std::uint32_t& lastError) = 0;
    virtual bool CryptSignHashW(HashHandle hash, std::uint32_t keySpec, const char16_t* description,
                                std::uint32_t flags, std::uint8_t* signature, std::uint32_t* signatureSize,
                                std::uint32_t& lastError) = 0;
    virtual bool CryptDestroyHash(HashHandle hash) = 0;
    virtual bool CryptReleaseContext(KeyHandle provider, std::uint32_t flags) = 0;
    // Provider 0 sets the parameter for every provider the process acquires
    // from then on.
    virtual bool CryptSetProvParam(KeyHandle provider, std::uint32_t param, const void* data, std::uint32_t flags,
                                   std::uint32_t& lastError) = 0;

    // user32
    virtual bool IsWindow(WindowHandle window) = 0;
    virtual WindowHandle GetForegroundWindow() = 0;

    // shell32, ole32
    virtual HResult SHGetKnownFolderPath(const Guid& folder, std::uint32_t flags, void* token, char16_t** path) = 0;
    virtual void CoTaskMemFree(void* memory) = 0;
    virtual HResult CreateStreamOnHGlobal(void* memory, std::int32_t deleteOnRelease, ComObj* stream) = 0;
    // Above 32 on success; a failure code otherwise.
    virtual std::intptr_t ShellExecuteW(WindowHandle window, const char16_t* operation, const char16_t* file,
                                        const char16_t* parameters, const char16_t* directory,
                                        std::int32_t show) = 0;

    // combase
    virtual HResult RoInitialize(std::uint32_t type) = 0;
    virtual void RoUninitialize() = 0;
    virtual HResult RoGetActivationFactory(HString classId, const Guid& iid, ComObj* factory) = 0;
    virtual HResult RoActivateInstance(HString classId, ComObj* instance) = 0;
    virtual HResult WindowsCreateString(const char16_t* text, std::uint32_t length, HString* string) = 0;
    virtual HResult WindowsDeleteString(HString string) = 0;

    // shcore, shlwapi
    virtual HResult CreateRandomAccessStreamOverStream(ComObj stream, std::uint32_t options, const Guid& iid,
                                                       ComObj* result) = 0;
    virtual ComObj SHCreateMemStream(const std::uint8_t* data, std::uint32_t size) = 0;

    // COM and Windows Runtime methods, named Interface_Method.
    virtual HResult IUnknown_QueryInterface(ComObj object, const Guid& iid, ComObj* result) = 0;
    virtual std::uint32_t IUnknown_Release(ComObj object) = 0;
    virtual HResult IPdfDocumentStatics_LoadFromStreamAsync(ComObj statics, ComObj stream, ComObj* operation) = 0;
    virtual HResult IAsyncOperationPdfDocument_GetResults(ComObj operation, ComObj* document) = 0;
    virtual HResult IAsyncInfo_get_Status(ComObj info, std::int32_t* status) = 0;
    virtual HResult IAsyncInfo_get_ErrorCode(ComObj info, HResult* code) = 0;
    virtual HResult IPdfDocument_GetPage(ComObj document, std::uint32_t index, ComObj* page) = 0;
    virtual HResult IPdfDocument_get_PageCount(ComObj document, std::uint32_t* count) = 0;
    virtual HResult IPdfPage_RenderToStreamAsync(ComObj page, ComObj stream, ComObj* action) = 0;
    virtual HResult IPdfPage_RenderWithOptionsToStreamAsync(ComObj page, ComObj stream, ComObj options,
                                                            ComObj* action) = 0;
    virtual HResult IAsyncAction_GetResults(ComObj action) = 0;
    virtual HResult IPdfPageRenderOptions_put_DestinationWidth(ComObj options, std::uint32_t width) = 0;
    virtual HResult IStream_Seek(ComObj stream, std::int64_t offset, std::uint32_t origin,
                                 std::uint64_t* newPosition) = 0;
    virtual HResult IStream_Read(ComObj stream, void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
};

// The table bound to the system libraries. Defined only in the Windows build.
Calls& systemCalls();

}  // namespace tavrin::win
