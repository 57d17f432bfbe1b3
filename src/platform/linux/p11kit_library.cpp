/*
 * Resolves p11-kit's functions at run time into one table shared by the process. The first
 * p11kit() call runs load(), which fills the table through bind(); later calls get the stored
 * result, so a failed load is not retried.
 */
#include "platform/linux/p11kit_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace tavrin::p11 {

namespace {

constexpr const char* kLibrary = "libp11-kit.so.0";

// Fn is deduced from the table field, so a wrong signature there compiles and only shows when
// called.
template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(::dlsym(lib, name));
    return fn != nullptr;
}

Result<const P11Kit*> load() {
    // Never unloaded: the modules it loads live as long as the host.
    void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = ::dlerror();
        return Error(std::string("p11-kit indisponível: ") + (why != nullptr ? why : kLibrary));
    }
    static P11Kit fns;
    // The chain stops at the first missing symbol, so dlerror() below describes that one.
    if (!bind(lib, "p11_kit_modules_load_and_initialize", fns.modulesLoadAndInitialize) ||
        !bind(lib, "p11_kit_modules_finalize_and_release", fns.modulesFinalizeAndRelease) ||
        !bind(lib, "p11_kit_module_get_name", fns.moduleGetName) ||
        !bind(lib, "p11_kit_config_option", fns.configOption) || !bind(lib, "p11_kit_message", fns.message) ||
        !bind(lib, "p11_kit_strerror", fns.strerror) || !bind(lib, "p11_kit_module_load", fns.moduleLoad) ||
        !bind(lib, "p11_kit_module_initialize", fns.moduleInitialize) ||
        !bind(lib, "p11_kit_module_finalize", fns.moduleFinalize) ||
        !bind(lib, "p11_kit_module_release", fns.moduleRelease)) {
        const char* why = ::dlerror();
        return Error(std::string("p11-kit incompleto: ") + (why != nullptr ? why : kLibrary));
    }
    return &fns;
}

}  // namespace

Result<const P11Kit*> p11kit() {
    static std::once_flag once;
    // Placeholder that no caller sees: call_once makes concurrent callers wait until load() has
    // replaced it.
    static Result<const P11Kit*> loaded = Error("");
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

}  // namespace tavrin::p11
