// Signing with a PFX/P12 file (an A1 certificate) sent by the extension.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "certs/stores.h"

namespace tavrin {

// Opens the PFX in memory with its password: the first certificate whose
// private key is in the file signs, the file's other certificates form its
// chain. Nothing is written to disk. The caller runs the release action
// exactly once, after the signer's last use.
Result<SignerHandle> platformPFXSigner(std::string_view pfx, const std::string& password);

}  // namespace tavrin
