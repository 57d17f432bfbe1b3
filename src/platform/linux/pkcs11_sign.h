// Signing with a private key kept on a PKCS#11 token: logs in with the PIN
// from pinentry (or the token's own PIN pad), finds the key by the
// certificate's CKA_ID and signs a SHA-256 digest with C_Sign.
#pragma once

#include <string>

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

// Signs the digest with the key. RSA: CKM_RSA_PKCS over the DigestInfo.
// ECDSA: CKM_ECDSA over the digest, the raw r||s turned into DER. `holder`
// names the certificate's owner in the PIN dialog. Logs out (when this call
// logged in) and closes its session on every way out.
Result<std::string> signDigest(const KeyRef& key, crypto::KeyKind kind, const std::string& holder,
                               const crypto::Sha256Digest& digest);

}  // namespace tavrin::p11
