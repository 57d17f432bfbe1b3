// PKCS#11 plumbing of the Linux backend: loaded modules, sessions, object
// search and attribute reads. Both certificate stores are PKCS#11 modules
// (the user's NSS database through NSS's softoken, and every module that
// p11-kit registers), so everything above this file speaks PKCS#11 alone.
#pragma once

// Reached by its path under the include root, so that test programs, which do
// not get p11-kit's compile flags, can include this header too.
#include <p11-kit-1/p11-kit/pkcs11.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace tavrin::p11 {

using Bytes = std::vector<std::uint8_t>;

// The English text of a PKCS#11 return value as p11-kit words it, or an
// empty text for a value it does not know.
std::string rvText(CK_RV rv);

// One module ready for use (already initialised).
struct Module {
    CK_FUNCTION_LIST* fns = nullptr;
    std::string name;
};

// Modules loaded for one listing or one signer. The destructor finalises and
// unloads them; nothing else may outlive it.
class LoadedModules {
public:
    LoadedModules() = default;
    LoadedModules(std::vector<Module> modules, std::function<void()> unload);
    ~LoadedModules();
    LoadedModules(LoadedModules&& other) noexcept;
    LoadedModules& operator=(LoadedModules&& other) noexcept;
    LoadedModules(const LoadedModules&) = delete;
    LoadedModules& operator=(const LoadedModules&) = delete;

    const std::vector<Module>& modules() const { return modules_; }

private:
    std::vector<Module> modules_;
    std::function<void()> unload_;
};

// Every module registered with p11-kit, initialised, except the trust-policy
// modules (the system's CA bundle, which holds no personal certificates).
Result<LoadedModules> loadRegisteredModules();

// An open session, closed by the destructor.
class Session {
public:
    Session() = default;
    Session(CK_FUNCTION_LIST* fns, CK_SESSION_HANDLE handle) : fns_(fns), handle_(handle) {}
    ~Session();
    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CK_FUNCTION_LIST* fns() const { return fns_; }
    CK_SESSION_HANDLE handle() const { return handle_; }

private:
    CK_FUNCTION_LIST* fns_ = nullptr;
    CK_SESSION_HANDLE handle_ = 0;
};

// Opens a read-only serial session on the slot's token.
CK_RV openSession(CK_FUNCTION_LIST* fns, CK_SLOT_ID slot, Session& out);

// The slots that hold a token.
CK_RV slotsWithToken(CK_FUNCTION_LIST* fns, std::vector<CK_SLOT_ID>& out);

// Every object that matches the template. C_FindObjects is called with room
// for `batch` handles until it returns none.
CK_RV findObjects(const Session& s, CK_ATTRIBUTE* templ, CK_ULONG count,
                  std::vector<CK_OBJECT_HANDLE>& out, CK_ULONG batch = 64);

// The value of one attribute (size query, then the read).
CK_RV getAttribute(const Session& s, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type, Bytes& out);

// A boolean attribute; false when the token does not have it.
bool getBool(const Session& s, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type);

// The token label without its blank padding.
std::string tokenLabel(const CK_TOKEN_INFO& info);

}  // namespace tavrin::p11
