// The PKCS#11 modules that p11-kit registers system-wide (smart cards, USB
// tokens, software tokens): the "LocalMachine" store of the Linux backend.
#include <cstdlib>
#include <string>

#include "platform/linux/p11kit_library.h"
#include "platform/linux/pkcs11.h"

namespace tavrin::p11 {

namespace {

// p11-kit's option texts are malloc'ed and handed to the caller.
std::string takeText(char* text) {
    if (text == nullptr) return {};
    std::string s(text);
    std::free(text);
    return s;
}

}  // namespace

Result<LoadedModules> loadRegisteredModules() {
    Result<const P11Kit*> lib = p11kit();
    if (!lib) return lib.error();
    const P11Kit& kit = **lib;
    CK_FUNCTION_LIST** list = kit.modulesLoadAndInitialize(0);
    if (list == nullptr) {
        const char* why = kit.message();
        return Error(why != nullptr && *why != '\0' ? std::string(why)
                                                    : std::string("p11-kit could not load the PKCS#11 modules"));
    }
    std::vector<Module> modules;
    for (CK_FUNCTION_LIST** m = list; *m != nullptr; ++m) {
        if (takeText(kit.configOption(*m, "trust-policy")) == "yes") continue;
        modules.push_back(Module{*m, takeText(kit.moduleGetName(*m))});
    }
    return LoadedModules(std::move(modules), [list, &kit] { kit.modulesFinalizeAndRelease(list); });
}

}  // namespace tavrin::p11
