/*
 * Turns the bytes of a PFX and its password into a signer whose key stays open in Windows. The
 * password becomes UTF-16, the file is opened as a store, and the first certificate that yields a
 * key is parsed and given its chain. PfxHold owns the store, context and key as each is obtained,
 * so an early return frees them; on success it moves into winSigner, which signs with them until
 * released.
 */
#include "platform/windows/pfx.h"

#include <memory>
#include <utility>
#include <vector>

#include "common/text.h"
#include "certs/certparse.h"
#include "platform/windows/certstore.h"
#include "platform/windows/keys.h"
#include "platform/windows/utf16.h"
#include "platform/windows/winerror.h"

namespace tavrin::win {

namespace {

// What a PFX signer holds from Windows. Released key first, then the
// context, then the store; each at most once.
struct PfxHold {
    explicit PfxHold(Calls& c) : calls(c) {}
    PfxHold(const PfxHold&) = delete;
    PfxHold& operator=(const PfxHold&) = delete;
    ~PfxHold() { release(); }

    // Each field is cleared as it is freed, so the destructor finds nothing left to free after an
    // explicit call.
    void release() {
        if (mustFreeKey) freeKey(calls, key, keySpec);
        mustFreeKey = false;
        key = 0;
        if (cert != nullptr) calls.CertFreeCertificateContext(cert);
        cert = nullptr;
        if (store != nullptr) calls.CertCloseStore(store, 0);
        store = nullptr;
    }

    Calls& calls;
    StoreHandle store = nullptr;
    const CertContext* cert = nullptr;
    KeyHandle key = 0;
    std::uint32_t keySpec = 0;
    // False when the key stays with the certificate context that cached it: freeing the context
    // then ends the key, and freeing it here as well would do so twice.
    bool mustFreeKey = false;
};

// The signer of an imported PFX: its key was acquired when it was made.
class winSigner final : public cms::Signer {
public:
    winSigner(std::unique_ptr<PfxHold> hold, ParsedCert cert, std::vector<ParsedCert> chain)
        : hold_(std::move(hold)), cert_(std::move(cert)), chain_(std::move(chain)) {}

    const ParsedCert* Certificate() const override { return &cert_; }
    const std::vector<ParsedCert>& Chain() const override { return chain_; }

    Result<std::string> SignSHA256(const crypto::Sha256Digest& digest) override {
        if (!hold_) return Error("o certificado já foi liberado");
        return signWithKey(hold_->calls, hold_->cert, cert_, hold_->key, hold_->keySpec, digest);
    }

    // Drops the Windows objects only: the parsed certificate and chain are the signer's own and
    // stay readable, while SignSHA256 answers with an error from then on.
    void release() { hold_.reset(); }

private:
    std::unique_ptr<PfxHold> hold_;
    ParsedCert cert_;
    std::vector<ParsedCert> chain_;
};

Result<SignerHandle> importPFX(Calls& calls, std::string_view pfx, const char16_t* password) {
    auto hold = std::make_unique<PfxHold>(calls);
    const CryptDataBlob blob{static_cast<std::uint32_t>(pfx.size()), reinterpret_cast<const std::uint8_t*>(pfx.data())};
    std::uint32_t err = 0;
    hold->store = calls.PFXImportCertStore(&blob, password, kPkcs12NoPersistKey | kPkcs12AlwaysCngKsp, err);
    if (hold->store == nullptr) {
        if (err == kErrorInvalidPassword) return Error("Senha do PFX incorreta.");
        return Error(strprintf("Não foi possível abrir o arquivo PFX/P12: %s", describeWinError(calls, err).c_str()));
    }

    // No dialog may appear: a key that needs one is not this file's key.
    while ((hold->cert = calls.CertEnumCertificatesInStore(hold->store, hold->cert)) != nullptr) {
        // The enumeration frees the context it is given as the previous one, so a rejected
        // certificate needs no release here; after the break, hold keeps the chosen context.
        const AcquiredKey key = acquireKey(calls, hold->cert, kCryptAcquireCacheFlag | kCryptAcquireSilentFlag);
        if (key.ok) {
            hold->key = key.handle;
            hold->keySpec = key.keySpec;
            hold->mustFreeKey = key.callerMustFree;
            break;
        }
    }
    if (hold->cert == nullptr) return Error("O arquivo PFX/P12 não contém um certificado com chave privada.");

    Result<ParsedCert> cert = parseCert(certDER(hold->cert));
    if (!cert) {
        return Error(strprintf("Não foi possível interpretar o certificado do PFX: %s", cert.error().text().c_str()));
    }
    // The imported store lets Windows find the PFX's own intermediates.
    std::vector<ParsedCert> chain = trimChain(buildChain(calls, hold->cert, hold->store), *cert);
    auto signer = std::make_shared<winSigner>(std::move(hold), std::move(cert.value()), std::move(chain));
    SignerHandle h;
    h.signer = signer;
    // The action shares ownership of the signer, so it still works after h.signer is dropped, and
    // running it twice is harmless.
    h.release = [signer] { signer->release(); };
    return h;
}

}  // namespace

Result<SignerHandle> platformPFXSigner(Calls& calls, std::string_view pfx, const std::string& password) {
    std::u16string units;
    // Set up before the conversion, so that units is also wiped when that fails partway.
    WipeOnExit wipe(units);
    if (!toUtf16Into(password, units)) return Error("A senha do PFX contém caracteres inválidos.");
    return importPFX(calls, pfx, units.c_str());
}

}  // namespace tavrin::win
