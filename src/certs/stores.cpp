/*
 * Lists the certificates of the stores in kStoreTable and turns a chosen one into a signer.
 * listCerts and findCert walk an OpenStore with next(), and its other calls answer for the
 * certificate it stands on, so the position is shared state. storeSigner takes the store as
 * findCert left it, reads the certificate, key flag and chain, then hands it to a StoreSigner,
 * which must not move it before signing.
 */
#include "certs/stores.h"

#include <utility>

#include "common/text.h"
#include "certs/certparse.h"

namespace tavrin {

namespace {

constexpr std::size_t kMaxChainShipped = 8;

// A store certificate's signer: it keeps the open store, positioned on its
// certificate, until the release action closes it.
class StoreSigner final : public cms::Signer {
public:
    StoreSigner(ParsedCert cert, std::vector<ParsedCert> chain, std::unique_ptr<OpenStore> store)
        : cert_(std::move(cert)), chain_(std::move(chain)), store_(std::move(store)) {}

    const ParsedCert* Certificate() const override { return &cert_; }
    const std::vector<ParsedCert>& Chain() const override { return chain_; }

    Result<std::string> SignSHA256(const crypto::Sha256Digest& digest) override {
        if (!store_) return Error("o certificado já foi liberado");
        return store_->signSHA256(cert_, digest);
    }

    // After the release there is no key to ask, and the default state, with every flag false, is
    // returned.
    KeyState keyState() const { return store_ ? store_->keyState() : KeyState{}; }

    // Closes the store but keeps cert_ and chain_, so references from Certificate() and Chain()
    // stay valid. Signing then fails with an error, and a second release does nothing.
    void release() { store_.reset(); }

private:
    ParsedCert cert_;
    std::vector<ParsedCert> chain_;
    std::unique_ptr<OpenStore> store_;
};

}  // namespace

CertListing listCerts(StoreBackend& backend, const IcpChainCheck& isIcp) {
    CertListing out;
    for (const StoreRow& row : kStoreTable) {
        storeDiag diag;
        diag.Store = row.label;
        Result<std::unique_ptr<OpenStore>> store = backend.openStore(row);
        if (!store) {
            diag.Error = store.error().text();
            out.stores.push_back(std::move(diag));
            continue;
        }
        OpenStore& s = **store;
        while (s.next()) {
            std::string der = s.certDER();
            // An entry without bytes is skipped and not counted in Enumerated.
            if (der.empty()) continue;
            certInfo info = describeCert(der, row.label, s.hasPrivateKey());
            // A chain is built only for a certificate that names ICP-Brasil:
            // the others would pay for it and could not be marked anyway.
            if (isIcp) {
                // A certificate that does not parse stays in the list with IsICP false.
                Result<ParsedCert> cert = parseCert(der);
                if (cert && isICPBrasil(*cert)) info.IsICP = isIcp(*cert, s.buildChain());
            }
            out.certificates.push_back(std::move(info));
            ++diag.Enumerated;
        }
        store->reset();  // closed before the next store is opened
        out.stores.push_back(std::move(diag));
    }
    return out;
}

const StoreRow& storeRowFor(std::string_view label) {
    return label == kStoreTable[1].label ? kStoreTable[1] : kStoreTable[0];
}

Result<std::unique_ptr<OpenStore>> findCert(StoreBackend& backend, std::string_view label,
                                            std::string_view thumbprintText) {
    const StoreRow& row = storeRowFor(label);
    Result<std::unique_ptr<OpenStore>> store = backend.openStore(row);
    if (!store) {
        return Error(strprintf("Não foi possível abrir o repositório de certificados (%s): %s", row.label,
                               store.error().text().c_str()));
    }
    const std::string wanted = normalizeThumbprint(thumbprintText);
    OpenStore& s = **store;
    while (s.next()) {
        std::string der = s.certDER();
        if (der.empty()) continue;
        // Returning before another next() leaves the store on the match, which storeSigner depends
        // on.
        if (thumbprint(der) == wanted) return store;
    }
    return Error(backend.notFoundText());
}

std::vector<ParsedCert> trimChain(const std::vector<ParsedCert>& chain, const ParsedCert& signer) {
    std::vector<ParsedCert> out;
    for (const ParsedCert& c : chain) {
        // The limit counts certificates kept, not those looked at: the signer's own and
        // self-issued ones use up none of the 8 places.
        if (out.size() == kMaxChainShipped) break;
        if (c.raw == signer.raw) continue;
        // The raw name bytes are compared, so this works even for names that did not decode.
        if (c.rawSubject == c.rawIssuer) continue;
        out.push_back(c);
    }
    return out;
}

Result<SignerHandle> storeSigner(StoreBackend& backend, std::string_view label, std::string_view thumbprintText) {
    Result<std::unique_ptr<OpenStore>> found = findCert(backend, label, thumbprintText);
    if (!found) return found.error();
    std::unique_ptr<OpenStore> store = std::move(found.value());

    Result<ParsedCert> cert = parseCert(store->certDER());
    if (!cert) {
        return Error(strprintf("Não foi possível interpretar o certificado: %s", cert.error().text().c_str()));
    }
    if (!store->hasPrivateKey()) return Error("Este certificado não tem chave privada neste computador.");

    // The chain must be built before the next line, which moves both cert and store away.
    std::vector<ParsedCert> chain = trimChain(store->buildChain(), *cert);
    auto signer = std::make_shared<StoreSigner>(std::move(cert.value()), std::move(chain), std::move(store));
    SignerHandle h;
    h.signer = signer;
    // Each closure shares ownership of the signer, so it outlives the local variable and any
    // single copy of the handle.
    h.release = [signer] { signer->release(); };
    h.keyState = [signer] { return signer->keyState(); };
    return h;
}

}  // namespace tavrin
