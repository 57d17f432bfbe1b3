/*
 * Wraps raw PKCS#11 calls for the rest of the Linux backend. Two move-only owners tie cleanup to
 * lifetime: one runs an unload callback, the other closes a session, and both mark a moved-from
 * object by a null member. The free functions return the module's CK_RV and fill an output
 * argument: slots are listed first, a session is opened on one, and searches and attribute reads
 * then run through that session. Sessions call through the module's function list, so they must be
 * gone before the modules are unloaded.
 */
#include "platform/linux/pkcs11.h"

#include <cstring>
#include <utility>

#include "platform/linux/p11kit_library.h"

namespace tavrin::p11 {

std::string rvText(CK_RV rv) {
    const Result<const P11Kit*> lib = p11kit();
    // A p11-kit that failed to load gives the same empty text as an unknown value.
    const char* text = lib ? (*lib)->strerror(rv) : nullptr;
    // p11-kit answers "Unknown error" for values it has no words for.
    if (text == nullptr || std::strcmp(text, "Unknown error") == 0) return {};
    return text;
}

LoadedModules::LoadedModules(std::vector<Module> modules, std::function<void()> unload)
    : modules_(std::move(modules)), unload_(std::move(unload)) {}

LoadedModules::~LoadedModules() {
    if (unload_) unload_();
}

// A moved-from std::function has no guaranteed state, so it is set to null explicitly; otherwise
// both objects could unload the same modules.
LoadedModules::LoadedModules(LoadedModules&& other) noexcept
    : modules_(std::move(other.modules_)), unload_(std::exchange(other.unload_, nullptr)) {}

LoadedModules& LoadedModules::operator=(LoadedModules&& other) noexcept {
    if (this != &other) {
        // The modules held so far are unloaded before their callback is overwritten, which would
        // leak them.
        if (unload_) unload_();
        modules_ = std::move(other.modules_);
        unload_ = std::exchange(other.unload_, nullptr);
    }
    return *this;
}

Session::~Session() {
    if (fns_ != nullptr) fns_->C_CloseSession(handle_);
}

// The old handle stays behind in `other`; the null fns_ is what stops a second close.
Session::Session(Session&& other) noexcept
    : fns_(std::exchange(other.fns_, nullptr)), handle_(other.handle_) {}

Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        if (fns_ != nullptr) fns_->C_CloseSession(handle_);
        fns_ = std::exchange(other.fns_, nullptr);
        handle_ = other.handle_;
    }
    return *this;
}

CK_RV openSession(CK_FUNCTION_LIST* fns, CK_SLOT_ID slot, Session& out) {
    CK_SESSION_HANDLE h = 0;
    CK_RV rv = fns->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
    // A session that `out` already held is closed by this assignment; on failure `out` keeps it.
    if (rv == CKR_OK) out = Session(fns, h);
    return rv;
}

CK_RV slotsWithToken(CK_FUNCTION_LIST* fns, std::vector<CK_SLOT_ID>& out) {
    out.clear();
    // The count can grow between the two calls (a token plugged in), so the
    // pair is retried while the module says the buffer is too small.
    for (int attempt = 0; attempt < 4; ++attempt) {
        CK_ULONG n = 0;
        CK_RV rv = fns->C_GetSlotList(CK_TRUE, nullptr, &n);
        if (rv != CKR_OK) return rv;
        out.resize(n);
        if (n == 0) return CKR_OK;
        rv = fns->C_GetSlotList(CK_TRUE, out.data(), &n);
        // With one token counted and a second plugged in before this call, the next round counts 2
        // and makes room for both.
        if (rv == CKR_BUFFER_TOO_SMALL) continue;
        if (rv != CKR_OK) {
            out.clear();
            return rv;
        }
        // A token pulled out between the calls leaves fewer slots than counted, so the tail is cut
        // off.
        out.resize(n);
        return CKR_OK;
    }
    out.clear();
    return CKR_BUFFER_TOO_SMALL;
}

CK_RV findObjects(const Session& s, CK_ATTRIBUTE* templ, CK_ULONG count,
                  std::vector<CK_OBJECT_HANDLE>& out, CK_ULONG batch) {
    out.clear();
    CK_FUNCTION_LIST* f = s.fns();
    CK_RV rv = f->C_FindObjectsInit(s.handle(), templ, count);
    if (rv != CKR_OK) return rv;
    // Room for zero handles would find nothing and end the search at once, so a batch of 0 becomes
    // 1.
    std::vector<CK_OBJECT_HANDLE> chunk(batch == 0 ? 1 : batch);
    for (;;) {
        CK_ULONG got = 0;
        rv = f->C_FindObjects(s.handle(), chunk.data(), chunk.size(), &got);
        if (rv != CKR_OK || got == 0) break;
        if (got > chunk.size()) got = chunk.size();  // a module that overstates
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // Runs after a failed search too: a search left active would make the session refuse the next
    // one. The search's own error wins over this one, and `out` may then hold the handles found
    // before it.
    CK_RV fin = f->C_FindObjectsFinal(s.handle());
    return rv != CKR_OK ? rv : fin;
}

CK_RV getAttribute(const Session& s, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type, Bytes& out) {
    out.clear();
    CK_ATTRIBUTE a{type, nullptr, 0};
    CK_RV rv = s.fns()->C_GetAttributeValue(s.handle(), obj, &a, 1);
    if (rv != CKR_OK) return rv;
    // This marker is the largest CK_ULONG, not a length, and must not reach resize().
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (a.ulValueLen == 0) return CKR_OK;
    out.resize(a.ulValueLen);
    a.pValue = out.data();
    rv = s.fns()->C_GetAttributeValue(s.handle(), obj, &a, 1);
    // The second read may report a shorter value, which is trimmed below, but never one longer
    // than the buffer.
    if (rv != CKR_OK || a.ulValueLen > out.size()) {
        out.clear();
        return rv != CKR_OK ? rv : CKR_GENERAL_ERROR;
    }
    out.resize(a.ulValueLen);
    return CKR_OK;
}

bool getBool(const Session& s, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type) {
    CK_BBOOL v = CK_FALSE;
    CK_ATTRIBUTE a{type, &v, sizeof v};
    if (s.fns()->C_GetAttributeValue(s.handle(), obj, &a, 1) != CKR_OK) return false;
    return a.ulValueLen == sizeof v && v == CK_TRUE;
}

std::string tokenLabel(const CK_TOKEN_INFO& info) {
    std::string label(reinterpret_cast<const char*>(info.label), sizeof info.label);
    // The explicit length 2 makes the NUL part of the set, so labels padded with zeros are trimmed
    // like blank-padded ones; a label of padding alone becomes empty.
    std::size_t end = label.find_last_not_of(" \0", std::string::npos, 2);
    return end == std::string::npos ? std::string() : label.substr(0, end + 1);
}

}  // namespace tavrin::p11
