// Folders and user of the Linux backend: the data folder follows the XDG
// cache folder, the output folder the XDG Downloads folder.
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/envfolders.h"
#include "platform/platform.h"

namespace tavrin {

namespace {

constexpr const char* kProductFolder = "TavrinSign";

std::string tempDir() {
    const std::string t = folderEnv("TMPDIR");
    return t.empty() ? std::string("/tmp") : t;
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs: quotes and backslash
// escapes removed, a leading "$HOME/" (or "$HOME" alone) expanded. Empty
// when the file or the line is missing or the folder is not absolute. home is
// absolute or empty.
std::string xdgDownloadDir(const std::string& home) {
    std::string config = folderEnv("XDG_CONFIG_HOME");
    if (config.empty()) {
        if (home.empty()) return {};
        config = joinFolder(home, ".config");
    }
    std::ifstream in(joinFolder(config, "user-dirs.dirs"));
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
            value = joinFolder(home, value.substr(6));
        }
        found = value;  // the last definition wins, as in a shell
    }
    return absoluteFolder(found);
}

// The login name of the account the process runs as; empty when the
// system does not know it.
std::string loginName() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return {};
    return found->pw_name != nullptr ? found->pw_name : "";
}

}  // namespace

std::string platformDataDir() {
    // LOCALAPPDATA is the host's own setting and is taken as it is given.
    std::string base = withoutTrailingSlashes(envValue("LOCALAPPDATA"));
    if (base.empty()) base = folderEnv("XDG_CACHE_HOME");
    if (base.empty()) {
        const std::string home = folderEnv("HOME");
        if (!home.empty()) base = joinFolder(home, ".cache");
    }
    if (base.empty()) base = tempDir();
    return joinFolder(base, kProductFolder);
}

std::string platformUser() {
    // USERNAME is a Windows variable that Linux sessions rarely set: the
    // account's login name stands in for it.
    std::string user = envValue("USERNAME");
    if (user.empty()) user = loginName();
    const std::string domain = envValue("USERDOMAIN");
    if (user.empty()) return "não identificado";
    if (domain.empty()) return user;
    return domain + "\\" + user;
}

Result<std::string> platformOutputDir() {
    const std::string home = folderEnv("HOME");
    std::string downloads = xdgDownloadDir(home);
    if (downloads.empty()) {
        if (home.empty()) return Error("a pasta pessoal do usuário não é conhecida ($HOME não definido)");
        downloads = joinFolder(home, "Downloads");
    }
    return joinFolder(downloads, kProductFolder);
}

}  // namespace tavrin
