// Memory the process holds but no longer needs the contents of.
#pragma once

#include <cstddef>

namespace tavrin {

// Sets n bytes at data to zero, as secureZero does, and where the system
// allows gives the whole pages among them back: they read as zeros from
// then on and cost no memory until they are written again. Throws
// std::bad_alloc when the system will not take such pages back into use.
void platformZeroAndRelease(void* data, std::size_t n);

}  // namespace tavrin
