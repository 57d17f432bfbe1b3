// Opening a saved file or its folder with the desktop's default program:
// xdg-open, found on PATH and started directly (no shell), on a path
// checked to lie inside the output folder once every link is resolved.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/text.h"
#include "platform/linux/pinentry.h"
#include "platform/platform.h"

extern char** environ;

namespace tavrin {

namespace {

// The path with every link, "." and ".." resolved; none when it does not
// lead to an existing file or folder.
std::optional<std::string> resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

// Absolute, and no part of it is "." or "..": the path says plainly where
// it goes.
bool plainAbsolute(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool endsWithPDF(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".pdf";
}

Status startOpener(const std::string& target) {
    const char* pathEnv = std::getenv("PATH");
    const std::string program = pinentry::findOnPath("xdg-open", pathEnv != nullptr ? pathEnv : "");
    if (program.empty()) {
        return Error("Nenhum programa para abrir arquivos foi encontrado neste computador (xdg-open).");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener must not touch the protocol's streams.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // In a session of its own, the program it opens outlives the host when
    // the browser ends the host's group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string arg0 = "xdg-open", arg1 = target;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Error(strprintf("Não foi possível abrir o arquivo (xdg-open: %s).", std::strerror(rc)));
    // Reaped whenever it ends; the host does not wait for the program.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

}  // namespace

Status platformOpenSaved(const std::string& path, bool folder) {
    if (path.empty()) return Error("Nenhum arquivo foi informado.");
    Result<std::string> output = platformOutputDir();
    if (!output) return Error("Não foi possível localizar a pasta Downloads: " + output.error().text());
    const Error outside("Só é possível abrir os PDFs que o Tavrin Sign Host salvou na pasta " + *output + ".");
    if (!plainAbsolute(path)) return outside;
    const std::optional<std::string> root = resolved(*output);
    const std::optional<std::string> target = resolved(path);
    if (!target) return Error("O arquivo \"" + path + "\" não existe mais.");
    if (!root) return outside;
    struct stat st {};
    if (::stat(target->c_str(), &st) != 0) return Error("O arquivo \"" + path + "\" não existe mais.");
    if (folder && *target == *root && S_ISDIR(st.st_mode)) return startOpener(*root);
    const bool inside = target->size() > root->size() + 1 && target->compare(0, root->size(), *root) == 0 &&
                        (*target)[root->size()] == '/';
    if (!inside || !S_ISREG(st.st_mode) || !endsWithPDF(*target)) return outside;
    return startOpener(folder ? target->substr(0, target->rfind('/')) : *target);
}

}  // namespace tavrin
