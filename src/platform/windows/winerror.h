// Windows error codes as texts for the user: the key-error table, the
// system's own message text, and HRESULT failures of the renderer bridge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/windows/calls.h"

namespace tavrin::win {

// The system message table's text for a code, United States English
// preferred, without trailing line breaks; empty when Windows has none.
std::string systemMessage(Calls& calls, std::uint32_t code);

// The system's text for a code, or "erro 0x%08X" when it has none.
std::string errorText(Calls& calls, std::uint32_t code);

// What a key or signing failure's code says of the card or token that keeps
// the key: nothing, its PIN blocked, or the card or its reader gone.
enum class KeyDevice { Unchanged, Blocked, Gone };
KeyDevice keyDeviceAfter(std::uint64_t code);

// The user's text for a key or signing failure, matched on the code's low
// 32 bits: the table of key errors, else "<system text> (0x%08X)", else
// "erro 0x%08X".
std::string describeWinError(Calls& calls, std::uint64_t code);

// A code fails when its low 32 bits, read as a signed number, are negative.
bool hrFailed(std::int64_t code);

// "%s (0x%08X)": the text and the code's low 32 bits.
Error hrError(std::string_view text, std::int64_t code);

}  // namespace tavrin::win
