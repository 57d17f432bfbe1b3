// Large blocks of the host (a request's frame, the PDF it carries, the
// signed copy, a rendered page) are tens of megabytes that are written once
// from start to end. Faulting them in 4 KiB at a time costs more than the
// work done on them, so every block from 4 MiB up is made of whole huge
// pages, aligned and advised as such. Linked into the host program only: tests and
// sanitizer builds keep the library's own operator new.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/linux/hugepages.h"

namespace {

constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;

void* allocate(std::size_t size) noexcept {
    using tavrin::kHugePage;
    if (size < kAdviseFrom) return std::malloc(size == 0 ? 1 : size);
    if (size > SIZE_MAX - kHugePage) return nullptr;
    // Rounded up, so that the block's end is no more left to small pages
    // than its start; the rest of the last huge page is never touched.
    const std::size_t whole = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* block = std::aligned_alloc(kHugePage, whole);
    if (block != nullptr) tavrin::adviseHugePages(block, whole);
    return block;
}

}  // namespace

// The other forms (arrays, nothrow) reach these through the standard
// library's defaults; delete stays the library's, which frees with free().
void* operator new(std::size_t size) {
    for (;;) {
        if (void* block = allocate(size)) return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
