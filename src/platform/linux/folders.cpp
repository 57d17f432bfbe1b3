// Folders and user of the Linux backend: the data folder follows the XDG
// cache folder, the output folder the XDG Downloads folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace tavrin {

namespace {

constexpr const char* kProductFolder = "TavrinSign";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string tempDir() {
    const std::string t = env("TMPDIR");
    return t.empty() ? std::string("/tmp") : t;
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs: quotes and backslash
// escapes removed, a leading "$HOME/" (or "$HOME" alone) expanded. Empty
// when the file or the line is missing.
std::string xdgDownloadDir(const std::string& home) {
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty()) {
        if (home.empty()) return {};
        config = home + "/.config";
    }
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        const std::string key = "XDG_DOWNLOAD_DIR=";
        if (line.compare(i, key.size(), key) != 0) continue;
        std::string raw = line.substr(i + key.size());
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.pop_back();
        std::string value;
        for (std::size_t k = 0; k < raw.size(); k++) {
            if (raw[k] == '"') continue;
            if (raw[k] == '\\' && k + 1 < raw.size()) {
                value += raw[++k];
                continue;
            }
            value += raw[k];
        }
        if (value == "$HOME") {
            value = home;
        } else if (value.rfind("$HOME/", 0) == 0) {
            if (home.empty()) continue;
            value = home + value.substr(5);
        }
        found = value;  // the last definition wins, as in a shell
    }
    // A relative or empty value is not a folder we can use.
    if (found.empty() || found[0] != '/') return {};
    return found;
}

}  // namespace

std::string platformDataDir() {
    std::string base = env("LOCALAPPDATA");
    if (base.empty()) base = env("XDG_CACHE_HOME");
    if (base.empty()) {
        const std::string home = env("HOME");
        if (!home.empty()) base = home + "/.cache";
    }
    if (base.empty()) base = tempDir();
    return (std::filesystem::path(base) / kProductFolder).string();
}

std::string platformUser() {
    const std::string user = env("USERNAME");
    const std::string domain = env("USERDOMAIN");
    if (user.empty()) return "não identificado";
    if (domain.empty()) return user;
    return domain + "\\" + user;
}

Result<std::string> platformOutputDir() {
    const std::string home = env("HOME");
    std::string downloads = xdgDownloadDir(home);
    if (downloads.empty()) {
        if (home.empty()) return Error("a pasta pessoal do usuário não é conhecida ($HOME não definido)");
        downloads = home + "/Downloads";
    }
    return (std::filesystem::path(downloads) / kProductFolder).string();
}

}  // namespace tavrin
