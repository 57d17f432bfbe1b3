/*
 * Asks the Windows chain engine to judge a certificate and reduces its answer to a status, a usage
 * flag and the certificates of the chain. checkChain loads the leaf, the intermediates and the
 * extra anchors into a temporary memory store, then has the engine build a chain from the leaf at
 * the given time. It copies what it needs out of the engine's chain, frees it, and only then
 * decides the status from the saved error bits. The store object releases its contexts on every
 * return path.
 */
#include "platform/windows/trust.h"

#include <string>
#include <vector>

#include "common/text.h"

namespace tavrin::win {

namespace {

// FILETIME: 100-nanosecond units since 1601-01-01, low part first.
struct FileTime {
    std::uint32_t low;
    std::uint32_t high;
};

FileTime fileTimeOf(std::int64_t unixSeconds) {
    // The offset moves the epoch from 1970 to 1601 and must be added before scaling to ticks. Unix
    // time 0 becomes 116444736000000000, which is 0x019DB1DED53E8000, so low is 0xD53E8000 and
    // high is 0x019DB1DE.
    const std::uint64_t ticks = static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
    return FileTime{static_cast<std::uint32_t>(ticks & 0xFFFFFFFFu), static_cast<std::uint32_t>(ticks >> 32)};
}

std::string bytesOf(const CertContext* c) {
    if (c == nullptr || c->encoded == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(c->encoded), c->encodedSize);
}

// Every certificate added to the store and the store itself are released
// on the way out, the chain first.
class MemoryStore {
public:
    // The error code is dropped: a store that failed to open stays null, and add then refuses
    // every certificate.
    explicit MemoryStore(Calls& calls) : calls_(calls) {
        std::uint32_t lastError = 0;
        store_ = calls_.CertOpenStore(kCertStoreProvMemory, 0, 0, 0, nullptr, lastError);
    }
    ~MemoryStore() {
        for (const CertContext* c : added_) calls_.CertFreeCertificateContext(c);
        if (store_ != nullptr) calls_.CertCloseStore(store_, 0);
    }
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    StoreHandle handle() const { return store_; }

    // The returned context stays owned by this object, so callers must not free it or use it after
    // the store is gone. Null means the input was empty, too long for a 32-bit size, or refused by
    // Windows.
    const CertContext* add(std::string_view der) {
        if (store_ == nullptr || der.empty() || der.size() > 0xFFFFFFFFu) return nullptr;
        const CertContext* ctx = nullptr;
        std::uint32_t lastError = 0;
        if (!calls_.CertAddEncodedCertificateToStore(store_, kX509AsnEncoding, reinterpret_cast<const std::uint8_t*>(der.data()),
                                                     static_cast<std::uint32_t>(der.size()), kCertStoreAddUseExisting,
                                                     &ctx, lastError) ||
            ctx == nullptr) {
            return nullptr;
        }
        added_.push_back(ctx);
        return ctx;
    }

private:
    Calls& calls_;
    StoreHandle store_ = nullptr;
    std::vector<const CertContext*> added_;
};

}  // namespace

ChainResult checkChain(Calls& calls, std::string_view leaf, const std::vector<std::string_view>& intermediates,
                       const std::vector<std::string_view>& extraAnchors, std::int64_t atTime,
                       const std::vector<std::string_view>& usages) {
    ChainResult result;
    // Declared before the chain is built, so its destructor runs after the chain has been freed.
    MemoryStore store(calls);
    const CertContext* leafContext = store.add(leaf);
    if (leafContext == nullptr) {
        result.detail = "o sistema não aceitou o certificado";
        result.chain.emplace_back(leaf);
        return result;
    }
    // Results are ignored on purpose of the flow: an unreadable intermediate or anchor is merely
    // unavailable to the engine, while an unreadable leaf has already ended the check.
    for (std::string_view der : intermediates) store.add(der);
    // Being in this store only lets the engine find an anchor; it does not make it trusted. That
    // is decided by the byte comparison below.
    for (std::string_view der : extraAnchors) store.add(der);

    const FileTime at = fileTimeOf(atTime);
    // The identifiers as the C strings Windows reads, alive until the call
    // returns.
    std::vector<std::string> usageTexts(usages.begin(), usages.end());
    std::vector<const char*> usagePointers;
    // The pointers refer into usageTexts, which must not change from here until the engine has
    // returned.
    for (const std::string& u : usageTexts) usagePointers.push_back(u.c_str());
    ChainParams params;
    if (!usagePointers.empty()) {
        params.usageMatchType = kUsageMatchTypeOr;
        params.usageCount = static_cast<std::uint32_t>(usagePointers.size());
        params.usageIds = usagePointers.data();
    }
    const ChainContext* chain = nullptr;
    const bool ok = calls.CertGetCertificateChain(nullptr, leafContext, &at, store.handle(), &params,
                                                  kCertChainCacheOnlyUrlRetrieval, nullptr, &chain);
    if (!ok || chain == nullptr) {
        result.detail = "o sistema não montou a cadeia do certificado";
        result.chain.emplace_back(leaf);
        if (chain != nullptr) calls.CertFreeCertificateChain(chain);
        return result;
    }
    // Both the status and the certificate bytes are copied before the chain is released, because
    // they live in memory the engine owns.
    std::uint32_t status = chain->trust.errorStatus;
    if (chain->chainCount > 0 && chain->chains != nullptr && chain->chains[0] != nullptr) {
        // Only the first simple chain is read. Its elements run from the leaf towards the root,
        // which is why back() below is the end of the chain.
        const SimpleChain* simple = chain->chains[0];
        for (std::uint32_t i = 0; simple->elements != nullptr && i < simple->elementCount; ++i) {
            const ChainElement* e = simple->elements[i];
            if (e != nullptr && e->cert != nullptr) result.chain.push_back(bytesOf(e->cert));
        }
    }
    calls.CertFreeCertificateChain(chain);
    if (result.chain.empty()) result.chain.emplace_back(leaf);

    bool endsAtExtraAnchor = false;
    for (std::string_view anchor : extraAnchors) endsAtExtraAnchor = endsAtExtraAnchor || result.chain.back() == anchor;
    result.validForUsage = (status & kCertTrustIsNotValidForUsage) == 0;
    // The order of these tests matters. A partial chain or a bad signature is settled first, so an
    // extra anchor can excuse only an untrusted root. With just the untrusted-root bit set and the
    // last certificate equal to an anchor, the result is Trusted; add the signature bit and it is
    // Untrusted.
    if ((status & kCertTrustIsPartialChain) != 0) {
        result.status = ChainStatus::Incomplete;
    } else if ((status & (kCertTrustIsNotSignatureValid | kCertTrustIsCyclic)) != 0) {
        result.status = ChainStatus::Untrusted;
    } else if ((status & kCertTrustIsUntrustedRoot) != 0 && !endsAtExtraAnchor) {
        result.status = ChainStatus::Untrusted;
    } else {
        // Validity periods and revocation are judged elsewhere, usage is
        // reported beside the status: the other error bits do not decide
        // trust.
        result.status = ChainStatus::Trusted;
        return result;
    }
    result.detail = strprintf("estado da cadeia 0x%08X", status);
    return result;
}

}  // namespace tavrin::win
