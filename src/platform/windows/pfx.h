// Signing with a PFX/P12 file imported into a Windows in-memory store, its
// keys held by CNG and never written to disk.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "certs/stores.h"
#include "platform/windows/calls.h"

namespace tavrin::win {

// Imports the PFX with its password; the first certificate whose key Windows
// hands over silently signs, with the PFX's own certificates available to
// its chain. The release action frees the key (when Windows said so), then
// the context, then the store. The UTF-16 copy of the password is zeroed on
// every way out.
Result<SignerHandle> platformPFXSigner(Calls& calls, std::string_view pfx, const std::string& password);

}  // namespace tavrin::win
