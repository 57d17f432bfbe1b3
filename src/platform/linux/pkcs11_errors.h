// The user texts of PKCS#11 key failures: the same words as the key errors
// of every platform, with the PKCS#11 return value where a code is shown.
#pragma once

#include <string>

#include "platform/linux/pkcs11.h"

namespace tavrin::p11 {

// The text for the user of a PKCS#11 return value met while logging in to a
// token or signing with its key.
std::string describeKeyError(CK_RV rv);

}  // namespace tavrin::p11
