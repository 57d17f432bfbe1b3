// Native-messaging frames: a 4-byte little-endian length, then the JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::test {

std::string frame(const std::string& json);
std::string lengthPrefix(std::uint32_t n);

// Splits a stream of frames; a trailing partial frame is reported as its
// own entry beginning with "<partial>".
std::vector<std::string> splitFrames(const std::string& stream);

}  // namespace tavrin::test
