/*
 * Builds and splits length-prefixed frames, so tests can write a program's input and take its
 * output apart.
 */
#include "support/frames.h"

namespace tavrin::test {

std::string lengthPrefix(std::uint32_t n) {
    std::string s(4, '\0');
    // Lowest byte first: 300 (0x12C) becomes 2C 01 00 00.
    for (int i = 0; i < 4; i++) s[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return s;
}

std::string frame(const std::string& json) { return lengthPrefix(static_cast<std::uint32_t>(json.size())) + json; }

std::vector<std::string> splitFrames(const std::string& stream) {
    std::vector<std::string> frames;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        if (stream.size() - pos < 4) {
            frames.push_back("<partial>");
            break;
        }
        std::uint32_t n = 0;
        for (int i = 0; i < 4; i++) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(stream[pos + i])) << (8 * i);
        pos += 4;
        // Comparing with the bytes left avoids adding an untrusted length to pos. A length of 0
        // gives an empty entry.
        if (stream.size() - pos < n) {
            frames.push_back("<partial>");
            break;
        }
        frames.push_back(stream.substr(pos, n));
        pos += n;
    }
    return frames;
}

}  // namespace tavrin::test
