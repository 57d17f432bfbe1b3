// A scripted PKCS#11 module, for what SoftHSM cannot show: PIN pads, a
// card pulled out or blocked, odd signature lengths, sessions already logged
// in, and the order of logout and close. Its functions answer from the
// script g_script points at, and record the calls that matter.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/pkcs11.h"

namespace tavrin::p11test {

struct ModuleScript {
    CK_RV tokenInfoRv = CKR_OK;  // C_GetTokenInfo
    CK_FLAGS tokenFlags = CKF_LOGIN_REQUIRED;
    CK_STATE sessionState = CKS_RO_PUBLIC_SESSION;
    CK_RV openRv = CKR_OK;
    CK_RV loginRv = CKR_OK;
    bool keyPresent = true;
    bool alwaysAuth = false;
    CK_RV signInitRv = CKR_OK;
    CK_RV sizeRv = CKR_OK;        // C_Sign without a buffer
    CK_ULONG sizeAnswer = 64;
    CK_RV signRv = CKR_OK;        // C_Sign with the buffer
    CK_ULONG signedLen = 64;
    std::vector<std::string> calls;
};

// The script the module answers from; set it before any call.
extern ModuleScript* g_script;

// The module's function list (functions the signer does not call are null).
CK_FUNCTION_LIST scriptedModule();

}  // namespace tavrin::p11test
