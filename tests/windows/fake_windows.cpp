/*
 * Answers Windows calls from scripted data and keeps a log of them, so a test can check both the
 * results and the order. Handles are addresses of objects the fake keeps alive: track names them,
 * release counts their releases without freeing them, and problems turns the counts into leaks and
 * double or wrong releases. Certificate contexts lead to the scripted keys that sign through CNG
 * or CryptoAPI with OpenSSL. The PDF part passes image bytes from an action through a
 * random-access stream to the output stream, where they become readable after that stream's
 * release.
 */
#include "windows/fake_windows.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/text.h"
#include "certs/certparse.h"
#include "platform/windows/utf16.h"

namespace tavrin::wintest {

using win::CertContext;

namespace {

std::string hex32(std::uint32_t v) { return strprintf("0x%X", v); }

std::string u8(std::u16string_view s) { return win::fromUtf16(s); }

// PKCS #1 v1.5 over the SHA-256 DigestInfo of a digest, as CNG and
// CryptoAPI make it.
std::string rsaSign(EVP_PKEY* key, const std::uint8_t* digest, std::size_t n) {
    // OpenSSL signs in two calls: the first, without a buffer, gives the largest size, the second
    // signs and corrects len. With SHA-256 set as the digest type, n has to be 32. The result is
    // big-endian.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::string out;
    std::size_t len = 0;
    if (ctx != nullptr && EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) > 0 && EVP_PKEY_sign(ctx, nullptr, &len, digest, n) > 0) {
        out.resize(len);
        if (EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, digest, n) > 0) {
            out.resize(len);
        } else {
            out.clear();
        }
    }
    EVP_PKEY_CTX_free(ctx);
    // An empty string stands for a failure at any step above, so the context can be freed in one
    // place before throwing.
    if (out.empty()) throw std::runtime_error("a chave de teste não assinou");
    return out;
}

// r||s of an ECDSA P-256 signature, each half 32 bytes, as CNG returns it.
std::string ecdsaSignRaw(EVP_PKEY* key, const std::uint8_t* digest, std::size_t n) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::string der;
    std::size_t len = 0;
    if (ctx != nullptr && EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_sign(ctx, nullptr, &len, digest, n) > 0) {
        der.resize(len);
        // A DER signature varies in length, so the size from the first call is an upper limit and
        // the string is cut to what was written.
        if (EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(der.data()), &len, digest, n) > 0) der.resize(len);
    }
    EVP_PKEY_CTX_free(ctx);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    // This is also the error check for the signing above: a failure leaves der empty or filled
    // with zeros, and neither parses as a signature. p is a separate variable because d2i moves it
    // forward.
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (sig == nullptr) throw std::runtime_error("a chave de teste não assinou");
    std::string raw(64, '\0');
    // Pads on the left to a fixed width: an r of 31 bytes gets one leading zero, so s starts at
    // byte 32 in any case.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(sig);
    return raw;
}

// Gives GetProcAddress something non-null to point at. The array holds no code, so these addresses
// must not be called.
char gProcAddresses[64];

// Copies the bytes, so the result outlives the context. A null context, or one whose bytes were
// cleared on release, gives an empty string.
std::string bytesOf(const win::CertContext* c) {
    if (c == nullptr || c->encoded == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(c->encoded), c->encodedSize);
}

}  // namespace

// Writes the usual registry form, splitting data4 after its second byte. IAsyncInfo's identifier
// comes out as {00000036-0000-0000-C000-000000000046}.
std::string guidText(const win::Guid& g) {
    return strprintf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3, g.data4[0],
                     g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
}

// Fields not set here keep FakeCert's defaults. The cng flag decides whether the key is later
// handed out as a CNG key or as a CryptoAPI provider.
FakeCert storeCert(const testpki::Cert& c, bool cng) {
    FakeCert f;
    f.der = c.der;
    f.key.key = c.key;
    f.key.cng = cng;
    return f;
}

// --- Bookkeeping -------------------------------------------------------------------

struct FakeWindows::Store {
    std::vector<FakeCert> certs;
};

// Callers hold the address of ctx, and context() finds the way back from it to the store and
// index. Contexts stay in contexts_ after release, so a stale pointer can still be named.
struct FakeWindows::Context {
    CertContext ctx{};
    Store* store = nullptr;
    std::size_t index = 0;
};

// Owns everything the returned chain points to: chain leads to simplePtr, that to simple, that to
// elementPtrs, those to elements, certs and finally the bytes in ders. The vectors must not grow
// once pointers into them have been taken.
struct FakeWindows::Chain {
    win::ChainContext chain{};
    win::SimpleChain simple{};
    const win::SimpleChain* simplePtr = nullptr;
    std::vector<std::string> ders;
    std::vector<CertContext> certs;
    std::vector<win::ChainElement> elements;
    std::vector<const win::ChainElement*> elementPtrs;
};

struct FakeWindows::Key {
    // A copy, so a key already handed out keeps its behaviour when the script in the store
    // changes.
    FakeKey script;
};

struct FakeWindows::Hash {
    // Not owned; keys_ keeps the key alive even after its provider was released.
    Key* key = nullptr;
    std::string value;
};

// One type stands for the streams, operations and other COM objects, told apart by role. The
// pointers between objects are not owning: objs_ keeps the objects after release, so the links
// stay valid.
struct FakeWindows::Obj {
    std::string role;
    std::string bytes;          // a stream's content
    std::size_t pos = 0;        // a stream's position
    Obj* under = nullptr;       // a random-access stream's IStream
    std::string pending;        // written to a random-access stream, handed on when it is released
    Obj* target = nullptr;      // the stream an action draws into
    const std::vector<std::int32_t>* statuses = nullptr;  // an asynchronous operation's answers
    std::size_t polls = 0;
    HResult error = 0;
    Obj* operation = nullptr;   // an IAsyncInfo's operation
};

// Defined here, after the structs above, because destroying the unique_ptr members needs the
// complete types.
FakeWindows::FakeWindows() = default;
FakeWindows::~FakeWindows() = default;

// Numbers run separately for each kind, so the second store is "store#2" whatever else was created
// in between. callerOwned says whether the caller has to release the handle; problems judges by
// it.
std::string FakeWindows::track(const void* handle, const std::string& kind, bool callerOwned) {
    std::string name = kind + "#" + std::to_string(++counters_[kind]);
    tracked_[handle] = Tracked{name, 0, callerOwned};
    return name;
}

// Counts the release but frees nothing, which is how a second release can be noticed instead of
// touching freed memory. An unknown handle is noted for problems and gives false.
bool FakeWindows::release(const void* handle, const std::string& how) {
    auto it = tracked_.find(handle);
    if (it == tracked_.end()) {
        unknownReleases_.push_back(how + " of an unknown handle");
        return false;
    }
    ++it->second.released;
    releases.push_back(it->second.name);
    return true;
}

std::string FakeWindows::nameOf(const void* handle) const {
    if (handle == nullptr) return "null";
    auto it = tracked_.find(handle);
    return it == tracked_.end() ? "unknown" : it->second.name;
}

// Starts with the releases of unknown handles, then checks the counts. A handle the caller owns
// needs exactly one release; one that Windows owns needs none, so releasing that twice gives two
// lines.
std::vector<std::string> FakeWindows::problems() const {
    std::vector<std::string> out = unknownReleases_;
    for (const auto& [handle, t] : tracked_) {
        if (t.callerOwned && t.released == 0) out.push_back("never released: " + t.name);
        if (t.released > 1) out.push_back("released " + std::to_string(t.released) + " times: " + t.name);
        if (!t.callerOwned && t.released > 0) out.push_back("released although Windows owns it: " + t.name);
    }
    return out;
}

// Matches the start of the line, so "GetResults(" finds both "GetResults(loading)" and
// "GetResults(action)", in call order.
std::vector<std::string> FakeWindows::calls(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : log) {
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
}

// --- Loader and texts -----------------------------------------------------------------

std::uint32_t FakeWindows::GetSystemDirectoryW(char16_t* buffer, std::uint32_t size) {
    ++systemDirectoryCalls;
    // The log is a shared vector, so concurrent callers are serialised before they append to it.
    std::lock_guard<std::mutex> lock(mu_);
    log.push_back(strprintf("GetSystemDirectoryW(%u)", size));
    if (systemDirectoryFails) return 0;
    const auto n = static_cast<std::uint32_t>(systemDirectory.size());
    // Windows' answer when the path does not fit: the size it needs, the
    // terminator included.
    if (n + 1 > size) return n + 1;
    std::copy(systemDirectory.begin(), systemDirectory.end(), buffer);
    buffer[n] = 0;
    // The length without the terminator. For "C:\Windows\System32", 19 characters, a size of 20
    // succeeds and returns 19, while a size of 19 returns 20 and writes nothing.
    return n;
}

win::ModuleHandle FakeWindows::LoadLibraryExW(const char16_t* name, std::uint32_t& lastError) {
    log.push_back("LoadLibraryExW(" + u8(name) + ")");
    if (missingLibraries.count(name) != 0) {
        lastError = 126;  // ERROR_MOD_NOT_FOUND
        return nullptr;
    }
    // The number is taken before the insertion, so the first library gets 1 and the handle
    // 0x10000, the next one 2 and 0x20000. Loading a name again finds its entry and gives the same
    // handle.
    auto [it, added] = modules_.emplace(name, static_cast<int>(modules_.size()) + 1);
    return reinterpret_cast<win::ModuleHandle>(static_cast<std::uintptr_t>(0x10000 * it->second));
}

void* FakeWindows::GetProcAddress(win::ModuleHandle module, const char* name, std::uint32_t& lastError) {
    log.push_back(strprintf("GetProcAddress(%p, %s)", module, name));
    if (missingFunctions.count(name) != 0) {
        lastError = 127;  // ERROR_PROC_NOT_FOUND
        return nullptr;
    }
    // The address depends on the length of the name alone: "NCryptSignHash" has 14 characters and
    // gives element 14. Names of equal length share an address, so it proves presence, not
    // identity.
    return &gProcAddresses[std::strlen(name) % sizeof gProcAddresses];
}

std::u16string FakeWindows::FormatMessageW(std::uint32_t code, std::uint32_t languageId) {
    log.push_back("FormatMessageW(" + hex32(code) + ", " + hex32(languageId) + ")");
    // A language other than US English reads the neutral table. A code without a text gives an
    // empty string, not an error.
    const auto& table = languageId == win::kLangEnglishUS ? messagesUS : messagesNeutral;
    auto it = table.find(code);
    return it == table.end() ? std::u16string() : it->second;
}

std::optional<std::u16string> FakeWindows::GetEnvironmentVariableW(const char16_t* name) {
    log.push_back("GetEnvironmentVariableW(" + u8(name) + ")");
    auto it = environment.find(name);
    // Keeps a variable that is not set apart from one set to an empty value, which is returned as
    // an empty string.
    if (it == environment.end()) return std::nullopt;
    return it->second;
}

Status FakeWindows::findProc(win::Proc proc) {
    const char* name = win::procInfo(proc).name;
    log.push_back(std::string("findProc(") + name + ")");
    auto it = unavailable.find(name);
    // An empty Status means the function is available; a name listed in unavailable gives its
    // scripted error.
    if (it == unavailable.end()) return std::nullopt;
    return Error(it->second);
}

// --- Certificate stores -------------------------------------------------------------------

const FakeWindows::Context* FakeWindows::context(const CertContext* c) const {
    for (const auto& ctx : contexts_) {
        if (&ctx->ctx == c) return ctx.get();
    }
    return nullptr;
}

const CertContext* FakeWindows::newContext(Store* store, std::size_t index) {
    auto ctx = std::make_unique<Context>();
    ctx->store = store;
    ctx->index = index;
    const std::string& der = store->certs[index].der;
    ctx->ctx.encodingType = 1;
    // Points into the store's own string instead of copying it, so the context relies on that
    // entry staying in place. An empty certificate gives a null pointer with size 0.
    ctx->ctx.encoded = der.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(der.data());
    ctx->ctx.encodedSize = static_cast<std::uint32_t>(der.size());
    ctx->ctx.store = store;
    track(&ctx->ctx, "ctx");
    contexts_.push_back(std::move(ctx));
    return &contexts_.back()->ctx;
}

win::StoreHandle FakeWindows::CertOpenStore(std::uintptr_t provider, std::uint32_t encodingType,
                                            std::uintptr_t cryptProv, std::uint32_t flags, const void* para,
                                            std::uint32_t& lastError) {
    log.push_back(strprintf("CertOpenStore(%zu, %u, %zu, %s, %s)", static_cast<std::size_t>(provider), encodingType,
                            static_cast<std::size_t>(cryptProv), hex32(flags).c_str(),
                            para == nullptr ? "" : u8(static_cast<const char16_t*>(para)).c_str()));
    // What remains after removing the two opening options is the store location, the key for both
    // the scripted errors and the certificates.
    const std::uint32_t location = flags & ~(win::kCertStoreOpenExistingFlag | win::kCertStoreReadonlyFlag);
    if (auto e = openStoreErrors.find(location); e != openStoreErrors.end()) {
        lastError = e->second;
        return nullptr;
    }
    auto store = std::make_unique<Store>();
    // A copy, so certificates added to the opened store do not reach systemStores. A location that
    // was not scripted opens as an empty store.
    store->certs = systemStores[location];
    track(store.get(), "store");
    stores_.push_back(std::move(store));
    return stores_.back().get();
}

// Marks the store as released, but the Store stays in stores_, where contexts still refer to it.
bool FakeWindows::CertCloseStore(win::StoreHandle store, std::uint32_t flags) {
    log.push_back("CertCloseStore(" + nameOf(store) + ", " + std::to_string(flags) + ")");
    return release(store, "CertCloseStore");
}

// Walks the store by handing the previous context back in. With two certificates the calls give
// index 0, then 1, then null. The previous context is released by the call, at the end too, so a
// caller frees a context itself just when it stops early or keeps it.
const CertContext* FakeWindows::CertEnumCertificatesInStore(win::StoreHandle handle, const CertContext* previous) {
    log.push_back("CertEnumCertificatesInStore(" + nameOf(handle) + ", " + nameOf(previous) + ")");
    auto* store = static_cast<Store*>(handle);
    std::size_t next = 0;
    if (previous != nullptr) {
        const Context* prev = context(previous);
        if (prev == nullptr) throw std::logic_error("contexto desconhecido");
        next = prev->index + 1;
        release(previous, "CertEnumCertificatesInStore");
        // A released context no longer shows its bytes.
        const_cast<CertContext*>(previous)->encoded = nullptr;
        const_cast<CertContext*>(previous)->encodedSize = 0;
    }
    if (next >= store->certs.size()) return nullptr;
    return newContext(store, next);
}

// Clears the bytes of a known context, so code that reads them after the release sees null and
// size 0 instead of plausible data.
bool FakeWindows::CertFreeCertificateContext(const CertContext* cert) {
    log.push_back("CertFreeCertificateContext(" + nameOf(cert) + ")");
    const bool known = release(cert, "CertFreeCertificateContext");
    if (known) {
        const_cast<CertContext*>(cert)->encoded = nullptr;
        const_cast<CertContext*>(cert)->encodedSize = 0;
    }
    return known;
}

bool FakeWindows::CertGetCertificateContextProperty(const CertContext* cert, std::uint32_t propId, void* data,
                                                    std::uint32_t* dataSize) {
    log.push_back(strprintf("CertGetCertificateContextProperty(%s, %u, %s, %s)", nameOf(cert).c_str(), propId,
                            data == nullptr ? "null" : "buffer", dataSize == nullptr ? "null" : "size"));
    const Context* c = context(cert);
    // Tells just whether key provider information is present; neither data nor *dataSize is
    // written. Other properties and unknown contexts count as absent.
    if (c == nullptr || propId != win::kCertKeyProvInfoPropId) return false;
    return c->store->certs[c->index].keyProvInfo;
}

bool FakeWindows::CertGetCertificateChain(void* engine, const CertContext* cert, const void* time,
                                          win::StoreHandle additionalStore, const win::ChainParams* params,
                                          std::uint32_t flags, void* reserved, const win::ChainContext** out) {
    // "params(80, zero)", or with a requested usage "params(80, or a b)";
    // anything else set is "params(other)".
    std::string shown = "params(other)";
    if (params != nullptr && params->size == 80) {
        bool zero = params->padding0 == 0 && params->padding1 == 0 && params->padding2 == 0;
        for (std::uint8_t b : params->rest) zero = zero && b == 0;
        if (zero && params->usageCount == 0 && params->usageMatchType == 0 && params->usageIds == nullptr) {
            shown = "params(80, zero)";
        } else if (zero && params->usageMatchType == win::kUsageMatchTypeOr && params->usageIds != nullptr) {
            shown = "params(80, or";
            for (std::uint32_t i = 0; i < params->usageCount; ++i) shown += std::string(" ") + params->usageIds[i];
            shown += ")";
        }
    }
    log.push_back(strprintf("CertGetCertificateChain(%s, %s, %s, %s, %s, %u, %s)", engine ? "engine" : "null",
                            nameOf(cert).c_str(), time ? "time" : "null", nameOf(additionalStore).c_str(),
                            shown.c_str(), flags, reserved ? "reserved" : "null"));
    // The call is logged before it fails, so its parameters can be checked in this case too.
    if (chainFails) return false;
    auto chain = std::make_unique<Chain>();
    chain->chain.size = sizeof(win::ChainContext);
    chain->chain.trust.errorStatus = chainErrorStatus;
    if (!chainWithoutSimpleChain) {
        // Issuers by name, from Windows' caches and the additional store.
        std::vector<std::string> pool = issuerCache;
        if (additionalStore != nullptr) {
            for (const FakeCert& c : static_cast<Store*>(additionalStore)->certs) pool.push_back(c.der);
        }
        std::string current = bytesOf(cert);
        // Follows issuer names upwards without verifying signatures. A leaf issued by B, itself
        // issued by a self-issued root, gives leaf, B, root; if B is not in the pool, the issuer
        // stays empty and the chain ends after the leaf. The limit is 10 certificates.
        while (!current.empty() && chain->ders.size() < 10) {
            chain->ders.push_back(current);
            Result<ParsedCert> parsed = parseCert(current);
            if (!parsed || parsed->rawIssuer == parsed->rawSubject) break;
            std::string issuer;
            for (const std::string& candidate : pool) {
                Result<ParsedCert> p = parseCert(candidate);
                // Leaving out certificates already in the chain keeps two that name each other as
                // issuer from going round in a loop.
                if (p && p->rawSubject == parsed->rawIssuer &&
                    std::find(chain->ders.begin(), chain->ders.end(), candidate) == chain->ders.end()) {
                    issuer = candidate;
                    break;
                }
            }
            current = issuer;
        }
        // Keeps two cases apart that both have empty bytes in ders: an extra element without a
        // value gets a null cert pointer, one with an empty string gets a context without bytes.
        std::vector<bool> hasContext(chain->ders.size(), true);
        for (const std::optional<std::string>& extra : chainExtraElements) {
            chain->ders.push_back(extra.value_or(""));
            hasContext.push_back(extra.has_value());
        }
        // The final sizes are set before the loop takes addresses in certs, elements and ders,
        // because growing a vector later would move what the pointers refer to. elementPtrs does
        // grow in the loop, so its data() is read afterwards.
        chain->certs.resize(chain->ders.size());
        chain->elements.resize(chain->ders.size());
        for (std::size_t i = 0; i < chain->ders.size(); ++i) {
            CertContext& c = chain->certs[i];
            c.encodingType = 1;
            c.encoded = chain->ders[i].empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(chain->ders[i].data());
            c.encodedSize = static_cast<std::uint32_t>(chain->ders[i].size());
            chain->elements[i].size = sizeof(win::ChainElement);
            chain->elements[i].cert = hasContext[i] ? &c : nullptr;
            chain->elementPtrs.push_back(&chain->elements[i]);
        }
        chain->simple.size = sizeof(win::SimpleChain);
        chain->simple.elementCount = static_cast<std::uint32_t>(chain->elementPtrs.size());
        chain->simple.elements = chain->elementPtrs.data();
        chain->simplePtr = &chain->simple;
        chain->chain.chainCount = 1;
        chain->chain.chains = &chain->simplePtr;
    }
    // Tracked under the address the caller receives and later frees. The Chain is on the heap, so
    // moving its owner into chains_ leaves the inner pointers valid.
    track(&chain->chain, "chain");
    *out = &chain->chain;
    chains_.push_back(std::move(chain));
    return true;
}

void FakeWindows::CertFreeCertificateChain(const win::ChainContext* chain) {
    log.push_back("CertFreeCertificateChain(" + nameOf(chain) + ")");
    release(chain, "CertFreeCertificateChain");
}

bool FakeWindows::CertAddEncodedCertificateToStore(win::StoreHandle handle, std::uint32_t encodingType,
                                                   const std::uint8_t* encoded, std::uint32_t encodedSize,
                                                   std::uint32_t disposition, const win::CertContext** added,
                                                   std::uint32_t&) {
    log.push_back(strprintf("CertAddEncodedCertificateToStore(%s, %u, %u bytes, %u)", nameOf(handle).c_str(),
                            encodingType, encodedSize, disposition));
    auto* store = static_cast<Store*>(handle);
    FakeCert cert;
    cert.der.assign(reinterpret_cast<const char*>(encoded), encodedSize);
    // A certificate added as bytes brings no private key information. The disposition is not acted
    // on: the certificate is appended even if the store already holds it, and the returned context
    // is one more for the caller to free.
    cert.keyProvInfo = false;
    store->certs.push_back(std::move(cert));
    *added = newContext(store, store->certs.size() - 1);
    return true;
}

win::StoreHandle FakeWindows::PFXImportCertStore(const win::CryptDataBlob* pfx, const char16_t* password,
                                                 std::uint32_t flags, std::uint32_t& lastError) {
    // The log shows the word "password", not its text, which goes to passwordSeen. Size and
    // password are stored before the checks, so they can be read after a failed import.
    log.push_back(strprintf("PFXImportCertStore(%u bytes, password, %s)", pfx->size, hex32(flags).c_str()));
    pfxSizeSeen = pfx->size;
    passwordSeen = password;
    // A scripted error wins over the password check. Without one, the password must equal
    // pfxPassword exactly.
    if (pfxError != 0) {
        lastError = pfxError;
        return nullptr;
    }
    if (passwordSeen != pfxPassword) {
        lastError = win::kErrorInvalidPassword;
        return nullptr;
    }
    auto store = std::make_unique<Store>();
    store->certs = pfxCerts;
    track(store.get(), "pfxstore");
    stores_.push_back(std::move(store));
    return stores_.back().get();
}

// --- Keys ---------------------------------------------------------------------------------------

FakeWindows::Key* FakeWindows::key(win::KeyHandle h) {
    for (const auto& k : keys_) {
        if (reinterpret_cast<win::KeyHandle>(k.get()) == h) return k.get();
    }
    return nullptr;
}

bool FakeWindows::CryptAcquireCertificatePrivateKey(const CertContext* cert, std::uint32_t flags, void* parameters,
                                                    win::KeyHandle* keyOut, std::uint32_t* keySpec,
                                                    std::int32_t* callerMustFree, std::uint32_t& lastError) {
    log.push_back(strprintf("CryptAcquireCertificatePrivateKey(%s, %s, %s)", nameOf(cert).c_str(),
                            hex32(flags).c_str(), parameters ? "params" : "null"));
    const Context* c = context(cert);
    if (c == nullptr) throw std::logic_error("contexto desconhecido");
    const FakeKey& script = c->store->certs[c->index].key;
    // A refusal returns before the out-parameters are written, so they count just after success.
    if (!script.acquirable) {
        lastError = script.acquireError;
        return false;
    }
    // The silent flag keeps the dialog away but does not make the call fail; a key that must fail
    // is scripted through acquirable.
    if (script.pinDialog && (flags & win::kCryptAcquireSilentFlag) == 0) ++pinDialogs;
    auto k = std::make_unique<Key>();
    k->script = script;
    // The ownership told to the caller in *callerMustFree is the one problems checks: releasing a
    // key that Windows owns is then reported.
    track(k.get(), script.cng ? "ncryptkey" : "capiprov", script.callerMustFree);
    *keyOut = reinterpret_cast<win::KeyHandle>(k.get());
    *keySpec = script.cng ? win::kCertNcryptKeySpec : script.capiKeySpec;
    *callerMustFree = script.callerMustFree ? 1 : 0;
    keys_.push_back(std::move(k));
    return true;
}

std::int32_t FakeWindows::NCryptSignHash(win::KeyHandle handle, const void* paddingInfo, const std::uint8_t* hash,
                                         std::uint32_t hashSize, std::uint8_t* signature,
                                         std::uint32_t signatureSize, std::uint32_t* resultSize,
                                         std::uint32_t flags) {
    std::string padding = "null";
    if (paddingInfo != nullptr) padding = u8(static_cast<const win::PKCS1PaddingInfo*>(paddingInfo)->algID);
    log.push_back(strprintf("NCryptSignHash(%s, %s, %u, %u, %u)", nameOf(reinterpret_cast<void*>(handle)).c_str(),
                            padding.c_str(), hashSize, signatureSize, flags));
    Key* k = key(handle);
    if (k == nullptr || !k->script.cng) return static_cast<std::int32_t>(0x80090026);  // NTE_INVALID_HANDLE
    // Scripted answers come before the signing. With two replies due and no cngNeeded, a 256-byte
    // buffer is told 512, a retry with 512 is told 1024, and the third call goes on. This way a
    // caller that retries just once can be told from one that loops.
    if (cngTooSmallReplies > 0) {
        --cngTooSmallReplies;
        *resultSize = cngNeeded != 0 ? cngNeeded : 2 * signatureSize;
        return static_cast<std::int32_t>(win::kNteBufferTooSmall);
    }
    if (cngStatus != 0) return cngStatus;
    std::string sig;
    if (k->script.key.type() == testpki::KeyType::EC) {
        // ECDSA takes neither padding information nor flags, while the RSA branch insists on
        // SHA256 with PKCS #1 padding. Anything else is NTE_INVALID_PARAMETER.
        if (paddingInfo != nullptr || flags != 0) return static_cast<std::int32_t>(0x80090027);
        sig = ecdsaSignRaw(k->script.key.get(), hash, hashSize);
    } else {
        if (padding != "SHA256" || flags != win::kBcryptPadPkcs1) return static_cast<std::int32_t>(0x80090027);
        sig = rsaSign(k->script.key.get(), hash, hashSize);
    }
    // The ordinary size check: an RSA key of 2048 bits needs 256 bytes, a P-256 key 64.
    if (signatureSize < sig.size()) {
        *resultSize = static_cast<std::uint32_t>(sig.size());
        return static_cast<std::int32_t>(win::kNteBufferTooSmall);
    }
    // The whole signature is copied, whatever length is reported: cngLength can make *resultSize
    // differ from the bytes written.
    std::memcpy(signature, sig.data(), sig.size());
    *resultSize = cngLength.value_or(static_cast<std::uint32_t>(sig.size()));
    return 0;
}

std::int32_t FakeWindows::NCryptFreeObject(win::KeyHandle object) {
    log.push_back("NCryptFreeObject(" + nameOf(reinterpret_cast<void*>(object)) + ")");
    Key* k = key(object);
    // A provider from CryptoAPI must go through CryptReleaseContext instead. The mistake is noted
    // for problems, and the provider's own release count does not change.
    if (k == nullptr || !k->script.cng) {
        unknownReleases_.push_back("NCryptFreeObject of something that is not a CNG key");
        return static_cast<std::int32_t>(0x80090026);
    }
    release(k, "NCryptFreeObject");
    return 0;
}

std::int32_t FakeWindows::NCryptSetProperty(win::KeyHandle object, const char16_t* property, const void* value,
                                            std::uint32_t size, std::uint32_t flags) {
    std::string shown = strprintf("%u bytes", size);
    // A value as large as a window handle is taken for one and logged by its low 32 bits; other
    // sizes show as a byte count. memcpy avoids assuming that value is aligned.
    if (size == sizeof(win::WindowHandle)) {
        win::WindowHandle w = 0;
        std::memcpy(&w, value, sizeof w);
        shown = hex32(static_cast<std::uint32_t>(w));
    }
    log.push_back(strprintf("NCryptSetProperty(%s, %s, %s, %u)", nameOf(reinterpret_cast<void*>(object)).c_str(),
                            u8(property).c_str(), shown.c_str(), flags));
    Key* k = key(object);
    if (k == nullptr || !k->script.cng) return static_cast<std::int32_t>(0x80090026);  // NTE_INVALID_HANDLE
    return 0;
}

bool FakeWindows::CryptCreateHash(win::KeyHandle provider, std::uint32_t algId, std::uintptr_t keyHandle,
                                  std::uint32_t flags, win::HashHandle* hash, std::uint32_t& lastError) {
    log.push_back(strprintf("CryptCreateHash(%s, %s, %zu, %u)", nameOf(reinterpret_cast<void*>(provider)).c_str(),
                            hex32(algId).c_str(), static_cast<std::size_t>(keyHandle), flags));
    Key* k = key(provider);
    // A CNG key here is an error in the calling code, not something Windows would be scripted to
    // answer, so it throws.
    if (k == nullptr || k->script.cng) throw std::logic_error("não é um provedor CryptoAPI");
    if (capiCreateHashError != 0) {
        lastError = capiCreateHashError;
        return false;
    }
    auto h = std::make_unique<Hash>();
    // Links the hash to its provider, because CryptSignHashW receives the hash alone and finds the
    // signing key through it.
    h->key = k;
    track(h.get(), "hash");
    *hash = reinterpret_cast<win::HashHandle>(h.get());
    hashes_.push_back(std::move(h));
    return true;
}

bool FakeWindows::CryptSetHashParam(win::HashHandle hash, std::uint32_t param, const std::uint8_t* data,
                                    std::uint32_t flags, std::uint32_t& lastError) {
    log.push_back(strprintf("CryptSetHashParam(%s, %u, %u)", nameOf(reinterpret_cast<void*>(hash)).c_str(), param,
                            flags));
    // A scripted failure returns before the value is stored, so the hash stays without one.
    if (capiSetHashError != 0) {
        lastError = capiSetHashError;
        return false;
    }
    // A SHA-256 hash object takes exactly 32 bytes as its value.
    reinterpret_cast<Hash*>(hash)->value.assign(reinterpret_cast<const char*>(data), 32);
    return true;
}

// Signs the value stored by CryptSetHashParam with the key of the provider that created the hash,
// so both calls must come first. Without a value there are 0 bytes to sign and rsaSign throws.
bool FakeWindows::CryptSignHashW(win::HashHandle hash, std::uint32_t keySpec, const char16_t* description,
                                 std::uint32_t flags, std::uint8_t* signature, std::uint32_t* signatureSize,
                                 std::uint32_t& lastError) {
    log.push_back(strprintf("CryptSignHashW(%s, %u, %s, %u, %u)", nameOf(reinterpret_cast<void*>(hash)).c_str(),
                            keySpec, description ? "description" : "null", flags, *signatureSize));
    if (capiSignError != 0) {
        lastError = capiSignError;
        return false;
    }
    Hash* h = reinterpret_cast<Hash*>(hash);
    std::string sig = rsaSign(h->key->script.key.get(), reinterpret_cast<const std::uint8_t*>(h->value.data()),
                              h->value.size());
    // CryptoAPI returns RSA signatures in little-endian order, the reverse of OpenSSL and CNG. The
    // caller has to turn the bytes round again before using them.
    std::reverse(sig.begin(), sig.end());
    if (sig.size() > *signatureSize) {
        lastError = 234;  // ERROR_MORE_DATA
        return false;
    }
    // As in NCryptSignHash, the reported length can be scripted through capiLength apart from the
    // bytes copied.
    std::memcpy(signature, sig.data(), sig.size());
    *signatureSize = capiLength.value_or(static_cast<std::uint32_t>(sig.size()));
    return true;
}

bool FakeWindows::CryptDestroyHash(win::HashHandle hash) {
    log.push_back("CryptDestroyHash(" + nameOf(reinterpret_cast<void*>(hash)) + ")");
    return release(reinterpret_cast<void*>(hash), "CryptDestroyHash");
}

bool FakeWindows::CryptReleaseContext(win::KeyHandle provider, std::uint32_t flags) {
    log.push_back("CryptReleaseContext(" + nameOf(reinterpret_cast<void*>(provider)) + ", " +
                  std::to_string(flags) + ")");
    Key* k = key(provider);
    // The counterpart of the check in NCryptFreeObject: a CNG key released this way is noted as a
    // wrong release and its own count stays as it was.
    if (k == nullptr || k->script.cng) {
        unknownReleases_.push_back("CryptReleaseContext of something that is not a CryptoAPI provider");
        return false;
    }
    return release(k, "CryptReleaseContext");
}

bool FakeWindows::CryptSetProvParam(win::KeyHandle provider, std::uint32_t param, const void* data,
                                    std::uint32_t flags, std::uint32_t&) {
    win::WindowHandle w = 0;
    // data is read as a window handle just for this parameter; for others the log shows 0x0.
    if (param == win::kPpClientHwnd) std::memcpy(&w, data, sizeof w);
    log.push_back(strprintf("CryptSetProvParam(%s, %u, %s, %u)", nameOf(reinterpret_cast<void*>(provider)).c_str(),
                            param, hex32(static_cast<std::uint32_t>(w)).c_str(), flags));
    return true;
}

// --- Windows -----------------------------------------------------------------------------------------

bool FakeWindows::IsWindow(win::WindowHandle window) {
    log.push_back("IsWindow(" + hex32(static_cast<std::uint32_t>(window)) + ")");
    return windows.count(window) != 0;
}

win::WindowHandle FakeWindows::GetForegroundWindow() {
    log.push_back("GetForegroundWindow()");
    return foregroundWindow;
}

// --- Known folder ---------------------------------------------------------------------------------

HResult FakeWindows::SHGetKnownFolderPath(const win::Guid& folder, std::uint32_t flags, void* token,
                                          char16_t** path) {
    log.push_back(strprintf("SHGetKnownFolderPath(%s, %u, %s)", guidText(folder).c_str(), flags,
                            token ? "token" : "null"));
    // Path and result are scripted independently, so a failing result can still come with memory.
    // The caller must free the path in both cases, or problems reports it as never released.
    if (knownFolderPath) {
        // The array starts out filled with zeros, so the extra element is already the terminator
        // and the copy need not write one.
        auto mem = std::make_unique<char16_t[]>(knownFolderPath->size() + 1);
        std::copy(knownFolderPath->begin(), knownFolderPath->end(), mem.get());
        track(mem.get(), "taskmem");
        *path = mem.get();
        taskMem_.push_back(std::move(mem));
    }
    return knownFolderResult;
}

// Just counts the release; the buffer stays in taskMem_. A pointer that was not handed out by
// SHGetKnownFolderPath is noted as an unknown release.
void FakeWindows::CoTaskMemFree(void* memory) {
    log.push_back("CoTaskMemFree(" + nameOf(memory) + ")");
    release(memory, "CoTaskMemFree");
}

// --- Renderer ---------------------------------------------------------------------------------------

HResult FakeWindows::step(const std::string& name) {
    if (render.throwAt == name) throw std::runtime_error("falha simulada em " + name);
    auto it = render.fail.find(name);
    return it == render.fail.end() ? 0 : it->second;
}

// The object is tracked under its role, so a leaked page appears as "page#1". The returned pointer
// stays valid after release, because objs_ keeps the object.
FakeWindows::Obj* FakeWindows::newObj(const std::string& role) {
    auto o = std::make_unique<Obj>();
    o->role = role;
    track(o.get(), role);
    objs_.push_back(std::move(o));
    return objs_.back().get();
}

// Checks an object before it is used: it must be known, have the expected role and not be released
// yet. A null expectedRole accepts any role. Violations throw, since real COM would give undefined
// behaviour here rather than an error code.
FakeWindows::Obj* FakeWindows::obj(ComObj o, const char* expectedRole) {
    for (const auto& p : objs_) {
        if (p.get() == o) {
            if (expectedRole != nullptr && p->role != expectedRole) {
                throw std::logic_error("objeto " + p->role + " onde se esperava " + expectedRole);
            }
            if (tracked_[o].released > 0) throw std::logic_error("objeto já liberado: " + p->role);
            return p.get();
        }
    }
    throw std::logic_error("objeto desconhecido");
}

HResult FakeWindows::RoInitialize(std::uint32_t type) {
    log.push_back(strprintf("RoInitialize(%u)", type));
    if (render.throwAt == "RoInitialize") throw std::runtime_error("falha simulada em RoInitialize");
    // Success includes S_FALSE, which is 1 and also needs its own RoUninitialize. A negative
    // result is not tracked, so nothing has to be undone after it.
    if (render.roInitialize >= 0) {
        roInits_.push_back(std::make_unique<int>(0));
        track(roInits_.back().get(), "roinit");
    }
    return render.roInitialize;
}

void FakeWindows::RoUninitialize() {
    log.push_back("RoUninitialize()");
    // Also reached after a RoInitialize that failed, since that adds nothing to roInits_.
    if (roInits_.empty()) {
        unknownReleases_.push_back("RoUninitialize without RoInitialize");
        return;
    }
    release(roInits_.back().get(), "RoUninitialize");
}

HResult FakeWindows::WindowsCreateString(const char16_t* text, std::uint32_t length, win::HString* string) {
    // Takes exactly length characters, so the text needs no terminator there.
    const std::u16string s(text, length);
    log.push_back("WindowsCreateString(" + u8(s) + ", " + std::to_string(length) + ")");
    if (HResult hr = step("WindowsCreateString")) return hr;
    // The handle is the address of this string, and the activation calls cast it back to read the
    // class name.
    hstrings_.push_back(std::make_unique<std::u16string>(s));
    track(hstrings_.back().get(), "hstring:" + u8(s));
    *string = hstrings_.back().get();
    return 0;
}

HResult FakeWindows::WindowsDeleteString(win::HString string) {
    log.push_back("WindowsDeleteString(" + nameOf(string) + ")");
    release(string, "WindowsDeleteString");
    return 0;
}

HResult FakeWindows::RoGetActivationFactory(win::HString classId, const win::Guid& iid, ComObj* factory) {
    const std::string cls = u8(*static_cast<std::u16string*>(classId));
    log.push_back("RoGetActivationFactory(" + cls + ", " + guidText(iid) + ")");
    if (HResult hr = step("RoGetActivationFactory")) return hr;
    // A name listed in render.none makes the call succeed without writing its out-parameter. The
    // caller sees S_OK and whatever pointer it had before, which should be null. Other calls below
    // use the same rule.
    if (render.none.count("RoGetActivationFactory") == 0) *factory = newObj("factory");
    return 0;
}

HResult FakeWindows::RoActivateInstance(win::HString classId, ComObj* instance) {
    const std::string cls = u8(*static_cast<std::u16string*>(classId));
    log.push_back("RoActivateInstance(" + cls + ")");
    if (HResult hr = step("RoActivateInstance")) return hr;
    if (render.none.count("RoActivateInstance") == 0) *instance = newObj("optionsInstance");
    return 0;
}

ComObj FakeWindows::SHCreateMemStream(const std::uint8_t* data, std::uint32_t size) {
    log.push_back(strprintf("SHCreateMemStream(%u)", size));
    if (render.throwAt == "SHCreateMemStream") throw std::runtime_error("falha simulada em SHCreateMemStream");
    // This function has no HRESULT, so failure is a null stream, and step's table of failures is
    // not consulted.
    if (render.none.count("SHCreateMemStream") != 0) return nullptr;
    Obj* o = newObj("input");
    // Copies the data, so the caller's buffer may go away after the call.
    o->bytes.assign(reinterpret_cast<const char*>(data), size);
    return o;
}

HResult FakeWindows::CreateRandomAccessStreamOverStream(ComObj stream, std::uint32_t options, const win::Guid& iid,
                                                        ComObj* result) {
    Obj* s = obj(stream);
    // The same function wraps both streams, so the role goes into the step name and the two calls
    // can be made to fail separately.
    const std::string which = s->role == "input" ? "input" : "output";
    log.push_back("CreateRandomAccessStreamOverStream(" + s->role + ", " + std::to_string(options) + ", " +
                  guidText(iid) + ")");
    const std::string name = "CreateRandomAccessStreamOverStream(" + which + ")";
    if (HResult hr = step(name)) return hr;
    if (render.none.count(name) != 0) return 0;
    Obj* ras = newObj(which + "RAS");
    // Links back to the wrapped stream, which receives the pending bytes when this object is
    // released.
    ras->under = s;
    *result = ras;
    return 0;
}

HResult FakeWindows::CreateStreamOnHGlobal(void* memory, std::int32_t deleteOnRelease, ComObj* stream) {
    log.push_back(strprintf("CreateStreamOnHGlobal(%s, %d)", memory ? "memory" : "null", deleteOnRelease));
    if (HResult hr = step("CreateStreamOnHGlobal")) return hr;
    if (render.none.count("CreateStreamOnHGlobal") == 0) *stream = newObj("output");
    return 0;
}

HResult FakeWindows::IUnknown_QueryInterface(ComObj object, const win::Guid& iid, ComObj* result) {
    Obj* o = obj(object);
    std::string iface = guidText(iid);
    // The two known interfaces get readable names, which the log and the step names share, as in
    // "QueryInterface(IAsyncInfo)". Others keep their GUID text.
    if (iid == win::kIidAsyncInfo) iface = "IAsyncInfo";
    if (iid == win::kIidPdfPageRenderOptions) iface = "IPdfPageRenderOptions";
    log.push_back("QueryInterface(" + o->role + ", " + iface + ")");
    const std::string name = "QueryInterface(" + iface + ")";
    if (HResult hr = step(name)) return hr;
    if (render.none.count(name) != 0) return 0;
    if (iface == "IAsyncInfo" && (o->role == "loading" || o->role == "action")) {
        Obj* info = newObj(o->role + "Info");
        // The info object is separate and needs its own release, but status and error are read
        // through this link to the operation.
        info->operation = o;
        *result = info;
        return 0;
    }
    if (iface == "IPdfPageRenderOptions" && o->role == "optionsInstance") {
        *result = newObj("options");
        return 0;
    }
    // Reached when the interface does not fit the object's role, even if the interface itself is
    // known.
    return static_cast<HResult>(0x80004002);  // E_NOINTERFACE
}

// Searches without obj(), because a second release must be counted and reported, not thrown.
std::uint32_t FakeWindows::IUnknown_Release(ComObj object) {
    Obj* o = nullptr;
    for (const auto& p : objs_) {
        if (p.get() == object) o = p.get();
    }
    log.push_back("Release(" + (o != nullptr ? o->role : std::string("unknown")) + ")");
    if (o == nullptr) {
        unknownReleases_.push_back("Release of something that is not an object");
        return 0;
    }
    release(object, "Release");
    // A random-access stream hands on what was written through it when it goes.
    if (o->under != nullptr) {
        o->under->bytes += o->pending;
        o->pending.clear();
    }
    return 0;
}

HResult FakeWindows::IPdfDocumentStatics_LoadFromStreamAsync(ComObj statics, ComObj stream, ComObj* operation) {
    log.push_back("LoadFromStreamAsync(" + obj(statics, "factory")->role + ", " + obj(stream, "inputRAS")->role + ")");
    if (HResult hr = step("LoadFromStreamAsync")) return hr;
    if (render.none.count("LoadFromStreamAsync") != 0) return 0;
    Obj* op = newObj("loading");
    // Points at the script instead of copying it; the operation keeps just its own poll count.
    op->statuses = &render.loadStatuses;
    op->error = render.loadError;
    *operation = op;
    return 0;
}

HResult FakeWindows::IAsyncOperationPdfDocument_GetResults(ComObj operation, ComObj* document) {
    log.push_back("GetResults(" + obj(operation, "loading")->role + ")");
    if (HResult hr = step("GetResults(load)")) return hr;
    if (render.none.count("GetResults(load)") == 0) *document = newObj("document");
    return 0;
}

HResult FakeWindows::IAsyncInfo_get_Status(ComObj info, std::int32_t* status) {
    // No role is checked, but info must come from QueryInterface for IAsyncInfo, because operation
    // is null in other objects.
    Obj* i = obj(info);
    log.push_back("get_Status(" + i->role + ")");
    if (HResult hr = step("get_Status")) return hr;
    const std::vector<std::int32_t>& answers = *i->operation->statuses;
    // The last answer repeats: with {0, 0, 1}, two polls say started and the third and later ones
    // completed. The list needs at least one entry, since size() - 1 would wrap round for an empty
    // one.
    const std::size_t n = std::min(i->operation->polls, answers.size() - 1);
    ++i->operation->polls;
    *status = answers[n];
    return 0;
}

HResult FakeWindows::IAsyncInfo_get_ErrorCode(ComObj info, HResult* code) {
    Obj* i = obj(info);
    log.push_back("get_ErrorCode(" + i->role + ")");
    if (HResult hr = step("get_ErrorCode")) return hr;
    *code = i->operation->error;
    return 0;
}

HResult FakeWindows::IPdfDocument_get_PageCount(ComObj document, std::uint32_t* count) {
    log.push_back("get_PageCount(" + obj(document, "document")->role + ")");
    if (HResult hr = step("get_PageCount")) return hr;
    *count = render.pageCount;
    return 0;
}

HResult FakeWindows::IPdfDocument_GetPage(ComObj document, std::uint32_t index, ComObj* page) {
    log.push_back("GetPage(" + obj(document, "document")->role + ", " + std::to_string(index) + ")");
    if (HResult hr = step("GetPage")) return hr;
    if (render.none.count("GetPage") == 0) *page = newObj("page");
    return 0;
}

HResult FakeWindows::IPdfPageRenderOptions_put_DestinationWidth(ComObj options, std::uint32_t width) {
    log.push_back("put_DestinationWidth(" + obj(options, "options")->role + ", " + std::to_string(width) + ")");
    if (HResult hr = step("put_DestinationWidth")) return hr;
    // Keeps the width for the test to check; it does not change the image delivered.
    widthSet = width;
    return 0;
}

HResult FakeWindows::IPdfPage_RenderWithOptionsToStreamAsync(ComObj page, ComObj stream, ComObj options,
                                                             ComObj* action) {
    log.push_back("RenderWithOptionsToStreamAsync(" + obj(page, "page")->role + ", " +
                  obj(stream, "outputRAS")->role + ", " + obj(options, "options")->role + ")");
    if (HResult hr = step("RenderWithOptionsToStreamAsync")) return hr;
    Obj* a = newObj("action");
    a->statuses = &render.renderStatuses;
    a->error = render.renderError;
    // The cast relies on obj having found this stream with the role "outputRAS" while the log line
    // was built.
    a->target = static_cast<Obj*>(stream);
    *action = a;
    return 0;
}

HResult FakeWindows::IPdfPage_RenderToStreamAsync(ComObj page, ComObj stream, ComObj* action) {
    log.push_back("RenderToStreamAsync(" + obj(page, "page")->role + ", " + obj(stream, "outputRAS")->role + ")");
    if (HResult hr = step("RenderToStreamAsync")) return hr;
    if (render.none.count("RenderToStreamAsync") != 0) return 0;
    Obj* a = newObj("action");
    a->statuses = &render.renderStatuses;
    a->error = render.renderError;
    a->target = static_cast<Obj*>(stream);
    *action = a;
    return 0;
}

HResult FakeWindows::IAsyncAction_GetResults(ComObj action) {
    Obj* a = obj(action, "action");
    log.push_back("GetResults(action)");
    if (HResult hr = step("GetResults(action)")) return hr;
    // This call, not the completed status, makes the image available. It waits in the
    // random-access stream until that is released, and assigning instead of appending keeps a
    // repeated call from doubling it.
    a->target->pending = render.png;
    return 0;
}

HResult FakeWindows::IStream_Seek(ComObj stream, std::int64_t offset, std::uint32_t origin,
                                  std::uint64_t* newPosition) {
    Obj* s = obj(stream, "output");
    log.push_back(strprintf("Seek(%s, %lld, %u, %s)", s->role.c_str(), static_cast<long long>(offset), origin,
                            newPosition ? "position" : "null"));
    const std::string name = origin == win::kStreamSeekEnd ? "Seek(end)" : "Seek(set)";
    if (HResult hr = step(name)) return hr;
    // Goes to the end or to the start; offset is logged but not added.
    s->pos = origin == win::kStreamSeekEnd ? s->bytes.size() : 0;
    // reportedSize can make the stream claim a size other than its real one, while pos keeps the
    // true position, so later reads still stay within the bytes.
    if (newPosition != nullptr) *newPosition = render.reportedSize.value_or(s->pos);
    return 0;
}

HResult FakeWindows::IStream_Read(ComObj stream, void* buffer, std::uint32_t count, std::uint32_t* read) {
    Obj* s = obj(stream, "output");
    log.push_back(strprintf("Read(%s, %u)", s->role.c_str(), count));
    if (HResult hr = step("Read")) return hr;
    // The smallest of the request, the scripted chunk and the rest wins. For 100 bytes and a chunk
    // of 40, requests for 100 give 40, 40 and 20 bytes. pos does not pass the end, so the
    // subtraction cannot wrap.
    const std::size_t n = std::min<std::size_t>({count, render.readChunk, s->bytes.size() - s->pos});
    std::memcpy(buffer, s->bytes.data() + s->pos, n);
    s->pos += n;
    *read = static_cast<std::uint32_t>(n);
    // S_FALSE is a success code and can come before the end when the chunk is small, so a caller
    // has to go on until it has all the bytes or reads 0.
    return n < count ? 1 : 0;  // S_FALSE when fewer bytes came
}

// --- PNG -----------------------------------------------------------------------------------------

std::string encodePNG(int width, int height, const std::vector<std::uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Asks for the size first. The name is a libpng macro that takes the addresses of image and
    // size itself, hence no ampersands here, unlike in the call that writes.
    if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr)) {
        throw std::runtime_error("PNG de teste");
    }
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
        throw std::runtime_error("PNG de teste");
    }
    // Cuts the string to the size libpng reports after writing.
    out.resize(size);
    return out;
}

}  // namespace tavrin::wintest
