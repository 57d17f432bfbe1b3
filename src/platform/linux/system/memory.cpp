// Zeroed memory given back on Linux: whole pages are dropped with
// MADV_DONTNEED, after which the kernel maps fresh zero-filled pages on the
// next touch; the partial pages at either end are overwritten.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "common/wipe.h"

namespace tavrin {

void platformZeroAndRelease(void* data, std::size_t n) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + n) & ~(page - 1);
    if (page == 0 || (page & (page - 1)) != 0 || last <= first ||
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        secureZero(data, n);
        return;
    }
    secureZero(data, first - start);
    secureZero(reinterpret_cast<void*>(last), start + n - last);
}

}  // namespace tavrin
