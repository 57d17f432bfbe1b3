#include "platform/linux/pkcs11_sign.h"

#include <utility>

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

KeyFailure classify(CK_RV rv) {
    switch (rv) {
    case CKR_PIN_INCORRECT:
        return KeyFailure::WrongPIN;
    case CKR_PIN_LOCKED:
        return KeyFailure::PINLocked;
    case CKR_SLOT_ID_INVALID:  // the reader itself was unplugged
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
        return KeyFailure::TokenGone;
    default:
        return KeyFailure::Other;
    }
}

}  // namespace

class PinPrompt {
public:
    // The PIN, asked now unless this signature already has it; the failure
    // of a dialog that gave none.
    Status ask(const CK_TOKEN_INFO& info, const std::string& holder) {
        if (havePin_) return std::nullopt;
        pinentry::Request req;
        req.title = "Tavrin Sign";
        req.description = strprintf("Digite o PIN de \"%s\" para assinar com o certificado de %s.",
                                    tokenLabel(info).c_str(), holder.c_str());
        req.prompt = "PIN:";
        if (info.flags & CKF_USER_PIN_FINAL_TRY) {
            req.error = "Última tentativa antes de o PIN ser bloqueado.";
        } else if (info.flags & CKF_USER_PIN_COUNT_LOW) {
            req.error = "Houve tentativas erradas de PIN neste token.";
        }
        pinentry::Reply reply = pinentry::askPin(req);
        if (reply.outcome == pinentry::Outcome::Cancelled) return keyNotReleased(keytext::kCancelled);
        if (reply.outcome != pinentry::Outcome::Entered) return keyNotReleased(reply.failure);
        pin_ = std::move(reply.pin);
        havePin_ = true;
        return std::nullopt;
    }

    CK_UTF8CHAR* data() { return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin_.data())); }
    CK_ULONG size() const { return pin_.size(); }

private:
    pinentry::Secret pin_;
    bool havePin_ = false;
};

std::string sha256DigestInfo(const crypto::Sha256Digest& digest) {
    std::string out(reinterpret_cast<const char*>(kSha256DigestInfoPrefix), sizeof kSha256DigestInfoPrefix);
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return out;
}

KeySession::KeySession(KeyRef key, std::string holder) : key_(std::move(key)), holder_(std::move(holder)) {}

KeySession::~KeySession() { close(); }

void KeySession::close() {
    if (loggedIn_) session_.fns()->C_Logout(session_.handle());
    loggedIn_ = false;
    userFunctions_ = false;
    priv_.reset();
    if (opened_) session_ = Session();
    opened_ = false;
}

// The failure of a PKCS#11 call with its user text: a key that was not
// released (session, login, search) or a signature the token refused. A
// session that ended under a kept key means the token went away.
Error KeySession::failed(CK_RV rv, bool keyRelease) {
    lastFailure_ = classify(rv);
    if (lastFailure_ == KeyFailure::TokenGone) close();
    if (keyRelease) return keyNotReleased(describeKeyError(rv));
    return Error(strprintf("A assinatura foi recusada pelo token: %s", describeKeyError(rv).c_str()));
}

Status KeySession::open() {
    CK_RV rv = key_.fns->C_GetTokenInfo(key_.slot, &info_);
    if (rv != CKR_OK) return failed(rv, true);
    rv = openSession(key_.fns, key_.slot, session_);
    if (rv != CKR_OK) return failed(rv, true);
    opened_ = true;
    return std::nullopt;
}

Status KeySession::login(CK_USER_TYPE who, PinPrompt& prompt) {
    // A PIN the token already blocked would only be refused: no dialog.
    if (info_.flags & CKF_USER_PIN_LOCKED) return failed(CKR_PIN_LOCKED, true);
    CK_RV rv = CKR_OK;
    if (info_.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
        rv = session_.fns()->C_Login(session_.handle(), who, nullptr, 0);
    } else {
        if (Status st = prompt.ask(info_, holder_)) return st;
        rv = session_.fns()->C_Login(session_.handle(), who, prompt.data(), prompt.size());
    }
    if (who == CKU_USER && rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;  // by another session
    else if (who == CKU_USER && rv == CKR_OK) loggedIn_ = true;
    if (rv != CKR_OK) {
        // The token's counters changed: the next dialog shows them.
        key_.fns->C_GetTokenInfo(key_.slot, &info_);
        return failed(rv, true);
    }
    return std::nullopt;
}

Result<std::string> KeySession::sign(crypto::KeyKind kind, const crypto::Sha256Digest& digest) {
    lastFailure_ = KeyFailure::Other;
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
    if (key_.id.empty()) return keyNotReleased(describeKeyError(CKR_KEY_HANDLE_INVALID));

    if (!opened_) {
        if (Status st = open()) return *st;
    }
    CK_FUNCTION_LIST* f = session_.fns();
    const CK_SESSION_HANDLE h = session_.handle();
    PinPrompt prompt;

    if ((info_.flags & CKF_LOGIN_REQUIRED) && !userFunctions_) {
        CK_SESSION_INFO si{};
        const bool alreadyUser = f->C_GetSessionInfo(h, &si) == CKR_OK &&
                                 (si.state == CKS_RO_USER_FUNCTIONS || si.state == CKS_RW_USER_FUNCTIONS);
        // Otherwise another session of this process is logged in already.
        if (!alreadyUser) {
            if (Status st = login(CKU_USER, prompt)) return *st;
        }
        userFunctions_ = true;
    }

    if (!priv_) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        Bytes id = key_.id;
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id.data(), id.size()}};
        std::vector<CK_OBJECT_HANDLE> found;
        const CK_RV rv = findObjects(session_, templ, 2, found);
        if (rv != CKR_OK) return failed(rv, true);
        if (found.empty()) return keyNotReleased(describeKeyError(CKR_KEY_HANDLE_INVALID));
        priv_ = found.front();
        alwaysAuthenticate_ = getBool(session_, *priv_, CKA_ALWAYS_AUTHENTICATE);
    }

    CK_RV rv = f->C_SignInit(h, &mech, *priv_);
    if (rv != CKR_OK) return failed(rv, false);
    // A signature that fails half-way may leave its operation active in the
    // session: the next one starts from a new session.
    struct EndOnFailure {
        KeySession& self;
        bool done = false;
        ~EndOnFailure() {
            if (!done) self.close();
        }
    } endOnFailure{*this};
    // Keys marked CKA_ALWAYS_AUTHENTICATE demand a second login after
    // C_SignInit, for every signature.
    if (alwaysAuthenticate_) {
        if (Status st = login(CKU_CONTEXT_SPECIFIC, prompt)) return *st;
    }

    auto* in = reinterpret_cast<CK_BYTE*>(data.data());
    CK_ULONG len = 0;
    rv = f->C_Sign(h, in, data.size(), nullptr, &len);
    if (rv != CKR_OK) return failed(rv, false);
    if (len == 0) return Error("O token devolveu uma assinatura de tamanho inesperado.");
    std::string sig(len, '\0');
    CK_ULONG got = len;
    rv = f->C_Sign(h, in, data.size(), reinterpret_cast<CK_BYTE*>(sig.data()), &got);
    if (rv == CKR_BUFFER_TOO_SMALL) return Error("Não foi possível obter a assinatura do token.");
    if (rv != CKR_OK) return failed(rv, false);
    if (got == 0 || got > len) return Error("O token devolveu uma assinatura de tamanho inesperado.");
    sig.resize(got);

    endOnFailure.done = true;
    if (kind == crypto::KeyKind::ECDSA) {
        Result<std::string> der = cms::ECDSARawToDER(sig);
        if (der) lastFailure_ = KeyFailure::None;
        return der;
    }
    lastFailure_ = KeyFailure::None;
    return sig;
}

KeyState keyStateOf(const KeySession& key) {
    KeyState state;
    state.pinEachTime = key.pinEachTime();
    state.wrongPIN = key.lastFailure() == KeyFailure::WrongPIN;
    state.blocked = key.lastFailure() == KeyFailure::PINLocked;
    state.gone = key.lastFailure() == KeyFailure::TokenGone;
    return state;
}

Result<std::string> signDigest(const KeyRef& key, crypto::KeyKind kind, const std::string& holder,
                               const crypto::Sha256Digest& digest) {
    KeySession session(key, holder);
    return session.sign(kind, digest);
}

}  // namespace tavrin::p11
