// The window that owns the dialogs Windows shows for a key (PIN prompts of
// smart cards and tokens), so that they open in front of the browser rather
// than behind it. Chrome and Edge start a native host with
// "--parent-window=<the browser window's handle, in decimal>"; without it,
// or when that window is gone, the dialogs belong to the foreground window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/calls.h"

namespace tavrin::win {

// The handle given by a "--parent-window=<decimal>" argument, wherever it
// stands; none when there is none or it is not a number.
std::optional<WindowHandle> parentWindowArgument(const std::vector<std::string>& args);

// Remembers the browser's window for the key dialogs of this process (none
// forgets it). Called once at start.
void setParentWindow(std::optional<WindowHandle> window);

// The browser's window while it exists, else the foreground window; 0 when
// there is neither.
WindowHandle keyDialogOwner(Calls& calls);

// Before a key is acquired: every CryptoAPI provider the process acquires
// from now on shows its dialogs over the owner.
void ownCryptoAPIDialogs(Calls& calls, WindowHandle owner);

// Before a CNG key is first used: its dialogs show over the owner.
void ownCNGKeyDialogs(Calls& calls, KeyHandle key, WindowHandle owner);

}  // namespace tavrin::win
