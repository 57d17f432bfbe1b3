// A bounds-checked reader of BER elements, for the signatures, certificates
// and time-stamps other programs write: besides DER it takes the
// indefinite length that some signers use for their outer structures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::verify {

struct Ber {
    std::uint8_t tag = 0;      // the first byte, whole (single-byte tags only)
    std::string_view element;  // header, content and any end-of-contents
    std::string_view content;  // without the end-of-contents of the indefinite form
    bool constructed() const { return (tag & 0x20) != 0; }
};

// Reads one element from the front of data and removes it. Nothing when the
// bytes do not hold a whole element.
std::optional<Ber> berNext(std::string_view& data);

// Reads the next element only when it has this tag; nothing (and data left
// as it was) otherwise.
std::optional<Ber> berNextIf(std::string_view& data, std::uint8_t tag);

// Every element of a constructed element's content, in order; nothing when
// one does not parse.
std::optional<std::vector<Ber>> berChildren(const Ber& parent);

// The dotted text of an OBJECT IDENTIFIER's content; empty when malformed.
std::string oidText(std::string_view content);

// The bytes of an OCTET STRING, joining the pieces of a constructed one.
std::optional<std::string> octetBytes(const Ber& element);

}  // namespace tavrin::verify
