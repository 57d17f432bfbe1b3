// The PKCS#11 modules that p11-kit registers system-wide (smart cards, USB
// tokens, software tokens): the "LocalMachine" store of the Linux backend.
#include <p11-kit/p11-kit.h>

#include <cstdlib>
#include <string>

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
    CK_FUNCTION_LIST** list = p11_kit_modules_load_and_initialize(0);
    if (list == nullptr) {
        const char* why = p11_kit_message();
        return Error(why != nullptr && *why != '\0' ? std::string(why)
                                                    : std::string("p11-kit could not load the PKCS#11 modules"));
    }
    std::vector<Module> modules;
    for (CK_FUNCTION_LIST** m = list; *m != nullptr; ++m) {
        if (takeText(p11_kit_config_option(*m, "trust-policy")) == "yes") continue;
        modules.push_back(Module{*m, takeText(p11_kit_module_get_name(*m))});
    }
    return LoadedModules(std::move(modules), [list] { p11_kit_modules_finalize_and_release(list); });
}

}  // namespace tavrin::p11
