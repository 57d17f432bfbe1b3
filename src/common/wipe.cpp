#include "common/wipe.h"

namespace tavrin {

void secureZero(void* data, std::size_t n) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) p[i] = 0;
}

}  // namespace tavrin
