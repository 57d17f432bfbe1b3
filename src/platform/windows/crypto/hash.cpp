// Hashes and secure random bytes of the crypto seam, bound to BCrypt. The
// library is loaded by full path through the backend's loader; an algorithm
// provider is opened once per process and kept.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/crypto.h"
#include "platform/windows/crypto/bcrypt_hash_fns.h"
#include "platform/windows/sysdll.h"

namespace tavrin::crypto {

namespace {

using win::Proc;
using win::systemFunction;

using GenRandomFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// BCrypt takes lengths as 32-bit ULONGs, while a size_t may be wider. Longer data goes in pieces:
// 0x40000001 bytes become one call of 0x40000000 and one of 1.
constexpr ULONG kMaxChunk = 0x40000000;  // bytes handed to one BCrypt call

// mu guards handle, which stays null until an open succeeds.
struct Algorithm {
    const wchar_t* id;
    const char* name;  // as the failure texts write it
    std::mutex mu;
    BCRYPT_ALG_HANDLE handle = nullptr;
};

Algorithm gSha1{BCRYPT_SHA1_ALGORITHM, "SHA-1", {}, nullptr};
Algorithm gSha256{BCRYPT_SHA256_ALGORITHM, "SHA-256", {}, nullptr};

[[noreturn]] void unavailable(const Algorithm& alg) { throw std::runtime_error(std::string(alg.name) + " indisponível"); }
[[noreturn]] void failed(const Algorithm& alg) { throw std::runtime_error(std::string("falha no ") + alg.name); }

// The process's provider of the algorithm, opened on first use. A failure
// is tried again on the next call.
BCRYPT_ALG_HANDLE provider(Algorithm& alg) {
    // The lock covers both the check and the open, so two threads that arrive first together do
    // not open two providers and lose one.
    std::lock_guard<std::mutex> lock(alg.mu);
    if (alg.handle == nullptr) {
        auto open = systemFunction<OpenAlgorithmProviderFn>(Proc::BCryptOpenAlgorithmProvider);
        BCRYPT_ALG_HANDLE h = nullptr;
        if (open == nullptr || !BCRYPT_SUCCESS(open(&h, alg.id, nullptr, 0))) unavailable(alg);
        alg.handle = h;
    }
    return alg.handle;
}

// One hash object; the library keeps its working memory.
class Hash {
public:
    explicit Hash(Algorithm& alg) : alg_(alg) {
        auto create = systemFunction<CreateHashFn>(Proc::BCryptCreateHash);
        hashData_ = systemFunction<HashDataFn>(Proc::BCryptHashData);
        finishHash_ = systemFunction<FinishHashFn>(Proc::BCryptFinishHash);
        destroyHash_ = systemFunction<DestroyHashFn>(Proc::BCryptDestroyHash);
        // All four are checked before the hash exists. A constructor that throws does not run the
        // destructor, so a hash created without a way to destroy it would leak.
        if (create == nullptr || hashData_ == nullptr || finishHash_ == nullptr || destroyHash_ == nullptr) {
            unavailable(alg);
        }
        if (!BCRYPT_SUCCESS(create(provider(alg), &handle_, nullptr, 0, nullptr, 0, 0))) {
            handle_ = nullptr;
            unavailable(alg);
        }
    }
    ~Hash() {
        if (handle_ != nullptr) destroyHash_(handle_);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    void update(std::string_view data) {
        if (spent_) failed(alg_);
        while (!data.empty()) {
            const ULONG n = data.size() > kMaxChunk ? kMaxChunk : static_cast<ULONG>(data.size());
            // BCrypt's signature lacks const, but the call only reads the data.
            auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
            if (!BCRYPT_SUCCESS(hashData_(handle_, p, n, 0))) failed(alg_);
            data.remove_prefix(n);
        }
    }

    // N must be the algorithm's digest length, 20 for SHA-1 and 32 for SHA-256, because
    // BCryptFinishHash refuses another size.
    template <std::size_t N>
    std::array<std::uint8_t, N> finish() {
        std::array<std::uint8_t, N> out{};
        if (spent_) failed(alg_);
        // Set before the call, so that a failed finish uses up the object as well; later calls of
        // update or finish throw.
        spent_ = true;
        if (!BCRYPT_SUCCESS(finishHash_(handle_, out.data(), static_cast<ULONG>(N), 0))) failed(alg_);
        return out;
    }

private:
    Algorithm& alg_;
    HashDataFn hashData_ = nullptr;
    FinishHashFn finishHash_ = nullptr;
    DestroyHashFn destroyHash_ = nullptr;
    BCRYPT_HASH_HANDLE handle_ = nullptr;
    bool spent_ = false;
};

}  // namespace

Sha1Digest sha1(std::string_view data) {
    Hash h(gSha1);
    h.update(data);
    return h.finish<20>();
}

Sha256Digest sha256(std::string_view data) {
    Hash h(gSha256);
    h.update(data);
    return h.finish<32>();
}

// Keeps the BCrypt types within this source; the class holds only a pointer to it.
struct Sha256::State {
    Hash hash{gSha256};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

// Defined here because the unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) { state_->hash.update(data); }

// Ends the object: a second finish, or an update after it, throws.
Sha256Digest Sha256::finish() { return state_->hash.finish<32>(); }

// Fills out with n random bytes. Zero bytes succeed even when the function is not available. On a
// throw, part of the buffer may already be filled, so the caller must not use it.
void secureRandom(std::uint8_t* out, std::size_t n) {
    auto gen = systemFunction<GenRandomFn>(Proc::BCryptGenRandom);
    if (gen == nullptr && n > 0) throw std::runtime_error("fonte de números aleatórios indisponível");
    while (n > 0) {
        const ULONG chunk = n > kMaxChunk ? kMaxChunk : static_cast<ULONG>(n);
        // The system-preferred flag requires the null algorithm handle, so no provider is opened
        // here.
        if (!BCRYPT_SUCCESS(gen(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            throw std::runtime_error("fonte de números aleatórios indisponível");
        }
        out += chunk;
        n -= chunk;
    }
}

}  // namespace tavrin::crypto
