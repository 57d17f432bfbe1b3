/*
 * Splits BER data into elements without copying: the views in a Ber point into the caller's
 * buffer, which must outlive them. Every read goes through readElement, which checks lengths
 * against the remaining input and calls itself to find the end of an indefinite length.
 * berChildren and octetBytes build on it to walk nested content, and oidText decodes the bytes of
 * an identifier.
 */
#include "verify/ber.h"

namespace tavrin::verify {

namespace {

// Nested indefinite lengths are found by reading the children; real
// signatures nest a few levels, and the bound keeps hostile input from
// exhausting the stack.
constexpr int kMaxIndefiniteDepth = 32;

// data is advanced only after a whole element has been accepted, so a failed read leaves it
// unchanged.
std::optional<Ber> readElement(std::string_view& data, int depth) {
    if (data.size() < 2) return std::nullopt;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    // Low five bits all set announce a tag number in further bytes, which a one-byte tag field
    // cannot hold.
    if ((p[0] & 0x1F) == 0x1F) return std::nullopt;
    Ber out;
    out.tag = p[0];
    std::size_t header = 2;
    const std::size_t first = p[1];
    if (first == 0x80) {
        if ((out.tag & 0x20) == 0 || depth >= kMaxIndefiniteDepth) return std::nullopt;
        std::string_view rest = data.substr(header);
        const std::size_t start = header;
        for (;;) {
            // The end marker counts only where a child would start, since two zero bytes may also
            // occur inside a child's value. In 30 80 02 01 00 00 00 the child 02 01 00 is read
            // first, then the marker is seen: content is 3 bytes and element is 7.
            if (rest.size() >= 2 && rest[0] == 0 && rest[1] == 0) break;
            if (!readElement(rest, depth + 1)) return std::nullopt;
        }
        const std::size_t contentEnd = data.size() - rest.size();
        out.content = data.substr(start, contentEnd - start);
        out.element = data.substr(0, contentEnd + 2);
        data.remove_prefix(out.element.size());
        return out;
    }
    std::size_t len = first;
    if (first > 0x80) {
        const std::size_t n = first - 0x80;
        // The length bytes must be present before they are read. For 30 82 01 0A, n is 2, len
        // becomes 266 and header 4.
        if (n > 4 || data.size() < 2 + n) return std::nullopt;
        len = 0;
        for (std::size_t i = 0; i < n; ++i) len = (len << 8) | p[2 + i];
        header += n;
    }
    // header never exceeds the size at this point, so the subtraction cannot wrap, whereas header
    // + len might on a narrow size_t.
    if (len > data.size() - header) return std::nullopt;
    out.content = data.substr(header, len);
    out.element = data.substr(0, header + len);
    data.remove_prefix(out.element.size());
    return out;
}

}  // namespace

std::optional<Ber> berNext(std::string_view& data) { return readElement(data, 0); }

std::optional<Ber> berNextIf(std::string_view& data, std::uint8_t tag) {
    if (data.empty() || static_cast<std::uint8_t>(data[0]) != tag) return std::nullopt;
    return berNext(data);
}

std::optional<std::vector<Ber>> berChildren(const Ber& parent) {
    std::vector<Ber> out;
    std::string_view rest = parent.content;
    while (!rest.empty()) {
        std::optional<Ber> child = berNext(rest);
        if (!child) return std::nullopt;
        out.push_back(*child);
    }
    return out;
}

std::string oidText(std::string_view content) {
    if (content.empty()) return {};
    std::string out;
    std::uint64_t value = 0;
    bool firstArc = true;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(content[i]);
        // Tested before the shift, because a larger value would lose its top bits and pass for
        // another identifier.
        if (value > (UINT64_MAX >> 7)) return {};
        value = (value << 7) | (b & 0x7F);
        if ((b & 0x80) != 0) {
            // A set high bit promises another byte, so the last byte may not have it.
            if (i + 1 == content.size()) return {};
            continue;
        }
        if (firstArc) {
            // The first number packs two arcs as 40 * top + second, and only top 2 may have a
            // second arc of 40 or more. 2A is 42 and gives 1.2; 60 is 96 and gives 2.16. Later
            // arcs stand alone: 86 48 is 6 * 128 + 72, or 840.
            const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            out = std::to_string(top) + "." + std::to_string(value - top * 40);
            firstArc = false;
        } else {
            out += "." + std::to_string(value);
        }
        value = 0;
    }
    return out;
}

std::optional<std::string> octetBytes(const Ber& element) {
    if (element.tag == 0x04) return std::string(element.content);
    if (element.tag != 0x24) return std::nullopt;
    std::optional<std::vector<Ber>> parts = berChildren(element);
    if (!parts) return std::nullopt;
    std::string out;
    for (const Ber& part : *parts) {
        // Only one level of pieces is joined; a piece that is itself constructed makes the result
        // nothing.
        if (part.tag != 0x04) return std::nullopt;
        out.append(part.content);
    }
    return out;
}

}  // namespace tavrin::verify
