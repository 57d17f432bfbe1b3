// Large blocks of the host (a request's frame, the PDF it carries, the
// signed copy, a rendered page) are tens of megabytes that are written once
// from start to end. Faulting them in 4 KiB at a time costs more than the
// work done on them, so every block from 4 MiB up is advised to use
// transparent huge pages. Linked into the host program only: tests and
// sanitizer builds keep the library's own operator new.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/linux/hugepages.h"

namespace {

constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;

void* allocate(std::size_t size) noexcept {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr && size >= kAdviseFrom) tavrin::adviseHugePages(block, size);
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
