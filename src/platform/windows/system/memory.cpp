// Zeroed memory given back on Windows: the whole pages are decommitted and
// committed again, after which they read as zeros and take no memory until
// written; the partial pages at either end are overwritten. (MEM_RESET and
// DiscardVirtualMemory leave the contents undefined, not zero.)
#include "platform/memory.h"

#include <windows.h>

#include <cstdint>
#include <new>

#include "common/wipe.h"

namespace tavrin {

void platformZeroAndRelease(void* data, std::size_t n) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const auto page = static_cast<std::uintptr_t>(info.dwPageSize);
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + n) & ~(page - 1);
    void* const whole = reinterpret_cast<void*>(first);
    if (page == 0 || (page & (page - 1)) != 0 || last <= first || !VirtualFree(whole, last - first, MEM_DECOMMIT)) {
        secureZero(data, n);
        return;
    }
    // The pages are the caller's again at once. Should the system refuse
    // the commit it just got back, they cannot be handed back unusable.
    if (VirtualAlloc(whole, last - first, MEM_COMMIT, PAGE_READWRITE) == nullptr) throw std::bad_alloc();
    secureZero(data, first - start);
    secureZero(reinterpret_cast<void*>(last), start + n - last);
}

}  // namespace tavrin
