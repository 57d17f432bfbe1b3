// Identifiers the host hands out for the life of its process (signing
// sessions, kept documents): unguessable, never written anywhere.
#pragma once

#include <string>

namespace tavrin {

// 16 bytes from the system's secure random source, as 32 lower-case
// hexadecimal digits.
std::string newRandomId();

}  // namespace tavrin
