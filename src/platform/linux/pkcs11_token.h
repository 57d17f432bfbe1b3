// The certificates on PKCS#11 tokens, read without logging in: listing a
// store must never ask for a PIN.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/linux/pkcs11.h"

namespace tavrin::p11 {

struct TokenCert {
    std::size_t module = 0;  // index into the store's loaded modules
    CK_SLOT_ID slot = 0;
    std::string der;         // CKA_VALUE; empty when the token gave none
    Bytes id;                // CKA_ID, which ties the certificate to its key
    bool hasKey = false;
};

// Whether a certificate has a private key, decided without logging in:
// private keys of a token that needs a login stay hidden until then, so a
// visible private or public key with the same CKA_ID counts, and so does a
// non-empty CKA_ID on a token that requires a login.
bool decideHasKey(const Bytes& id, const std::vector<Bytes>& visibleKeyIds, bool loginRequired);

// Every X.509 certificate on every token of one module, in slot order and,
// within a token, in the order the token finds them. A token that cannot be
// read is passed over.
std::vector<TokenCert> listTokenCerts(CK_FUNCTION_LIST* fns, std::size_t moduleIndex);

}  // namespace tavrin::p11
