/*
 * Finds the drawing module on disk, loads it with dlopen and hands out the function looked up in
 * it. The outcome of the first load is stored and given to later calls, a failure included, so a
 * path set through setRenderModuleForTesting has no effect after that.
 */
#include "platform/linux/render_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace tavrin {

namespace {

// A function's own static: set from other programs' static initialisers.
std::string& modulePathForTesting() {
    static std::string path;
    return path;
}

// The folder of the running program, from /proc/self/exe; empty when unknown.
std::string programFolder() {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink cuts a long target without an error, so a result that fills the buffer counts as
    // unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
    std::string path(buf.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<std::string> candidatePaths() {
    if (!modulePathForTesting().empty()) return {modulePathForTesting()};
    const std::string folder = programFolder();
    if (folder.empty()) return {};
    return {folder + "/" + render::kModuleName,
            folder + "/" + render::kInstalledModuleFolder + "/" + render::kModuleName};
}

Result<render::DrawBandFn> load() {
    std::string why = "módulo de desenho não encontrado";
    for (const std::string& path : candidatePaths()) {
        // Only a path that access cannot find moves the search on. A file that is there but fails
        // to load, or lacks the symbol, ends it, so the error tells of that file.
        if (::access(path.c_str(), F_OK) != 0) continue;
        // Never closed: the renderer processes run its code.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* err = ::dlerror();
            why = err != nullptr ? err : path;
            break;
        }
        if (void* fn = ::dlsym(module, render::kDrawBandSymbol)) return reinterpret_cast<render::DrawBandFn>(fn);
        why = "módulo de desenho sem " + std::string(render::kDrawBandSymbol);
        break;
    }
    return Error("renderizador do sistema indisponível: " + why);
}

}  // namespace

Result<render::DrawBandFn> loadDrawingModule() {
    static std::once_flag once;
    static Result<render::DrawBandFn> loaded = Error("");
    // Callers that arrive together wait here until the first has stored its result, so the read
    // below needs no lock.
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

void setRenderModuleForTesting(std::string path) { modulePathForTesting() = std::move(path); }

}  // namespace tavrin
