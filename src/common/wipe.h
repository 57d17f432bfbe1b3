// Overwriting secrets (a PFX password, a frame that carried one) so that
// their bytes do not outlive their use.
#pragma once

#include <cstddef>

namespace tavrin {

// Sets n bytes to zero in a way the compiler may not drop as a dead store.
void secureZero(void* data, std::size_t n);

}  // namespace tavrin
