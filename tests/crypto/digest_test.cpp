// Digests and random bytes of the crypto seam, checked against published
// answers; the same program runs against every platform's binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/crypto.h"

namespace tavrin::crypto {
namespace {

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& d) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(CryptoDigest, KnownAnswers) {
    struct Case {
        std::string in;
        const char* sha1;
        const char* sha256;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block's padding.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 8));
        EXPECT_EQ(hex(sha1(c.in)), c.sha1);
        EXPECT_EQ(hex(sha256(c.in)), c.sha256);
        Sha256 whole;
        whole.update(c.in);
        EXPECT_EQ(hex(whole.finish()), c.sha256);
    }
}

// Pieces of changing sizes, empty ones among them, and two digests fed in
// turn: each object keeps its own state.
TEST(CryptoDigest, IncrementalSha256OverPieces) {
    Sha256 million, abc;
    const std::string a(997, 'a');
    std::size_t fed = 0;
    for (std::size_t i = 0; fed < 1000000; ++i) {
        const std::size_t n = std::min<std::size_t>({i % 997, 1000000 - fed});
        million.update(std::string_view(a).substr(0, n));
        fed += n;
        if (i < 3) abc.update(std::string(1, static_cast<char>('a' + i)));
    }
    EXPECT_EQ(hex(million.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(hex(abc.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoRandom, FillsExactlyWhatIsAskedWithFreshBytes) {
    std::array<std::uint8_t, 33> first{}, second{};
    secureRandom(first.data(), 32);
    secureRandom(second.data(), 32);
    EXPECT_NE(std::string(first.begin(), first.end() - 1), std::string(second.begin(), second.end() - 1));
    EXPECT_EQ(first[32], 0);  // nothing written past the end
    EXPECT_EQ(second[32], 0);
    secureRandom(first.data(), 0);
}

}  // namespace
}  // namespace tavrin::crypto
