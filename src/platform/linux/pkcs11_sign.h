// Signing with a private key kept on a PKCS#11 token: logs in with the PIN
// from pinentry (or the token's own PIN pad), finds the key by the
// certificate's CKA_ID and signs a SHA-256 digest with C_Sign.
#pragma once

#include <optional>
#include <string>

#include "certs/stores.h"
#include "common/error.h"
#include "platform/crypto.h"
#include "platform/linux/pkcs11.h"

namespace tavrin::p11 {

// The key of a certificate: its token and the CKA_ID it shares with it.
struct KeyRef {
    CK_FUNCTION_LIST* fns = nullptr;
    CK_SLOT_ID slot = 0;
    Bytes id;
};

// The data C_Sign gets for an RSA key: the DER DigestInfo of a SHA-256
// digest (CKM_RSA_PKCS adds only the padding).
std::string sha256DigestInfo(const crypto::Sha256Digest& digest);

// How the last signature of a KeySession failed, as far as its caller
// decides anything on it.
enum class KeyFailure { None, WrongPIN, PINLocked, TokenGone, Other };

// The PIN of one signature, asked at most once and wiped with it.
class PinPrompt;

// A key made ready for any number of signatures: one PKCS#11 session,
// logged in at the first signature that needs it and kept logged in until
// the object is destroyed (logout when it logged in, then close). The PIN
// itself is never kept: it is asked again only when the token demands a
// login for every signature (CKA_ALWAYS_AUTHENTICATE) or after a failed
// login.
class KeySession {
public:
    // `holder` names the certificate's owner in the PIN dialog.
    KeySession(KeyRef key, std::string holder);
    ~KeySession();
    KeySession(const KeySession&) = delete;
    KeySession& operator=(const KeySession&) = delete;

    // RSA: CKM_RSA_PKCS over the DigestInfo. ECDSA: CKM_ECDSA over the
    // digest, the raw r||s turned into DER.
    Result<std::string> sign(crypto::KeyKind kind, const crypto::Sha256Digest& digest);

    // Whether the key asks for its PIN at every signature; known once it
    // has been found (after the first login).
    bool pinEachTime() const { return alwaysAuthenticate_; }
    KeyFailure lastFailure() const { return lastFailure_; }

private:
    Status open();
    Status login(CK_USER_TYPE who, PinPrompt& prompt);
    Error failed(CK_RV rv, bool keyRelease);
    void close();

    KeyRef key_;
    std::string holder_;
    CK_TOKEN_INFO info_{};
    Session session_;
    bool opened_ = false;
    bool loggedIn_ = false;     // this object logged the user in
    bool userFunctions_ = false;  // the session may use private objects
    std::optional<CK_OBJECT_HANDLE> priv_;
    bool alwaysAuthenticate_ = false;
    KeyFailure lastFailure_ = KeyFailure::None;
};

// The key's state as a signing session reads it after each signature: a
// wrong PIN, a blocked PIN or a token gone.
KeyState keyStateOf(const KeySession& key);

// One signature with a KeySession of its own: logs out (when it logged in)
// and closes its session on every way out.
Result<std::string> signDigest(const KeyRef& key, crypto::KeyKind kind, const std::string& holder,
                               const crypto::Sha256Digest& digest);

}  // namespace tavrin::p11
