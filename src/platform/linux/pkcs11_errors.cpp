/*
 * Maps a PKCS#11 return value to the shared user texts by a single switch. Several values that
 * mean the token is out of reach share one text, and values without a case fall back to p11-kit's
 * wording plus the code.
 */
#include "platform/linux/pkcs11_errors.h"

#include <cstdint>

#include "certs/keyerrors.h"

namespace tavrin::p11 {

std::string describeKeyError(CK_RV rv) {
    // CK_RV is an unsigned long, 64 bits wide on 64-bit Linux; only the code passed to the texts
    // is narrowed, while the switch compares the full value.
    const auto code = static_cast<std::uint32_t>(rv);
    switch (rv) {
    case CKR_PIN_INCORRECT:
        return keytext::kWrongPIN;
    case CKR_PIN_LOCKED:
        return keytext::kBlocked;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_REMOVED:
    case CKR_SLOT_ID_INVALID:  // the reader was unplugged
    // A session that ends under a kept key: its token went away.
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
        return keytext::kCardMissing;
    case CKR_FUNCTION_CANCELED:
        return keytext::kCancelled;
    case CKR_KEY_FUNCTION_NOT_PERMITTED:
        return keytext::kAccessDenied;
    case CKR_MECHANISM_INVALID:
    case CKR_MECHANISM_PARAM_INVALID:
    case CKR_KEY_TYPE_INCONSISTENT:
        return keytext::unsupportedAlgorithm(code);
    case CKR_KEY_HANDLE_INVALID:
        return keytext::noKey(code);
    case CKR_ARGUMENTS_BAD:
    case CKR_DATA_LEN_RANGE:
        return keytext::parameterRefused(code);
    default:
        // rvText may be empty here, so the code is passed along with it.
        return keytext::otherCode(rvText(rv), code);
    }
}

}  // namespace tavrin::p11
