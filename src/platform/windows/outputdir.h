// The folder where signed files are saved: "TavrinSign" in the user's
// Downloads known folder, or in "Downloads" of the home folder when Windows
// does not give the known folder.
#pragma once

#include <string>

#include "common/error.h"
#include "platform/windows/calls.h"

namespace tavrin::win {

// Joins a folder and a name with one backslash.
std::string joinPath(const std::string& folder, const std::string& name);

// The output folder's path; not created here. Fails only when neither the
// known folder nor the home folder is known.
Result<std::string> platformOutputDir(Calls& calls);

}  // namespace tavrin::win
