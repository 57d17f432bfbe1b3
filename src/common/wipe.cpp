#include "common/wipe.h"

#include <cstring>

namespace tavrin {

void secureZero(void* data, std::size_t n) {
    if (n == 0) return;
    // memset at the speed of the library (a frame's tail is megabytes); the
    // empty statement that may read the memory keeps its stores from being
    // dropped as dead.
    std::memset(data, 0, n);
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace tavrin
