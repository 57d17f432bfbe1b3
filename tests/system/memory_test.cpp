// Zeroing and giving back memory, on the platform's real memory (under Wine
// for Windows): exactly the bytes named become zeros, whether they lie
// inside one page, across page boundaries or over whole pages.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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

// As after a request's PDF is decoded: the tail of a large block behind the
// document is given back, then the signature update is written into it.
TEST(Memory, ReleasedTailKeepsWhatIsWrittenAfterwards) {
    constexpr std::size_t kBlock = std::size_t{24} << 20;
    constexpr std::size_t kDocument = (std::size_t{17} << 20) + 123;
    std::string block(kBlock, '\0');
    for (std::size_t i = 0; i < kBlock; i++) block[i] = static_cast<char>(0x5A ^ (i * 7));
    platformZeroAndRelease(block.data() + kDocument, kBlock - kDocument);
    for (std::size_t i = 0; i < kBlock; i++) {
        const char expected = i < kDocument ? static_cast<char>(0x5A ^ (i * 7)) : '\0';
        ASSERT_EQ(block[i], expected) << "byte " << i;
    }
    const std::string update(kBlock - kDocument - 1000, 'u');
    block.replace(kDocument, update.size(), update);
    EXPECT_EQ(block.compare(kDocument, update.size(), update), 0);
    EXPECT_EQ(block.find_first_not_of('\0', kDocument + update.size()), std::string::npos);
}

}  // namespace
}  // namespace tavrin
