// Zeroing and giving back memory, on the platform's real memory (under Wine
// for Windows): exactly the bytes named become zeros, whether they lie
// inside one page, across page boundaries or over whole pages.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavrin {
namespace {

TEST(Memory, ZeroAndReleaseClearsExactlyTheRangeNamed) {
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kBlock = 8 * kPage;
    const struct {
        std::size_t from, length;
    } cases[] = {
        {0, 0}, {5, 1}, {100, 200}, {kPage - 3, 7}, {3, 3 * kPage}, {kPage, 2 * kPage},
        {kPage + 1, 5 * kPage - 2}, {0, kBlock},
    };
    // Page-aligned, so that whole pages are where the cases expect them.
    std::vector<unsigned char> storage(kBlock + kPage);
    const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
    unsigned char* b = storage.data() + ((kPage - at % kPage) % kPage);
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < kBlock; i++) b[i] = static_cast<unsigned char>(0xA5 ^ i);
        platformZeroAndRelease(b + c.from, c.length);
        for (std::size_t i = 0; i < kBlock; i++) {
            const bool inside = i >= c.from && i < c.from + c.length;
            const unsigned char expected = inside ? 0 : static_cast<unsigned char>(0xA5 ^ i);
            ASSERT_EQ(b[i], expected) << "byte " << i << " of " << c.from << "+" << c.length;
        }
        // The pages stay usable.
        b[c.from] = 1;
        EXPECT_EQ(b[c.from], 1);
    }
}

}  // namespace
}  // namespace tavrin
