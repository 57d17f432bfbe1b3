/*
 * Answers PKCS#11 calls from the ModuleScript that g_script points at. Session, login and signing
 * calls also append a line to its calls list, before their result is chosen, so failed calls show
 * up in the order too. Searches keep their progress in g_findDone.
 */
#include "host/scripted_pkcs11.h"

#include <algorithm>
#include <cstring>

namespace tavrin::p11test {

ModuleScript* g_script = nullptr;

namespace {

CK_RV fakeGetTokenInfo(CK_SLOT_ID, CK_TOKEN_INFO* info) {
    std::memset(info, 0, sizeof *info);
    // A PKCS#11 label is padded with blanks and has no terminator, so the spaces go in before the
    // six letters.
    std::memset(info->label, ' ', sizeof info->label);
    std::memcpy(info->label, "Cartao", 6);
    info->flags = g_script->tokenFlags;
    return g_script->tokenInfoRv;
}
CK_RV fakeOpenSession(CK_SLOT_ID, CK_FLAGS, void*, CK_NOTIFY, CK_SESSION_HANDLE* h) {
    g_script->calls.push_back("Open");
    *h = 7;
    return g_script->openRv;
}
CK_RV fakeCloseSession(CK_SESSION_HANDLE) {
    g_script->calls.push_back("Close");
    return CKR_OK;
}
CK_RV fakeGetSessionInfo(CK_SESSION_HANDLE, CK_SESSION_INFO* info) {
    std::memset(info, 0, sizeof *info);
    info->state = g_script->sessionState;
    return CKR_OK;
}
// A null pin is logged as "null": user type 1 gives "Login(1,null)", or "Login(1,1234)" with a
// PIN.
CK_RV fakeLogin(CK_SESSION_HANDLE, CK_USER_TYPE who, CK_UTF8CHAR* pin, CK_ULONG len) {
    g_script->calls.push_back("Login(" + std::to_string(who) + "," +
                              (pin == nullptr ? std::string("null") : std::string(reinterpret_cast<char*>(pin), len)) +
                              ")");
    return g_script->loginRv;
}
CK_RV fakeLogout(CK_SESSION_HANDLE) {
    g_script->calls.push_back("Logout");
    return CKR_OK;
}
bool g_findDone = false;
CK_RV fakeFindInit(CK_SESSION_HANDLE, CK_ATTRIBUTE*, CK_ULONG) {
    g_findDone = false;
    return CKR_OK;
}
CK_RV fakeFind(CK_SESSION_HANDLE, CK_OBJECT_HANDLE* out, CK_ULONG max, CK_ULONG* got) {
    *got = 0;
    // The first call after fakeFindInit yields handle 42, the next yields none, which ends the
    // caller's loop.
    if (!g_findDone && g_script->keyPresent && max > 0) {
        out[0] = 42;
        *got = 1;
    }
    g_findDone = true;
    return CKR_OK;
}
CK_RV fakeFindFinal(CK_SESSION_HANDLE) { return CKR_OK; }
CK_RV fakeGetAttribute(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE* a, CK_ULONG n) {
    for (CK_ULONG i = 0; i < n; ++i) {
        // Stops at the first other attribute, leaving later ones untouched.
        if (a[i].type != CKA_ALWAYS_AUTHENTICATE) {
            a[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            return CKR_ATTRIBUTE_TYPE_INVALID;
        }
        // A null pValue asks for the length only.
        if (a[i].pValue != nullptr) *static_cast<CK_BBOOL*>(a[i].pValue) = g_script->alwaysAuth ? CK_TRUE : CK_FALSE;
        a[i].ulValueLen = sizeof(CK_BBOOL);
    }
    return CKR_OK;
}
CK_RV fakeSignInit(CK_SESSION_HANDLE, CK_MECHANISM* m, CK_OBJECT_HANDLE) {
    g_script->calls.push_back("SignInit(" + std::to_string(m->mechanism) + ")");
    return g_script->signInitRv;
}
CK_RV fakeSign(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE* sig, CK_ULONG* len) {
    if (sig == nullptr) {
        g_script->calls.push_back("Sign(size)");
        *len = g_script->sizeAnswer;
        return g_script->sizeRv;
    }
    // Logged before *len is overwritten, so it shows the buffer size the caller offered.
    g_script->calls.push_back("Sign(" + std::to_string(*len) + ")");
    // A failure leaves sig and *len untouched. With a 64-byte buffer and signedLen 70, bytes 0x80
    // to 0xBF are written and 70 is reported.
    if (g_script->signRv != CKR_OK) return g_script->signRv;
    // Writes no more than the buffer holds, whatever length it reports.
    for (CK_ULONG i = 0; i < std::min(*len, g_script->signedLen); ++i) sig[i] = static_cast<CK_BYTE>(0x80 + i);
    *len = g_script->signedLen;
    return CKR_OK;
}

}  // namespace

// Every list returned shares the one script and search state.
CK_FUNCTION_LIST scriptedModule() {
    CK_FUNCTION_LIST f{};
    f.C_GetTokenInfo = fakeGetTokenInfo;
    f.C_OpenSession = fakeOpenSession;
    f.C_CloseSession = fakeCloseSession;
    f.C_GetSessionInfo = fakeGetSessionInfo;
    f.C_Login = fakeLogin;
    f.C_Logout = fakeLogout;
    f.C_FindObjectsInit = fakeFindInit;
    f.C_FindObjects = fakeFind;
    f.C_FindObjectsFinal = fakeFindFinal;
    f.C_GetAttributeValue = fakeGetAttribute;
    f.C_SignInit = fakeSignInit;
    f.C_Sign = fakeSign;
    return f;
}

}  // namespace tavrin::p11test
