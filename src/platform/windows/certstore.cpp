/*
 * Opens the Windows personal store and lets the shared store logic walk it, read its certificates
 * and sign with them. WinStoreBackend turns a store row into a WinOpenStore, whose next() moves to
 * a certificate that its other methods then read, chain or sign with. That object holds the store
 * handle, the current context and the acquired key together, and gives them up in the order key,
 * context, store. Each of the functions at the end puts a backend on the stack and passes it to
 * the shared logic.
 */
#include "platform/windows/certstore.h"

#include <optional>
#include <utility>

#include "certs/certparse.h"
#include "platform/windows/keys.h"
#include "platform/windows/winerror.h"

namespace tavrin::win {

namespace {

// An open store walked with the enumeration; the current context is the
// enumeration's until the store is destroyed, which frees it and then
// closes the store.
class WinOpenStore final : public OpenStore {
public:
    WinOpenStore(Calls& calls, StoreHandle store) : calls_(calls), store_(store) {}

    ~WinOpenStore() override {
        dropKey();
        // Null before the first next() and after the end of the walk, when the enumeration has
        // already freed the last context.
        if (cert_ != nullptr) calls_.CertFreeCertificateContext(cert_);
        calls_.CertCloseStore(store_, 0);
    }

    bool next() override {
        // After the end the enumeration would start over: stay at the end.
        if (ended_) return false;
        // The key belongs to the certificate being left; if it stayed, signSHA256 would use it for
        // the next certificate.
        dropKey();
        // The call frees the context passed in, and a null one starts the walk. The result must
        // replace cert_ even when it is null, since the old pointer is dead by then.
        cert_ = calls_.CertEnumCertificatesInStore(store_, cert_);
        ended_ = cert_ == nullptr;
        return !ended_;
    }

    std::string certDER() override { return win::certDER(cert_); }
    bool hasPrivateKey() override { return cert_ != nullptr && hasKeyProvInfo(calls_, cert_); }
    std::vector<ParsedCert> buildChain() override {
        if (cert_ == nullptr) return {};
        return win::buildChain(calls_, cert_, nullptr);
    }

    // The key is acquired at the first signature (Windows may ask for the
    // PIN then) and kept for the next ones, whose PIN Windows keeps with it.
    Result<std::string> signSHA256(const ParsedCert& cert, const crypto::Sha256Digest& digest) override {
        // There is no certificate before the first next() nor after the walk has ended.
        if (cert_ == nullptr) return Error("o certificado já foi liberado");
        // Cleared so that keyState() speaks of this try alone; a code from an earlier one could
        // otherwise remain when this one records none.
        failure_ = 0;
        if (!key_) {
            Result<AcquiredKey> acquired = acquireSigningKey(calls_, cert_, &failure_);
            if (!acquired) return acquired.error();
            key_ = *acquired;
        }
        Result<std::string> sig = signWithAcquired(calls_, cert, key_->handle, key_->keySpec, digest, &failure_);
        // A card gone takes the key's handle with it: the next signature
        // acquires the key again.
        if (keyDeviceAfter(failure_) == KeyDevice::Gone) dropKey();
        // failure_ outlives the dropped key, so keyState() can still report the card as gone.
        return sig;
    }

    KeyState keyState() const override {
        KeyState state;
        state.wrongPIN = failure_ == kScardWrongChv;
        state.blocked = keyDeviceAfter(failure_) == KeyDevice::Blocked;
        state.gone = keyDeviceAfter(failure_) == KeyDevice::Gone;
        return state;
    }

private:

    // Frees the handle only when the acquisition left that to the caller, and forgets it either
    // way. The reset keeps a later call, from next() or the destructor, from freeing the same
    // handle twice.
    void dropKey() {
        if (key_ && key_->callerMustFree) freeKey(calls_, key_->handle, key_->keySpec);
        key_.reset();
    }

    Calls& calls_;
    StoreHandle store_;
    const CertContext* cert_ = nullptr;
    bool ended_ = false;
    std::optional<AcquiredKey> key_;
    std::uint32_t failure_ = 0;  // the code of the last signature's failure
};

// Frees a chain context on every way out of buildChain.
struct ChainFree {
    Calls& calls;
    const ChainContext* chain;
    ~ChainFree() {
        if (chain != nullptr) calls.CertFreeCertificateChain(chain);
    }
};

}  // namespace

Result<StoreHandle> openMyStore(Calls& calls, std::uint32_t locationFlag) {
    std::uint32_t err = 0;
    // With the open-existing flag a missing store is an error; without it Windows would create an
    // empty one.
    StoreHandle store = calls.CertOpenStore(kCertStoreProvSystemW, 0, 0,
                                            locationFlag | kCertStoreOpenExistingFlag | kCertStoreReadonlyFlag,
                                            u"MY", err);
    if (store == nullptr) return Error(errorText(calls, err));
    return store;
}

std::string certDER(const CertContext* cert) {
    if (cert == nullptr || cert->encoded == nullptr || cert->encodedSize == 0) return {};
    return std::string(reinterpret_cast<const char*>(cert->encoded), cert->encodedSize);
}

bool hasKeyProvInfo(Calls& calls, const CertContext* cert) {
    std::uint32_t size = 0;
    // Null data asks only for the property's size. The call fails when the property is absent, so
    // its success is the answer and the size is not used.
    return calls.CertGetCertificateContextProperty(cert, kCertKeyProvInfoPropId, nullptr, &size);
}

std::vector<ParsedCert> buildChain(Calls& calls, const CertContext* cert, StoreHandle additionalStore) {
    std::vector<ParsedCert> out;
    const ChainParams params;
    const ChainContext* chain = nullptr;
    // The null engine and time stand for the default engine and the present moment. Success means
    // that a chain was built, not that it is trusted: no trust status is read here.
    const bool ok = calls.CertGetCertificateChain(nullptr, cert, nullptr, additionalStore, &params,
                                                  kCertChainCacheOnlyUrlRetrieval, nullptr, &chain);
    // Made after the call, because it copies the pointer, and before the checks, so that the early
    // returns free the chain too.
    ChainFree guard{calls, chain};
    if (!ok || chain == nullptr || chain->chainCount == 0 || chain->chains == nullptr) return out;
    const SimpleChain* simple = chain->chains[0];
    if (simple == nullptr || simple->elementCount == 0 || simple->elements == nullptr) return out;
    // A skipped element leaves no mark: of three elements whose second does not parse, the list
    // holds two, so neighbours in it need not be subject and issuer.
    for (std::uint32_t i = 0; i < simple->elementCount; ++i) {
        const ChainElement* element = simple->elements[i];
        if (element == nullptr) continue;
        std::string der = certDER(element->cert);
        if (der.empty()) continue;
        Result<ParsedCert> parsed = parseCert(der);
        if (parsed) out.push_back(std::move(parsed.value()));
    }
    return out;
}

Result<std::unique_ptr<OpenStore>> WinStoreBackend::openStore(const StoreRow& row) {
    Result<StoreHandle> store = openMyStore(calls_, row.locationFlag);
    if (!store) return store.error();
    // The new object owns the store handle from here on and closes it. It keeps a reference to the
    // Calls, which must outlive it.
    return std::unique_ptr<OpenStore>(std::make_unique<WinOpenStore>(calls_, *store));
}

std::string WinStoreBackend::notFoundText() const {
    return "O certificado selecionado não está mais no Windows. Atualize a lista e tente de novo.";
}

CertListing platformListCerts(Calls& calls, const IcpChainCheck& isIcp) {
    WinStoreBackend backend(calls);
    return listCerts(backend, isIcp);
}

Result<std::unique_ptr<OpenStore>> findCert(Calls& calls, std::string_view label, std::string_view thumbprint) {
    // The backend may end with this function, since the stores it opens refer to the Calls and not
    // to it.
    WinStoreBackend backend(calls);
    return tavrin::findCert(backend, label, thumbprint);
}

Result<SignerHandle> platformStoreSigner(Calls& calls, const std::string& store, const std::string& thumbprint) {
    WinStoreBackend backend(calls);
    return storeSigner(backend, store, thumbprint);
}

}  // namespace tavrin::win
