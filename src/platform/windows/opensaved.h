// Opening a saved PDF, or the folder that holds it, with the program Windows
// associates with it: ShellExecuteW on a path checked, once every link and
// junction is resolved, to lie inside the output folder.
#pragma once

#include <string>

#include "common/error.h"
#include "platform/windows/calls.h"

namespace tavrin::win {

// The path as the file system names it (GetFinalPathNameByHandleW), without
// the "\\?\" prefix; folders open only when folderToo. A failure carries the
// system's code in *code.
Result<std::string> finalPath(Calls& calls, const std::string& path, bool folderToo, std::uint32_t* code);

// platformOpenSaved for the output folder outputDir (see platform.h).
Status openSaved(Calls& calls, const std::string& outputDir, const std::string& path, bool folder);

}  // namespace tavrin::win
