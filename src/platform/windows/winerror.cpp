/*
 * Turns Windows error codes into texts and into the state of the device that holds a key.
 * describeWinError first asks keyDeviceAfter whether the card is blocked or gone, then tries its
 * own table, and last falls back to the system's message. Codes arrive in 64 bits and are cut to
 * the low 32 before they are compared or printed.
 */
#include "platform/windows/winerror.h"

#include "common/text.h"
#include "certs/keyerrors.h"
#include "platform/windows/utf16.h"

namespace tavrin::win {

std::string systemMessage(Calls& calls, std::uint32_t code) {
    std::u16string text = calls.FormatMessageW(code, kLangEnglishUS);
    if (text.empty()) text = calls.FormatMessageW(code, kLangNeutral);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
    return fromUtf16(text);
}

std::string errorText(Calls& calls, std::uint32_t code) {
    std::string text = systemMessage(calls, code);
    if (text.empty()) return strprintf("erro 0x%08X", code);
    return text;
}

KeyDevice keyDeviceAfter(std::uint64_t code) {
    // The cast lets a sign-extended code match: 0xFFFFFFFF8010006C and 0x8010006C both reach the
    // Blocked case.
    switch (static_cast<std::uint32_t>(code)) {
    case 0x8010006C:  // SCARD_W_CHV_BLOCKED
        return KeyDevice::Blocked;
    case 0x8010000C:  // SCARD_E_NO_SMARTCARD
    case 0x80100069:  // SCARD_W_REMOVED_CARD
    case 0x80100017:  // SCARD_E_READER_UNAVAILABLE
    case 0x8010002E:  // SCARD_E_NO_READERS_AVAILABLE
    case 0x80090030:  // NTE_DEVICE_NOT_READY
    case 0x80090035:  // NTE_DEVICE_NOT_FOUND
        return KeyDevice::Gone;
    default:
        return KeyDevice::Unchanged;
    }
}

std::string describeWinError(Calls& calls, std::uint64_t code) {
    const auto c = static_cast<std::uint32_t>(code);
    // The codes that end a signing session read as the single signature
    // reads them.
    switch (keyDeviceAfter(c)) {
    case KeyDevice::Blocked:
        return keytext::kBlocked;
    case KeyDevice::Gone:
        return keytext::kCardMissing;
    case KeyDevice::Unchanged:
        break;
    }
    switch (c) {
    case 0x00000005:  // ERROR_ACCESS_DENIED
    case 0x80090010:  // NTE_PERM
        return keytext::kAccessDenied;
    case 0x000004C7:  // ERROR_CANCELLED
    case 0x800704C7:  // the same as an HRESULT
    case 0x8010006E:  // SCARD_W_CANCELLED_BY_USER
        return keytext::kCancelled;
    case 0x80090008:  // NTE_BAD_ALGID
        return keytext::unsupportedAlgorithm(c);
    case 0x8009000D:  // NTE_NO_KEY
        return keytext::noKey(c);
    case 0x80090016:  // NTE_BAD_KEYSET
        return keytext::keyNotFound(c);
    case 0x80090027:  // NTE_INVALID_PARAMETER
        return keytext::parameterRefused(c);
    case 0x8010006B:  // SCARD_W_WRONG_CHV
        return keytext::kWrongPIN;
    default:
        // The raw message is passed even when empty; errorText would already have put the code
        // into its fallback.
        return keytext::otherCode(systemMessage(calls, c), c);
    }
}

// The failure bit of an HRESULT is its sign bit once cut to 32 bits. 0x80004005 reads as
// -2147467259 and fails, even when it arrives as a positive 64-bit number; 0 and 1 do not fail.
bool hrFailed(std::int64_t code) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(code)) < 0; }

Error hrError(std::string_view text, std::int64_t code) {
    // The precision bounds the read, since a string_view need not end in a zero.
    return Error(strprintf("%.*s (0x%08X)", static_cast<int>(text.size()), text.data(),
                           static_cast<std::uint32_t>(code)));
}

}  // namespace tavrin::win
