#include "platform/linux/pkcs11_sign.h"

#include "cms/cms.h"
#include "common/text.h"
#include "certs/keyerrors.h"
#include "platform/linux/pinentry.h"
#include "platform/linux/pkcs11_errors.h"

namespace tavrin::p11 {

namespace {

// DER prefix of a DigestInfo with SHA-256 and a 32-byte digest.
constexpr unsigned char kSha256DigestInfoPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                     0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                     0x01, 0x05, 0x00, 0x04, 0x20};

Error keyNotReleased(const std::string& why) {
    return Error(strprintf("O token não liberou a chave privada deste certificado: %s", why.c_str()));
}

Error refused(CK_RV rv) {
    return Error(strprintf("A assinatura foi recusada pelo token: %s", describeKeyError(rv).c_str()));
}

// The login state of one signature: the PIN asked at most once, and a
// logout on the way out when this signature logged the user in.
class Login {
public:
    Login(const Session& s, const CK_TOKEN_INFO& info, const std::string& holder)
        : s_(s), info_(info), holder_(holder) {}
    ~Login() {
        if (loggedIn_) s_.fns()->C_Logout(s_.handle());
    }
    Login(const Login&) = delete;
    Login& operator=(const Login&) = delete;

    Status user() {
        CK_SESSION_INFO si{};
        if (s_.fns()->C_GetSessionInfo(s_.handle(), &si) == CKR_OK &&
            (si.state == CKS_RO_USER_FUNCTIONS || si.state == CKS_RW_USER_FUNCTIONS)) {
            return std::nullopt;  // another session of this process is logged in
        }
        CK_RV rv = CKR_OK;
        if (Status st = login(CKU_USER, rv)) return st;
        if (rv == CKR_USER_ALREADY_LOGGED_IN) return std::nullopt;
        if (rv != CKR_OK) return keyNotReleased(describeKeyError(rv));
        loggedIn_ = true;
        return std::nullopt;
    }

    // The second login that keys marked CKA_ALWAYS_AUTHENTICATE demand
    // after C_SignInit.
    Status contextSpecific() {
        CK_RV rv = CKR_OK;
        if (Status st = login(CKU_CONTEXT_SPECIFIC, rv)) return st;
        if (rv != CKR_OK) return keyNotReleased(describeKeyError(rv));
        return std::nullopt;
    }

private:
    Status login(CK_USER_TYPE who, CK_RV& rv) {
        if (info_.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
            rv = s_.fns()->C_Login(s_.handle(), who, nullptr, 0);
            return std::nullopt;
        }
        if (!havePin_) {
            pinentry::Request req;
            req.title = "Tavrin Sign";
            req.description = strprintf("Digite o PIN de \"%s\" para assinar com o certificado de %s.",
                                        tokenLabel(info_).c_str(), holder_.c_str());
            req.prompt = "PIN:";
            if (info_.flags & CKF_USER_PIN_FINAL_TRY) {
                req.error = "Última tentativa antes de o PIN ser bloqueado.";
            } else if (info_.flags & CKF_USER_PIN_COUNT_LOW) {
                req.error = "Houve tentativas erradas de PIN neste token.";
            }
            pinentry::Reply reply = pinentry::askPin(req);
            if (reply.outcome == pinentry::Outcome::Cancelled) return keyNotReleased(keytext::kCancelled);
            if (reply.outcome != pinentry::Outcome::Entered) return keyNotReleased(reply.failure);
            pin_ = std::move(reply.pin);
            havePin_ = true;
        }
        rv = s_.fns()->C_Login(s_.handle(), who,
                               reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin_.data())), pin_.size());
        return std::nullopt;
    }

    const Session& s_;
    const CK_TOKEN_INFO& info_;
    const std::string& holder_;
    pinentry::Secret pin_;
    bool havePin_ = false;
    bool loggedIn_ = false;
};

}  // namespace

std::string sha256DigestInfo(const crypto::Sha256Digest& digest) {
    std::string out(reinterpret_cast<const char*>(kSha256DigestInfoPrefix), sizeof kSha256DigestInfoPrefix);
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return out;
}

Result<std::string> signDigest(const KeyRef& key, crypto::KeyKind kind, const std::string& holder,
                               const crypto::Sha256Digest& digest) {
    CK_MECHANISM mech{};
    std::string data;
    if (kind == crypto::KeyKind::RSA) {
        mech.mechanism = CKM_RSA_PKCS;
        data = sha256DigestInfo(digest);
    } else if (kind == crypto::KeyKind::ECDSA) {
        mech.mechanism = CKM_ECDSA;
        data.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    } else {
        return Error("tipo de chave não suportado (apenas RSA e ECDSA)");
    }

    // Without a CKA_ID nothing ties the certificate to a key: no PIN is
    // asked for a key that cannot be found.
    if (key.id.empty()) return keyNotReleased(describeKeyError(CKR_KEY_HANDLE_INVALID));

    CK_FUNCTION_LIST* f = key.fns;
    CK_TOKEN_INFO info{};
    CK_RV rv = f->C_GetTokenInfo(key.slot, &info);
    if (rv != CKR_OK) return keyNotReleased(describeKeyError(rv));
    Session s;
    rv = openSession(f, key.slot, s);
    if (rv != CKR_OK) return keyNotReleased(describeKeyError(rv));

    // Declared after the session so that the logout runs before it closes.
    Login login(s, info, holder);
    if (info.flags & CKF_LOGIN_REQUIRED) {
        if (Status st = login.user()) return *st;
    }

    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    Bytes id = key.id;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id.data(), id.size()}};
    std::vector<CK_OBJECT_HANDLE> found;
    rv = findObjects(s, templ, 2, found);
    if (rv != CKR_OK) return keyNotReleased(describeKeyError(rv));
    if (found.empty()) return keyNotReleased(describeKeyError(CKR_KEY_HANDLE_INVALID));
    const CK_OBJECT_HANDLE priv = found.front();
    const bool alwaysAuthenticate = getBool(s, priv, CKA_ALWAYS_AUTHENTICATE);

    rv = f->C_SignInit(s.handle(), &mech, priv);
    if (rv != CKR_OK) return refused(rv);
    if (alwaysAuthenticate) {
        if (Status st = login.contextSpecific()) return *st;
    }

    auto* in = reinterpret_cast<CK_BYTE*>(data.data());
    CK_ULONG len = 0;
    rv = f->C_Sign(s.handle(), in, data.size(), nullptr, &len);
    if (rv != CKR_OK) return refused(rv);
    if (len == 0) return Error("O token devolveu uma assinatura de tamanho inesperado.");
    std::string sig(len, '\0');
    CK_ULONG got = len;
    rv = f->C_Sign(s.handle(), in, data.size(), reinterpret_cast<CK_BYTE*>(sig.data()), &got);
    if (rv == CKR_BUFFER_TOO_SMALL) return Error("Não foi possível obter a assinatura do token.");
    if (rv != CKR_OK) return refused(rv);
    if (got == 0 || got > len) return Error("O token devolveu uma assinatura de tamanho inesperado.");
    sig.resize(got);

    if (kind == crypto::KeyKind::ECDSA) return cms::ECDSARawToDER(sig);
    return sig;
}

}  // namespace tavrin::p11
