/*
 * Turns environment variables into absolute folder paths: a value is read, dropped unless it
 * starts with a slash, then trimmed for joining.
 */
#include "platform/linux/envfolders.h"

#include <cstdlib>

namespace tavrin {

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string absoluteFolder(const std::string& path) {
    if (path.empty() || path[0] != '/') return {};
    return withoutTrailingSlashes(path);
}

std::string folderEnv(const char* name) { return absoluteFolder(envValue(name)); }

std::string joinFolder(const std::string& folder, const std::string& name) {
    // The root already ends in a slash: "/" and "a" give "/a", not "//a".
    return folder == "/" ? folder + name : folder + "/" + name;
}

}  // namespace tavrin
