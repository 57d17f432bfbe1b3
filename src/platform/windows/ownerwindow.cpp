#include "platform/windows/ownerwindow.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tavrin::win {

namespace {

constexpr std::string_view kParentWindowSwitch = "--parent-window=";

std::atomic<WindowHandle> parentWindow{0};

// A decimal handle, possibly negative (handles are sign-extended 32-bit
// values); none for anything else or for 0.
std::optional<WindowHandle> parseHandle(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value == 0) return std::nullopt;
    return static_cast<WindowHandle>(negative ? ~value + 1 : value);
}

}  // namespace

std::optional<WindowHandle> parentWindowArgument(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg.compare(0, kParentWindowSwitch.size(), kParentWindowSwitch) == 0) {
            return parseHandle(std::string_view(arg).substr(kParentWindowSwitch.size()));
        }
    }
    return std::nullopt;
}

void setParentWindow(std::optional<WindowHandle> window) { parentWindow = window.value_or(0); }

WindowHandle keyDialogOwner(Calls& calls) {
    // The browser's window may have closed since the host started.
    const WindowHandle parent = parentWindow;
    if (parent != 0 && calls.IsWindow(parent)) return parent;
    return calls.GetForegroundWindow();
}

// A refusal only leaves the dialog without an owner: signing goes on.
void ownCryptoAPIDialogs(Calls& calls, WindowHandle owner) {
    if (owner == 0) return;
    std::uint32_t ignored = 0;
    calls.CryptSetProvParam(0, kPpClientHwnd, &owner, 0, ignored);
}

void ownCNGKeyDialogs(Calls& calls, KeyHandle key, WindowHandle owner) {
    if (owner == 0) return;
    calls.NCryptSetProperty(key, kNcryptWindowHandleProperty, &owner, sizeof owner, 0);
}

}  // namespace tavrin::win
