// The certificate stores of the Linux backend. "CurrentUser" is the user's
// NSS database, "LocalMachine" every PKCS#11 token that p11-kit registers;
// both are read as PKCS#11 modules, without logging in.
#include <memory>
#include <string_view>
#include <utility>

#include "certs/certinfo.h"
#include "certs/certparse.h"
#include "platform/linux/issuers.h"
#include "platform/linux/nssdb.h"
#include "platform/linux/pkcs11_sign.h"
#include "platform/linux/pkcs11_token.h"
#include "platform/stores.h"

namespace tavrin {

namespace {

// The certificates of one store, read when it opens, with its modules kept
// loaded so that a chosen certificate's key can sign later.
class LinuxStore final : public OpenStore {
public:
    LinuxStore(p11::LoadedModules modules, std::vector<p11::TokenCert> certs)
        : modules_(std::move(modules)), certs_(std::move(certs)) {}

    bool next() override {
        if (!started_) {
            started_ = true;
            pos_ = 0;
        } else if (pos_ < certs_.size()) {
            ++pos_;
        }
        return pos_ < certs_.size();
    }

    std::string certDER() override { return current() ? current()->der : std::string(); }

    bool hasPrivateKey() override { return current() && current()->hasKey; }

    std::vector<ParsedCert> buildChain() override {
        std::vector<ParsedCert> chain;
        if (!current()) return chain;
        // The token's own certificates come first, so that an intermediate
        // kept beside the key wins over a namesake in the system bundle.
        std::vector<std::string> pool;
        for (const p11::TokenCert& c : certs_) {
            if (!c.der.empty()) pool.push_back(c.der);
        }
        std::vector<std::string> system = issuers::readPemBundle(issuers::kSystemBundle);
        pool.insert(pool.end(), std::make_move_iterator(system.begin()), std::make_move_iterator(system.end()));
        for (const std::string& der : issuers::buildChainDER(current()->der, pool)) {
            Result<ParsedCert> parsed = parseCert(der);
            if (parsed) chain.push_back(std::move(parsed.value()));
        }
        return chain;
    }

    Result<std::string> signSHA256(const ParsedCert& cert, const crypto::Sha256Digest& digest) override {
        const p11::TokenCert* c = current();
        if (c == nullptr) return Error("o certificado já foi liberado");
        if (!key_ || keyFor_ != pos_) {
            key_ = std::make_unique<p11::KeySession>(p11::KeyRef{modules_.modules()[c->module].fns, c->slot, c->id},
                                                     holderName(cert));
            keyFor_ = pos_;
        }
        return key_->sign(cert.key.kind, digest);
    }

    KeyState keyState() const override {
        if (!key_) return {};
        return p11::keyStateOf(*key_);
    }

private:
    const p11::TokenCert* current() const { return started_ && pos_ < certs_.size() ? &certs_[pos_] : nullptr; }

    p11::LoadedModules modules_;
    std::vector<p11::TokenCert> certs_;
    std::size_t pos_ = 0;
    bool started_ = false;
    // The current certificate's key, logged in once; closed before the
    // modules are unloaded.
    std::unique_ptr<p11::KeySession> key_;
    std::size_t keyFor_ = 0;
};

// The user's database, or no module at all when the user has none.
Result<p11::LoadedModules> openUserDatabase() {
    const std::string dir = p11::userNssDbDir();
    if (p11::nssDbAbsent(dir)) return p11::LoadedModules();
    return p11::openNssDb(dir);
}

class LinuxBackend final : public StoreBackend {
public:
    Result<std::unique_ptr<OpenStore>> openStore(const StoreRow& row) override {
        Result<p11::LoadedModules> loaded =
            std::string_view(row.label) == "LocalMachine" ? p11::loadRegisteredModules() : openUserDatabase();
        if (!loaded) return loaded.error();
        std::vector<p11::TokenCert> certs;
        const std::vector<p11::Module>& modules = loaded->modules();
        for (std::size_t i = 0; i < modules.size(); ++i) {
            std::vector<p11::TokenCert> found = p11::listTokenCerts(modules[i].fns, i);
            certs.insert(certs.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        }
        return std::unique_ptr<OpenStore>(std::make_unique<LinuxStore>(std::move(loaded.value()), std::move(certs)));
    }

    std::string notFoundText() const override {
        return "O certificado selecionado não está mais no sistema. Atualize a lista e tente de novo.";
    }
};

}  // namespace

CertListing platformListCerts(const IcpChainCheck& isIcp) {
    LinuxBackend backend;
    return listCerts(backend, isIcp);
}

Result<SignerHandle> platformStoreSigner(const std::string& store, const std::string& thumbprint) {
    LinuxBackend backend;
    return storeSigner(backend, store, thumbprint);
}

}  // namespace tavrin
