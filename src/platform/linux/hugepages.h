// Advice that a block of memory be backed by transparent huge pages: a large
// block written from end to end then takes one fault per 2 MiB instead of one
// per 4 KiB. Only whole huge pages inside the block are advised; where the
// system offers none the advice is ignored.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tavrin {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

inline void adviseHugePages(void* block, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tavrin
