// Zeroed memory on Windows: only overwritten. The ways to drop pages there
// (MEM_RESET, DiscardVirtualMemory) leave their contents undefined, not zero.
#include "platform/memory.h"

#include "common/wipe.h"

namespace tavrin {

void platformZeroAndRelease(void* data, std::size_t n) { secureZero(data, n); }

}  // namespace tavrin
