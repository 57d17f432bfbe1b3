// p11-kit, loaded the first time a request needs the PKCS#11 modules rather
// than when the host starts: most requests never touch a token, and every
// library mapped at start delays the answer to each of them.
#pragma once

#include <p11-kit-1/p11-kit/pkcs11.h>

#include "common/error.h"

namespace tavrin::p11 {

// The p11-kit functions the host calls.
struct P11Kit {
    CK_FUNCTION_LIST** (*modulesLoadAndInitialize)(int flags);
    void (*modulesFinalizeAndRelease)(CK_FUNCTION_LIST** modules);
    char* (*moduleGetName)(CK_FUNCTION_LIST* module);
    char* (*configOption)(CK_FUNCTION_LIST* module, const char* option);
    const char* (*message)();
    const char* (*strerror)(CK_RV rv);
    // One module on its own, by file name (in p11-kit's module folder) or
    // full path, without loading every registered one.
    CK_FUNCTION_LIST* (*moduleLoad)(const char* path, int flags);
    CK_RV (*moduleInitialize)(CK_FUNCTION_LIST* module);
    CK_RV (*moduleFinalize)(CK_FUNCTION_LIST* module);
    void (*moduleRelease)(CK_FUNCTION_LIST* module);
};

// The library, loaded once; the failure names what could not be loaded.
Result<const P11Kit*> p11kit();

}  // namespace tavrin::p11
