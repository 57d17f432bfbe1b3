// Large blocks of the host (a request's frame, the PDF it carries, the
// signed copy, a rendered page) are tens of megabytes that are written once
// from start to end. Faulting them in 4 KiB at a time costs more than the
// work done on them, so every block from 4 MiB up is made of whole huge
// pages, aligned and advised as such. Linked into the host program only: tests and
// sanitizer builds keep the library's own operator new.
//
// Small blocks come from the C library's heap. Reading a large document
// makes tens of megabytes of small objects there, and the heap would grow in
// steps of a few hundred KiB, each faulted in 4 KiB at a time. Instead it
// grows in steps of several huge pages, and each new part is advised as huge
// pages as soon as the heap's end is seen to move, before the objects are
// written into it.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/linux/hugepages.h"

namespace {

constexpr std::size_t kAdviseFrom = std::size_t{4} << 20;
// Room the heap takes beyond each request when it grows: a step that holds
// whole huge pages. Untouched room costs no memory.
constexpr int kHeapStep = 8 << 20;

const bool heapGrowsInSteps = [] { return mallopt(M_TOP_PAD, kHeapStep) == 1; }();

std::uintptr_t heapEnd() noexcept { return reinterpret_cast<std::uintptr_t>(::sbrk(0)); }

// The end of the heap as last advised. What the heap holds when the program
// starts (or before this is set) is left as it is.
std::atomic<std::uintptr_t> advisedHeapEnd{heapEnd()};

void adviseHeapGrowth() noexcept {
    const std::uintptr_t end = heapEnd();
    std::uintptr_t advised = advisedHeapEnd.load(std::memory_order_relaxed);
    if (end <= advised) return;
    if (!advisedHeapEnd.compare_exchange_strong(advised, end, std::memory_order_relaxed)) return;
    if (advised != 0) tavrin::adviseHugePages(reinterpret_cast<void*>(advised), end - advised);
}

void* allocate(std::size_t size) noexcept {
    using tavrin::kHugePage;
    if (size < kAdviseFrom) {
        void* block = std::malloc(size == 0 ? 1 : size);
        adviseHeapGrowth();
        return block;
    }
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
