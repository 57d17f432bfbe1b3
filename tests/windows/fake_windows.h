// A scripted Windows for the Windows backend's logic: it answers the call
// table with scripted results and codes, signs with real test keys, records
// every call with its arguments, and keeps account of every handle and
// object it hands out, so that a test can check each was released exactly
// once and in the expected order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/calls.h"
#include "platform/windows/render.h"
#include "support/pki.h"

namespace tavrin::wintest {

using win::ComObj;
using win::HResult;

// "{433A0B5F-C007-4788-90F2-08143D922599}"
std::string guidText(const win::Guid& g);

// What CryptAcquireCertificatePrivateKey does for a certificate.
struct FakeKey {
    bool acquirable = true;
    std::uint32_t acquireError = 0x8009000D;  // the last error when not acquirable
    bool cng = true;                          // else a CryptoAPI provider
    std::uint32_t capiKeySpec = 2;            // AT_SIGNATURE
    bool callerMustFree = true;
    testpki::Key key;  // signs for real
    bool pinDialog = false;  // Windows asks for a PIN when it is acquired
};

struct FakeCert {
    std::string der;
    bool keyProvInfo = true;
    FakeKey key;
};

// A certificate of the test PKI with its key, as a store holds it.
FakeCert storeCert(const testpki::Cert& c, bool cng = true);

// The renderer's script. Steps are named as in the call log: "RoInitialize",
// "SHCreateMemStream", "CreateRandomAccessStreamOverStream(input)",
// "CreateRandomAccessStreamOverStream(output)", "WindowsCreateString",
// "RoGetActivationFactory", "LoadFromStreamAsync", "QueryInterface(IAsyncInfo)",
// "get_Status", "get_ErrorCode", "GetResults(load)", "get_PageCount",
// "GetPage", "CreateStreamOnHGlobal", "RoActivateInstance",
// "QueryInterface(IPdfPageRenderOptions)", "put_DestinationWidth",
// "RenderWithOptionsToStreamAsync", "RenderToStreamAsync",
// "GetResults(action)", "Seek(end)", "Seek(set)", "Read".
struct RenderScript {
    std::map<std::string, HResult> fail;  // the step returns this code (and no object)
    std::set<std::string> none;           // the step succeeds but hands over no object
    std::string throwAt;                  // the step throws
    HResult roInitialize = 0;
    std::uint32_t pageCount = 3;
    // Status answers of each operation, one per poll; the last repeats.
    std::vector<std::int32_t> loadStatuses{1};
    std::vector<std::int32_t> renderStatuses{1};
    HResult loadError = 0;
    HResult renderError = 0;
    std::string png;  // what the page is drawn as
    std::uint32_t readChunk = 0xFFFFFFFF;
    std::optional<std::uint64_t> reportedSize;  // Seek(end) answers this instead
};

// Time that moves only when the bridge sleeps.
class FakeClock final : public win::Clock {
public:
    explicit FakeClock(std::vector<std::string>* log = nullptr) : log_(log) {}
    time_point now() override { return t; }
    void sleep(std::chrono::milliseconds d) override {
        sleeps.push_back(d);
        t += d;
        if (log_ != nullptr) log_->push_back("sleep");
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - time_point{});
    }

    time_point t{};
    std::vector<std::chrono::milliseconds> sleeps;

private:
    std::vector<std::string>* log_;
};

class FakeWindows final : public win::Calls {
public:
    FakeWindows();
    ~FakeWindows() override;

    // --- What happened -------------------------------------------------------
    std::vector<std::string> log;       // every call, "Name(arguments)"
    std::vector<std::string> releases;  // every release of a handle or object, in order
    // Handles released twice or never, releases of unknown handles.
    std::vector<std::string> problems() const;
    // The calls whose log line starts with the prefix.
    std::vector<std::string> calls(std::string_view prefix) const;
    std::size_t count(std::string_view prefix) const { return calls(prefix).size(); }

    // --- Loader and system texts --------------------------------------------------
    std::u16string systemDirectory = u"C:\\Windows\\System32";
    bool systemDirectoryFails = false;
    std::atomic<int> systemDirectoryCalls{0};
    std::set<std::u16string> missingLibraries;  // names LoadLibraryExW fails on
    std::set<std::string> missingFunctions;     // names GetProcAddress fails on
    std::map<std::string, std::string> unavailable;  // findProc: function name -> description
    std::map<std::uint32_t, std::u16string> messagesUS;       // FormatMessageW in United States English
    std::map<std::uint32_t, std::u16string> messagesNeutral;  // FormatMessageW in the system's choice
    std::map<std::u16string, std::u16string> environment;

    // --- Certificate stores -----------------------------------------------------------
    std::map<std::uint32_t, std::vector<FakeCert>> systemStores;  // by location flag
    std::map<std::uint32_t, std::uint32_t> openStoreErrors;       // by location flag
    std::vector<std::string> issuerCache;  // certificates Windows takes issuers from
    bool chainFails = false;
    std::uint32_t chainErrorStatus = 0;  // the chain's overall trust errors
    bool chainWithoutSimpleChain = false;
    // Elements added after the built ones: none is an element without a
    // context, "" a context without bytes, anything else its bytes.
    std::vector<std::optional<std::string>> chainExtraElements;

    // --- PFX import ------------------------------------------------------------------------
    std::vector<FakeCert> pfxCerts;
    std::u16string pfxPassword = u"senha";
    std::uint32_t pfxError = 0;  // when set, the import fails with it
    std::u16string passwordSeen;
    std::size_t pfxSizeSeen = 0;

    // --- Key services ----------------------------------------------------------------------
    int cngTooSmallReplies = 0;  // these first calls answer NTE_BUFFER_TOO_SMALL
    std::uint32_t cngNeeded = 2048;  // the length they ask for; 0: twice the buffer offered
    std::int32_t cngStatus = 0;               // a failing status for every call
    std::optional<std::uint32_t> cngLength;   // a result length in place of the real one
    std::uint32_t capiCreateHashError = 0;
    std::uint32_t capiSetHashError = 0;
    std::uint32_t capiSignError = 0;
    std::optional<std::uint32_t> capiLength;
    int pinDialogs = 0;  // PIN dialogs Windows showed for acquired keys

    // --- Key dialogs' owner -----------------------------------------------------------------
    std::set<win::WindowHandle> windows;  // the windows that exist
    win::WindowHandle foregroundWindow = 0;

    // --- Files -----------------------------------------------------------------------------------
    struct FakeFile {
        std::string bytes;
        std::uint32_t attributes = 0;
        bool deletePending = false;  // FileDispositionInfo, or the extended record without "on close"
        bool deleteOnClose = false;  // the extended record with "on close"
        int openHandles = 0;
    };
    // A failure of the nth call whose log line starts with the prefix.
    struct FileFault {
        std::string callPrefix;
        std::uint32_t code;
        int nth = 1;
        int seen = 0;
    };
    std::map<std::string, FakeFile> files;  // by full path, as the host names them
    std::set<std::string> folders{"C:\\Users\\maria\\Downloads\\TavrinSign"};
    bool dispositionExSupported = true;   // Windows 10 1607 and later
    bool dispositionSupported = true;
    bool renameRefusedWhilePending = false;  // a file system that refuses it
    std::vector<FileFault> fileFaults;
    // What a host ended at that moment would leave behind: after each file
    // call (its log line), the files whose deletion is not due.
    std::vector<std::pair<std::string, std::map<std::string, FakeFile>>> leftAfterEachFileCall;
    std::map<std::string, FakeFile> leftIfEndedNow() const;

    // --- Known folder --------------------------------------------------------------------------
    HResult knownFolderResult = 0;
    std::optional<std::u16string> knownFolderPath = u"C:\\Users\\maria\\Downloads";

    // --- Opening saved files ------------------------------------------------------------------
    // What CreateFileW opens with OPEN_EXISTING, by the path the host names:
    // the final path GetFinalPathNameByHandleW gives (with its "\\?\"
    // prefix), and whether it is a folder (opened only with backup
    // semantics, else access denied); any other path is not found.
    struct Existing {
        std::string finalPath;
        bool folder = false;
    };
    std::map<std::string, Existing> existing;
    std::intptr_t shellExecuteResult = 42;
    std::vector<std::string> shellOpened;  // "operation file show", one per ShellExecuteW

    // --- Renderer ----------------------------------------------------------------------------------
    RenderScript render;
    std::uint32_t widthSet = 0;

    // --- The table ---------------------------------------------------------------------------------
    std::uint32_t GetSystemDirectoryW(char16_t* buffer, std::uint32_t size) override;
    win::ModuleHandle LoadLibraryExW(const char16_t* name, std::uint32_t& lastError) override;
    void* GetProcAddress(win::ModuleHandle module, const char* name, std::uint32_t& lastError) override;
    std::u16string FormatMessageW(std::uint32_t code, std::uint32_t languageId) override;
    std::optional<std::u16string> GetEnvironmentVariableW(const char16_t* name) override;
    Status findProc(win::Proc proc) override;

    win::FileHandle CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t shareMode,
                                std::uint32_t creation, std::uint32_t flagsAndAttributes,
                                std::uint32_t& lastError) override;
    bool WriteFile(win::FileHandle file, const void* data, std::uint32_t size, std::uint32_t* written,
                   std::uint32_t& lastError) override;
    bool FlushFileBuffers(win::FileHandle file, std::uint32_t& lastError) override;
    bool CloseHandle(win::FileHandle file, std::uint32_t& lastError) override;
    bool SetFileInformationByHandle(win::FileHandle file, std::uint32_t infoClass, const void* info,
                                    std::uint32_t size, std::uint32_t& lastError) override;
    bool DeleteFileW(const char16_t* name, std::uint32_t& lastError) override;
    bool MoveFileExW(const char16_t* from, const char16_t* to, std::uint32_t flags,
                     std::uint32_t& lastError) override;
    bool SetFileAttributesW(const char16_t* name, std::uint32_t attributes, std::uint32_t& lastError) override;
    std::uint32_t GetFinalPathNameByHandleW(win::FileHandle file, char16_t* buffer, std::uint32_t size,
                                            std::uint32_t flags, std::uint32_t& lastError) override;
    std::intptr_t ShellExecuteW(win::WindowHandle window, const char16_t* operation, const char16_t* file,
                                const char16_t* parameters, const char16_t* directory, std::int32_t show) override;

    win::StoreHandle CertOpenStore(std::uintptr_t provider, std::uint32_t encodingType, std::uintptr_t cryptProv,
                                   std::uint32_t flags, const void* para, std::uint32_t& lastError) override;
    bool CertCloseStore(win::StoreHandle store, std::uint32_t flags) override;
    const win::CertContext* CertEnumCertificatesInStore(win::StoreHandle store,
                                                        const win::CertContext* previous) override;
    bool CertFreeCertificateContext(const win::CertContext* cert) override;
    bool CertGetCertificateContextProperty(const win::CertContext* cert, std::uint32_t propId, void* data,
                                           std::uint32_t* dataSize) override;
    bool CertGetCertificateChain(void* engine, const win::CertContext* cert, const void* time,
                                 win::StoreHandle additionalStore, const win::ChainParams* params,
                                 std::uint32_t flags, void* reserved, const win::ChainContext** chain) override;
    void CertFreeCertificateChain(const win::ChainContext* chain) override;
    bool CryptAcquireCertificatePrivateKey(const win::CertContext* cert, std::uint32_t flags, void* parameters,
                                           win::KeyHandle* key, std::uint32_t* keySpec, std::int32_t* callerMustFree,
                                           std::uint32_t& lastError) override;
    bool CertAddEncodedCertificateToStore(win::StoreHandle store, std::uint32_t encodingType,
                                          const std::uint8_t* encoded, std::uint32_t encodedSize,
                                          std::uint32_t disposition, const win::CertContext** added,
                                          std::uint32_t& lastError) override;
    win::StoreHandle PFXImportCertStore(const win::CryptDataBlob* pfx, const char16_t* password, std::uint32_t flags,
                                        std::uint32_t& lastError) override;

    std::int32_t NCryptSignHash(win::KeyHandle key, const void* paddingInfo, const std::uint8_t* hash,
                                std::uint32_t hashSize, std::uint8_t* signature, std::uint32_t signatureSize,
                                std::uint32_t* resultSize, std::uint32_t flags) override;
    std::int32_t NCryptFreeObject(win::KeyHandle object) override;
    std::int32_t NCryptSetProperty(win::KeyHandle object, const char16_t* property, const void* value,
                                   std::uint32_t size, std::uint32_t flags) override;
    bool CryptCreateHash(win::KeyHandle provider, std::uint32_t algId, std::uintptr_t key, std::uint32_t flags,
                         win::HashHandle* hash, std::uint32_t& lastError) override;
    bool CryptSetHashParam(win::HashHandle hash, std::uint32_t param, const std::uint8_t* data, std::uint32_t flags,
                           std::uint32_t& lastError) override;
    bool CryptSignHashW(win::HashHandle hash, std::uint32_t keySpec, const char16_t* description, std::uint32_t flags,
                        std::uint8_t* signature, std::uint32_t* signatureSize, std::uint32_t& lastError) override;
    bool CryptDestroyHash(win::HashHandle hash) override;
    bool CryptReleaseContext(win::KeyHandle provider, std::uint32_t flags) override;
    bool CryptSetProvParam(win::KeyHandle provider, std::uint32_t param, const void* data, std::uint32_t flags,
                           std::uint32_t& lastError) override;
    bool IsWindow(win::WindowHandle window) override;
    win::WindowHandle GetForegroundWindow() override;

    HResult SHGetKnownFolderPath(const win::Guid& folder, std::uint32_t flags, void* token, char16_t** path) override;
    void CoTaskMemFree(void* memory) override;
    HResult CreateStreamOnHGlobal(void* memory, std::int32_t deleteOnRelease, ComObj* stream) override;

    HResult RoInitialize(std::uint32_t type) override;
    void RoUninitialize() override;
    HResult RoGetActivationFactory(win::HString classId, const win::Guid& iid, ComObj* factory) override;
    HResult RoActivateInstance(win::HString classId, ComObj* instance) override;
    HResult WindowsCreateString(const char16_t* text, std::uint32_t length, win::HString* string) override;
    HResult WindowsDeleteString(win::HString string) override;
    HResult CreateRandomAccessStreamOverStream(ComObj stream, std::uint32_t options, const win::Guid& iid,
                                               ComObj* result) override;
    ComObj SHCreateMemStream(const std::uint8_t* data, std::uint32_t size) override;

    HResult IUnknown_QueryInterface(ComObj object, const win::Guid& iid, ComObj* result) override;
    std::uint32_t IUnknown_Release(ComObj object) override;
    HResult IPdfDocumentStatics_LoadFromStreamAsync(ComObj statics, ComObj stream, ComObj* operation) override;
    HResult IAsyncOperationPdfDocument_GetResults(ComObj operation, ComObj* document) override;
    HResult IAsyncInfo_get_Status(ComObj info, std::int32_t* status) override;
    HResult IAsyncInfo_get_ErrorCode(ComObj info, HResult* code) override;
    HResult IPdfDocument_GetPage(ComObj document, std::uint32_t index, ComObj* page) override;
    HResult IPdfDocument_get_PageCount(ComObj document, std::uint32_t* count) override;
    HResult IPdfPage_RenderToStreamAsync(ComObj page, ComObj stream, ComObj* action) override;
    HResult IPdfPage_RenderWithOptionsToStreamAsync(ComObj page, ComObj stream, ComObj options,
                                                    ComObj* action) override;
    HResult IAsyncAction_GetResults(ComObj action) override;
    HResult IPdfPageRenderOptions_put_DestinationWidth(ComObj options, std::uint32_t width) override;
    HResult IStream_Seek(ComObj stream, std::int64_t offset, std::uint32_t origin,
                         std::uint64_t* newPosition) override;
    HResult IStream_Read(ComObj stream, void* buffer, std::uint32_t count, std::uint32_t* read) override;

    // The name of a handle or object in the log ("store#1", "ctx#3", ...).
    std::string nameOf(const void* handle) const;

private:
    struct Store;
    struct Context;
    struct Chain;
    struct Key;
    struct Hash;
    struct Obj;

    struct Tracked {
        std::string name;
        int released = 0;
        bool callerOwned = true;
    };

    std::string track(const void* handle, const std::string& kind, bool callerOwned = true);
    // Records one release; false when the handle is unknown.
    bool release(const void* handle, const std::string& how);
    HResult step(const std::string& name);
    Obj* newObj(const std::string& role);
    Obj* obj(ComObj o, const char* expectedRole = nullptr);
    const Context* context(const win::CertContext* c) const;
    const win::CertContext* newContext(Store* store, std::size_t index);
    Key* key(win::KeyHandle h);
    // Files: the scripted fault of a call (0 for none), and the record of
    // what an ended host would leave.
    std::uint32_t fileFault(const std::string& line);
    void fileCallDone();
    std::string* openPath(win::FileHandle h);
    // Opening what exists (see `existing`), and closing such a handle:
    // false when the handle is not one of them.
    win::FileHandle openExisting(const std::string& path, std::uint32_t flags, std::uint32_t fault,
                                 std::uint32_t& lastError);
    bool closeExisting(win::FileHandle h);

    std::map<const void*, Tracked> tracked_;
    std::vector<std::string> unknownReleases_;
    std::map<std::string, int> counters_;
    std::vector<std::unique_ptr<Store>> stores_;
    std::vector<std::unique_ptr<Context>> contexts_;
    std::vector<std::unique_ptr<Chain>> chains_;
    std::vector<std::unique_ptr<Key>> keys_;
    std::vector<std::unique_ptr<Hash>> hashes_;
    std::vector<std::unique_ptr<Obj>> objs_;
    std::vector<std::unique_ptr<char16_t[]>> taskMem_;
    std::vector<std::unique_ptr<std::u16string>> hstrings_;
    std::map<std::u16string, int> modules_;
    std::vector<std::unique_ptr<int>> roInits_;
    std::map<win::FileHandle, std::string> openFiles_;  // handle -> the file's current path
    std::map<win::FileHandle, std::string> openExisting_;  // handle -> its path in `existing`
    std::vector<std::unique_ptr<int>> fileHandles_;
    std::mutex mu_;
};

// A PNG of the picture, written with libpng.
std::string encodePNG(int width, int height, const std::vector<std::uint8_t>& rgba);

}  // namespace tavrin::wintest
