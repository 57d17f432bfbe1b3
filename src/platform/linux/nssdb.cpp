#include "platform/linux/nssdb.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/text.h"
#include "platform/linux/envfolders.h"

namespace tavrin::p11 {

namespace {

constexpr const char* kSoftoken = "libsoftokn3.so";

// The softoken reads a pointer past the standard initialisation arguments
// when its parameter text is set; that pointer must be null.
struct SoftokenInitArgs {
    CK_C_INITIALIZE_ARGS args;
    void* mustBeNull;
};

// One softoken per process: it refuses a second C_Initialize, so opens of
// the same folder share it and the last close finalises it.
struct SoftokenState {
    std::mutex mu;
    void* lib = nullptr;
    CK_FUNCTION_LIST* fns = nullptr;
    std::string config;
    int users = 0;
};

SoftokenState& softoken() {
    static SoftokenState s;
    return s;
}

void releaseSoftoken() {
    SoftokenState& s = softoken();
    std::lock_guard<std::mutex> lock(s.mu);
    if (--s.users > 0) return;
    s.fns->C_Finalize(nullptr);
    dlclose(s.lib);
    s.lib = nullptr;
    s.fns = nullptr;
    s.config.clear();
}

std::string initFailure(CK_RV rv) {
    std::string text = rvText(rv);
    return text.empty() ? strprintf("erro 0x%08lX", static_cast<unsigned long>(rv)) : text;
}

}  // namespace

std::string userNssDbDir() {
    const std::string home = folderEnv("HOME");
    if (home.empty()) return {};
    return joinFolder(home, ".pki/nssdb");
}

std::string softokenConfig(const std::string& dir) {
    std::string quoted;
    for (char c : dir) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "configdir='sql:" + quoted +
           "' certPrefix='' keyPrefix='' secmod='secmod.db' flags=readOnly";
}

bool nssDbAbsent(const std::string& dir) {
    struct stat st {};
    return !dir.empty() && stat(dir.c_str(), &st) != 0 && errno == ENOENT;
}

Result<LoadedModules> openNssDb(const std::string& dir) {
    if (dir.empty()) return Error("HOME is not set");
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return Error(dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return Error(dir + ": " + std::strerror(ENOTDIR));

    const std::string config = softokenConfig(dir);
    SoftokenState& s = softoken();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.users > 0) {
        if (s.config != config) return Error("NSS softoken already in use with another database");
    } else {
        // Never unloaded, nor the NSPR libraries it brings: their global
        // state outlives C_Finalize, and unloading them would strand it.
        // A later database opens the same library and initialises it again.
        void* lib = dlopen(kSoftoken, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (lib == nullptr) {
            const char* why = dlerror();
            return Error(why != nullptr ? std::string(why) : std::string(kSoftoken));
        }
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
        CK_FUNCTION_LIST* fns = nullptr;
        CK_RV rv = getList != nullptr ? getList(&fns) : CKR_GENERAL_ERROR;
        if (rv != CKR_OK || fns == nullptr) {
            dlclose(lib);
            return Error(initFailure(rv == CKR_OK ? CKR_GENERAL_ERROR : rv));
        }
        // The text stays alive while the softoken is initialised, whether or
        // not the softoken keeps a pointer to it.
        s.config = config;
        SoftokenInitArgs init{};
        init.args.flags = CKF_OS_LOCKING_OK;
        init.args.pReserved = s.config.data();
        rv = fns->C_Initialize(&init.args);
        if (rv != CKR_OK) {
            s.config.clear();
            dlclose(lib);
            return Error(initFailure(rv));
        }
        s.lib = lib;
        s.fns = fns;
    }
    ++s.users;
    return LoadedModules({Module{s.fns, "NSS softoken"}}, releaseSoftoken);
}

}  // namespace tavrin::p11
