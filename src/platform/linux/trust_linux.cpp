// Trust in certificate chains on Linux: OpenSSL builds the chain, from the
// signature's own certificates, with the roots trusted by the system
// bundle, by p11-kit's trust modules and by the user's NSS database (where
// Chromium-family browsers keep the certificate authorities a user trusts).
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/crypto.h"
#include "platform/linux/issuers.h"
#include "platform/linux/nssdb.h"
#include "platform/linux/p11kit_library.h"
#include "platform/linux/pkcs11.h"
// After pkcs11.h, whose types it uses.
#include <p11-kit-1/p11-kit/pkcs11x.h>
#include "platform/trust.h"

namespace tavrin {

namespace {

// p11-kit's trust module, found in p11-kit's module folder.
constexpr const char* kTrustModule = "p11-kit-trust.so";

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr fromDER(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (x && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) x.reset();
    ERR_clear_error();
    return x;
}

std::string toDER(X509* x) {
    const int n = i2d_X509(x, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    i2d_X509(x, &p);
    return out;
}

// The value of every certificate object of a session matching the template.
std::vector<std::string> certificateValues(const p11::Session& s, CK_ATTRIBUTE* templ, CK_ULONG count) {
    std::vector<std::string> out;
    std::vector<CK_OBJECT_HANDLE> handles;
    if (p11::findObjects(s, templ, count, handles) != CKR_OK) return out;
    for (CK_OBJECT_HANDLE h : handles) {
        p11::Bytes value;
        if (p11::getAttribute(s, h, CKA_VALUE, value) == CKR_OK && !value.empty()) {
            out.emplace_back(value.begin(), value.end());
        }
    }
    return out;
}

template <class Visit>
void eachSession(const p11::LoadedModules& modules, Visit visit) {
    for (const p11::Module& m : modules.modules()) {
        std::vector<CK_SLOT_ID> slots;
        if (p11::slotsWithToken(m.fns, slots) != CKR_OK) continue;
        for (CK_SLOT_ID slot : slots) {
            p11::Session s;
            if (p11::openSession(m.fns, slot, s) != CKR_OK) continue;
            visit(s);
        }
    }
}

// The authorities the user trusts in the NSS database: certificates whose
// NSS trust object makes them a trusted issuer for any use. Every other
// certificate there may still serve as an intermediate.
void nssDatabase(std::vector<std::string>& anchors, std::vector<std::string>& others) {
    Result<p11::LoadedModules> db = p11::openNssDb(p11::userNssDbDir());
    if (!db) return;
    eachSession(*db, [&](const p11::Session& s) {
        std::set<std::string> trustedSha1;
        CK_OBJECT_CLASS trustClass = CKO_NSS_TRUST;
        CK_ATTRIBUTE trustTemplate[] = {{CKA_CLASS, &trustClass, sizeof trustClass}};
        std::vector<CK_OBJECT_HANDLE> trusts;
        if (p11::findObjects(s, trustTemplate, 1, trusts) == CKR_OK) {
            for (CK_OBJECT_HANDLE t : trusts) {
                bool delegator = false;
                for (CK_ATTRIBUTE_TYPE use : {CKA_TRUST_SERVER_AUTH, CKA_TRUST_EMAIL_PROTECTION, CKA_TRUST_CODE_SIGNING,
                                              CKA_TRUST_CLIENT_AUTH}) {
                    p11::Bytes v;
                    CK_ULONG level = 0;
                    if (p11::getAttribute(s, t, use, v) == CKR_OK && v.size() == sizeof level) {
                        std::memcpy(&level, v.data(), sizeof level);
                        delegator = delegator || level == CKT_NSS_TRUSTED_DELEGATOR;
                    }
                }
                p11::Bytes sha1;
                if (delegator && p11::getAttribute(s, t, CKA_CERT_SHA1_HASH, sha1) == CKR_OK) {
                    trustedSha1.emplace(sha1.begin(), sha1.end());
                }
            }
        }
        CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
        CK_ATTRIBUTE certTemplate[] = {{CKA_CLASS, &certClass, sizeof certClass}};
        for (std::string& der : certificateValues(s, certTemplate, 1)) {
            const crypto::Sha1Digest d = crypto::sha1(der);
            const std::string key(reinterpret_cast<const char*>(d.data()), d.size());
            (trustedSha1.count(key) != 0 ? anchors : others).push_back(std::move(der));
        }
    });
}

// The anchors of p11-kit's trust module (on Debian, the system bundle and
// any anchors added with p11-kit's own tools). Only that module is loaded:
// loading every registered one starts smart-card drivers, which takes far
// longer than checking a signature.
// False when the module cannot be used.
bool p11kitTrust(std::vector<std::string>& anchors) {
    Result<const p11::P11Kit*> lib = p11::p11kit();
    if (!lib) return false;
    const p11::P11Kit& kit = **lib;
    CK_FUNCTION_LIST* module = kit.moduleLoad(kTrustModule, 0);
    if (module == nullptr) return false;
    if (kit.moduleInitialize(module) != CKR_OK) {
        kit.moduleRelease(module);
        return false;
    }
    const p11::LoadedModules modules({p11::Module{module, kTrustModule}}, [module, &kit] {
        kit.moduleFinalize(module);
        kit.moduleRelease(module);
    });
    eachSession(modules, [&](const p11::Session& s) {
        CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &certClass, sizeof certClass}, {CKA_TRUSTED, &yes, sizeof yes}};
        for (std::string& der : certificateValues(s, templ, 2)) anchors.push_back(std::move(der));
    });
    return true;
}

// Whether the certificate's extended key usage, when it has one, lists one
// of the usages (as Windows' chain engine judges a requested usage).
bool allowsUsage(X509* x, const std::vector<std::string_view>& usages) {
    int critical = 0;
    auto* ekus = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, &critical, nullptr));
    if (ekus == nullptr) {
        ERR_clear_error();
        // Absent allows every usage; present but unreadable allows none.
        return critical == -1;
    }
    bool allowed = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(ekus) && !allowed; ++i) {
        char text[128];
        const int n = OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(ekus, i), 1);
        if (n <= 0 || n >= static_cast<int>(sizeof text)) continue;
        for (std::string_view u : usages) allowed = allowed || u == text;
    }
    EXTENDED_KEY_USAGE_free(ekus);
    return allowed;
}

struct SystemTrust {
    std::vector<std::string> anchors;
    std::vector<std::string> others;
};

// Read once per process: the host answers one request and ends.
const SystemTrust& systemTrust() {
    static SystemTrust trust;
    static std::once_flag once;
    std::call_once(once, [] {
        // p11-kit's trust module serves the system bundle too; the file is
        // read here only when the module cannot be used.
        if (!p11kitTrust(trust.anchors)) trust.anchors = issuers::readPemBundle(issuers::kSystemBundle);
        nssDatabase(trust.anchors, trust.others);
    });
    return trust;
}

struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

}  // namespace

ChainResult platformCheckChain(std::string_view leaf, const std::vector<std::string_view>& intermediates,
                               const std::vector<std::string_view>& extraAnchors, std::int64_t atTime,
                               const std::vector<std::string_view>& usages) {
    ChainResult result;
    X509Ptr leafCert = fromDER(leaf);
    if (!leafCert) {
        result.detail = "certificado ilegível";
        return result;
    }
    const SystemTrust& system = systemTrust();
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    auto addAnchor = [&](std::string_view der) {
        if (X509Ptr x = fromDER(der)) X509_STORE_add_cert(store.get(), x.get());
    };
    for (const std::string& der : system.anchors) addAnchor(der);
    for (std::string_view der : extraAnchors) addAnchor(der);
    ERR_clear_error();  // duplicates are refused quietly

    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    auto addCandidate = [&](std::string_view der) {
        if (X509Ptr x = fromDER(der)) {
            if (sk_X509_push(untrusted.get(), x.get()) > 0) x.release();
        }
    };
    for (std::string_view der : intermediates) addCandidate(der);
    for (const std::string& der : system.others) addCandidate(der);

    std::unique_ptr<X509_STORE_CTX, ContextFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leafCert.get(), untrusted.get()) != 1) {
        result.detail = "falha ao preparar a verificação da cadeia";
        return result;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // Validity is judged by the caller at the signing time (atTime): the
    // library's own check of the periods is off.
    (void)atTime;
    // An authority the user trusts need not be a root.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_PARTIAL_CHAIN);
    const int ok = X509_verify_cert(ctx.get());
    const int err = X509_STORE_CTX_get_error(ctx.get());
    if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get())) {
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* x = sk_X509_value(chain, i);
            result.chain.push_back(toDER(x));
            if (!usages.empty() && !allowsUsage(x, usages)) result.validForUsage = false;
        }
    }
    if (result.chain.empty()) result.chain.emplace_back(leaf);
    ERR_clear_error();
    if (ok == 1) {
        result.status = ChainStatus::Trusted;
        return result;
    }
    result.detail = X509_verify_cert_error_string(err);
    switch (err) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            result.status = ChainStatus::Incomplete;
            break;
        default:
            result.status = ChainStatus::Untrusted;
            break;
    }
    return result;
}

}  // namespace tavrin
