/*
 * Lists the X.509 certificates of one module by walking its slots, opening a session on each and
 * never logging in. For each slot the CKA_IDs of the visible keys are collected first, then every
 * certificate is matched against them to decide whether it has a key. Failures stay local: an
 * unreadable slot adds nothing and the walk goes on.
 */
#include "platform/linux/pkcs11_token.h"

#include <algorithm>

namespace tavrin::p11 {

namespace {

// The CKA_IDs of the key objects of one class that are visible now.
void collectKeyIds(const Session& s, CK_OBJECT_CLASS cls, std::vector<Bytes>& ids) {
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}};
    std::vector<CK_OBJECT_HANDLE> keys;
    // A failed search counts as no visible keys, which leaves the decision to the login flag.
    if (findObjects(s, templ, 1, keys) != CKR_OK) return;
    for (CK_OBJECT_HANDLE k : keys) {
        Bytes id;
        if (getAttribute(s, k, CKA_ID, id) == CKR_OK && !id.empty()) ids.push_back(std::move(id));
    }
}

void listSlot(CK_FUNCTION_LIST* fns, std::size_t moduleIndex, CK_SLOT_ID slot, std::vector<TokenCert>& out) {
    CK_TOKEN_INFO info{};
    if (fns->C_GetTokenInfo(slot, &info) != CKR_OK) return;
    Session s;
    if (openSession(fns, slot, s) != CKR_OK) return;

    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_CERTIFICATE_TYPE, &type, sizeof type}};
    std::vector<CK_OBJECT_HANDLE> certs;
    if (findObjects(s, templ, 2, certs) != CKR_OK || certs.empty()) return;

    std::vector<Bytes> keyIds;
    collectKeyIds(s, CKO_PRIVATE_KEY, keyIds);
    // Public keys are often visible before login while their private halves are hidden, so their
    // IDs count as well.
    collectKeyIds(s, CKO_PUBLIC_KEY, keyIds);
    const bool loginRequired = (info.flags & CKF_LOGIN_REQUIRED) != 0;

    for (CK_OBJECT_HANDLE h : certs) {
        TokenCert c;
        c.module = moduleIndex;
        c.slot = slot;
        Bytes value;
        // A certificate whose value cannot be read is still listed, with an empty der.
        if (getAttribute(s, h, CKA_VALUE, value) == CKR_OK) c.der.assign(value.begin(), value.end());
        if (getAttribute(s, h, CKA_ID, c.id) != CKR_OK) c.id.clear();
        c.hasKey = decideHasKey(c.id, keyIds, loginRequired);
        out.push_back(std::move(c));
    }
}

}  // namespace

// With visible IDs {02}, a certificate with ID 01 has a key only if the token requires a login; ID
// 02 matches either way, and an empty ID never does.
bool decideHasKey(const Bytes& id, const std::vector<Bytes>& visibleKeyIds, bool loginRequired) {
    if (id.empty()) return false;
    if (std::find(visibleKeyIds.begin(), visibleKeyIds.end(), id) != visibleKeyIds.end()) return true;
    return loginRequired;
}

std::vector<TokenCert> listTokenCerts(CK_FUNCTION_LIST* fns, std::size_t moduleIndex) {
    std::vector<TokenCert> out;
    std::vector<CK_SLOT_ID> slots;
    if (slotsWithToken(fns, slots) != CKR_OK) return out;
    for (CK_SLOT_ID slot : slots) listSlot(fns, moduleIndex, slot, out);
    return out;
}

}  // namespace tavrin::p11
