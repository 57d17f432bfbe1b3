/*
 * Converts text between UTF-8 and UTF-16 and builds the one-line text of a failed system call.
 * Both conversions call the Windows function twice, first for the size and then to fill a string
 * of that size. failureText fetches the system's message as UTF-16 and passes it through narrow.
 */
#include "platform/windows/system/wide.h"

#include <windows.h>

#include "common/text.h"

namespace tavrin::winsys {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The length is passed explicitly, so no terminator is needed in the input or counted in n.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    }
    return out;
}

std::string failureText(const char* op, const std::string& path, std::uint32_t code) {
    wchar_t buf[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, 512, nullptr);
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ' || buf[n - 1] == L'.')) n--;
    // Without a message, or when trimming leaves nothing, the decimal code stands in: 5 gives
    // "erro 5".
    const std::string text = n > 0 ? narrow(std::wstring_view(buf, n)) : strprintf("erro %u", code);
    return strprintf("%s %s: %s", op, path.c_str(), text.c_str());
}

}  // namespace tavrin::winsys
