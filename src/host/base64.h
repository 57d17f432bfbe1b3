// Standard base64 (RFC 4648 alphabet, "=" padding required). The decoder
// skips carriage returns and line feeds anywhere and refuses every other
// character outside the alphabet.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

std::string base64Encode(std::string_view bytes);

// The decoded bytes, or nothing when the text is not valid base64. The
// string has room for spare more bytes without growing.
std::optional<std::string> base64Decode(std::string_view text, std::size_t spare = 0);

// Decodes the text that lies in buffer from at, length bytes long, over the
// buffer's own start: the buffer becomes the decoded bytes, its capacity
// unchanged and the rest of its old bytes left behind its end. False, with
// the buffer's bytes partly overwritten, when the text is not valid base64.
bool base64DecodeInPlace(std::string& buffer, std::size_t at, std::size_t length);

// Where the processor has them, long runs of characters are decoded with
// vector instructions. Tests turn that off (false) to compare with the
// plain path.
void setBase64VectorDecodingForTesting(bool allowed);

}  // namespace tavrin
