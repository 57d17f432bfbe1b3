// Secrets in memory: no block of the heap is given back while it still holds
// a password or a PFX that a request brought. Every freed block is looked
// through while a test watches for a secret's bytes.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/base64.h"
#include "host/request.h"
#include "support/sanitizers.h"

// The sanitizers keep their own heap; this test replaces the program's.
#define TAVRIN_OWN_HEAP (!TAVRIN_SANITIZED)

namespace {

std::atomic<bool> watching{false};
std::string_view watched;
std::atomic<int> freedWithSecret{0};

void checkFreed(void* p) {
    if (p == nullptr || !watching.load(std::memory_order_relaxed)) return;
    const std::size_t n = malloc_usable_size(p);
    if (memmem(p, n, watched.data(), watched.size()) != nullptr) freedWithSecret++;
}

}  // namespace

#if TAVRIN_OWN_HEAP
void* operator new(std::size_t n) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    checkFreed(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    checkFreed(p);
    std::free(p);
}
#endif

namespace tavrin {
namespace {

// Counts the freed blocks that held `secret` while work ran.
template <class F>
int freedHolding(std::string_view secret, F&& work) {
    watched = secret;
    freedWithSecret = 0;
    watching = true;
    work();
    watching = false;
    return freedWithSecret.load();
}

TEST(SecretMemory, RequestsLeaveNoSecretInFreedMemory) {
    if (!TAVRIN_OWN_HEAP) GTEST_SKIP() << "the sanitizers' heap is not ours to watch";
    // Long enough to make a string regrow many times while it is decoded
    // piece by piece: escapes and non-ASCII characters each end a run.
    std::string password, passwordJSON;
    for (int i = 0; i < 40; i++) {
        password += "s\xC3\xA9nh@\"";
        passwordJSON += "s\\u00e9nh@\\\"";
    }
    const std::string pfx(3000, '\x42');
    const std::string pfxBase64 = base64Encode(pfx);
    const std::string text = "{\"operation\":\"sign_pdf_a1\",\"password\":\"" + passwordJSON +
                             "\",\"pfx_base64\":\"" + pfxBase64 + "\"}";
    // The password's decoded start, which each regrowth would leave behind.
    const std::string start = password.substr(0, 24);
    const auto decodeAndCheck = [&] {
        std::optional<request> req = decodeRequest(text);
        ASSERT_TRUE(req);
        EXPECT_EQ(req->Password, password);
        EXPECT_EQ(req->PFXBase64, pfxBase64);
    };
    EXPECT_EQ(freedHolding(start, decodeAndCheck), 0) << "freed blocks holding the password";
    EXPECT_EQ(freedHolding(pfxBase64.substr(0, 64), decodeAndCheck), 0) << "freed blocks holding the PFX text";
}

TEST(SecretMemory, FailedBase64LeavesNoDecodedBytes) {
    if (!TAVRIN_OWN_HEAP) GTEST_SKIP() << "the sanitizers' heap is not ours to watch";
    const std::string secret = "a PFX's secret bytes, decoded before the fault";
    const std::string damaged = base64Encode(secret) + "@";
    const auto decode = [&] { EXPECT_FALSE(base64Decode(damaged)); };
    EXPECT_EQ(freedHolding(secret.substr(0, 16), decode), 0) << "freed blocks holding decoded bytes";
}

}  // namespace
}  // namespace tavrin
