#include "host/base64.h"

#include <array>
#include <cstdint>

#include "common/wipe.h"

namespace tavrin {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (int i = 0; i < 64; i++) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}

constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.resize((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0, o = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = in[i] << 16;
        if (rest == 2) v |= in[i + 1] << 8;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

namespace {

// Decodes whole groups of four alphabet characters from src[i], as many as
// come, eight characters at a time where it can.
void decodeGroups(const unsigned char* src, std::size_t n, std::size_t& i, unsigned char* dst, std::size_t& o) {
    while (i + 8 <= n) {
        const std::uint32_t a = kDecode[src[i]], b = kDecode[src[i + 1]], c = kDecode[src[i + 2]],
                            d = kDecode[src[i + 3]], e = kDecode[src[i + 4]], f = kDecode[src[i + 5]],
                            g = kDecode[src[i + 6]], h = kDecode[src[i + 7]];
        if ((a | b | c | d | e | f | g | h) & 0xC0) break;  // an invalid entry has the top bits set
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        const std::uint32_t w = (e << 18) | (f << 12) | (g << 6) | h;
        dst[o] = static_cast<unsigned char>(v >> 16);
        dst[o + 1] = static_cast<unsigned char>(v >> 8);
        dst[o + 2] = static_cast<unsigned char>(v);
        dst[o + 3] = static_cast<unsigned char>(w >> 16);
        dst[o + 4] = static_cast<unsigned char>(w >> 8);
        dst[o + 5] = static_cast<unsigned char>(w);
        o += 6;
        i += 8;
    }
    while (i + 4 <= n) {
        const std::uint32_t a = kDecode[src[i]], b = kDecode[src[i + 1]], c = kDecode[src[i + 2]],
                            d = kDecode[src[i + 3]];
        if ((a | b | c | d) & 0xC0) break;
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        dst[o] = static_cast<unsigned char>(v >> 16);
        dst[o + 1] = static_cast<unsigned char>(v >> 8);
        dst[o + 2] = static_cast<unsigned char>(v);
        o += 3;
        i += 4;
    }
}

// Decodes the n characters at src into dst, which is either apart from
// them or at or before src: each group is written only after its characters
// were read, and never reaches past them (four characters give three bytes).
// The count of bytes written, or nothing when the text is not valid base64.
std::optional<std::size_t> decode(const unsigned char* src, std::size_t n, unsigned char* dst) {
    std::size_t i = 0, o = 0;
    // What was decoded before a fault may be part of a secret (a PFX).
    const auto refuse = [&]() -> std::optional<std::size_t> {
        secureZero(dst, o);
        return std::nullopt;
    };

    // Whole groups go the fast way; line breaks, padding and groups split
    // by a line break go one character at a time.
    std::uint8_t group[4];
    int filled = 0;
    int padding = 0;
    while (true) {
        if (filled == 0 && padding == 0) decodeGroups(src, n, i, dst, o);
        if (i >= n) break;
        const char ch = static_cast<char>(src[i++]);
        if (isLineBreak(ch)) continue;
        if (padding > 0) {
            // After the first "=", only the rest of the padding may follow.
            if (ch != '=' || filled + padding >= 4) return refuse();
            padding++;
            continue;
        }
        if (ch == '=') {
            if (filled < 2) return refuse();
            padding = 1;
            continue;
        }
        const std::uint8_t v = kDecode[static_cast<unsigned char>(ch)];
        if (v == kInvalid) return refuse();
        group[filled++] = v;
        if (filled == 4) {
            const std::uint32_t w = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
            dst[o++] = static_cast<unsigned char>(w >> 16);
            dst[o++] = static_cast<unsigned char>(w >> 8);
            dst[o++] = static_cast<unsigned char>(w);
            filled = 0;
        }
    }
    if (padding > 0) {
        if (filled + padding != 4) return refuse();
        const std::uint32_t w = (group[0] << 18) | (group[1] << 12) | (filled == 3 ? group[2] << 6 : 0);
        dst[o++] = static_cast<unsigned char>(w >> 16);
        if (filled == 3) dst[o++] = static_cast<unsigned char>(w >> 8);
    } else if (filled != 0) {
        return refuse();
    }
    return o;
}

}  // namespace

std::optional<std::string> base64Decode(std::string_view text, std::size_t spare) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3 + spare);
    std::optional<std::size_t> written;
    // Not zero-filled first: decode writes every byte it keeps.
    out.resize_and_overwrite(text.size() / 4 * 3 + 3, [&](char* buffer, std::size_t) {
        written = decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         reinterpret_cast<unsigned char*>(buffer));
        return written.value_or(0);
    });
    if (!written) return std::nullopt;
    return out;
}

bool base64DecodeInPlace(std::string& buffer, std::size_t at, std::size_t length) {
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
    const std::optional<std::size_t> written = decode(bytes + at, length, bytes);
    if (!written) return false;
    buffer.resize(*written);
    return true;
}

}  // namespace tavrin
