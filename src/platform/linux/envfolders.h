// Folders named by environment variables ($HOME, $XDG_CONFIG_HOME, ...),
// taken only when absolute: a relative one would depend on the folder the
// browser started us in.
#pragma once

#include <string>

namespace tavrin {

// The variable's value; empty when unset.
std::string envValue(const char* name);

// A folder path without its trailing slashes, so that joining adds exactly
// one; the root "/" stays as it is.
std::string withoutTrailingSlashes(std::string path);

// An absolute folder path tidied as above; empty for a relative or empty one.
std::string absoluteFolder(const std::string& path);

// The folder a variable names, as absoluteFolder gives it.
std::string folderEnv(const char* name);

// folder + "/" + name, for a folder without trailing slashes.
std::string joinFolder(const std::string& folder, const std::string& name);

}  // namespace tavrin
