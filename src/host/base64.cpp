#include "host/base64.h"

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// 32 characters at a time with AVX2 (the method of Muła and Lemire): each
// character's nibbles index two tables whose bits mark the characters
// outside the alphabet, a third gives what to add to reach its six bits,
// and two multiply-adds and two shuffles pack the 32 sextets into 24 bytes.
// Stops before the first block holding anything but alphabet characters.
// The store writes 32 bytes, 8 past the 24 kept: the caller leaves room for
// them, and they lie before any character not yet read (o <= i).
__attribute__((target("avx2"))) void decodeBlocksAVX2(const unsigned char* src, std::size_t n, std::size_t& i,
                                                      unsigned char* dst, std::size_t& o) {
    const __m256i lutLow = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                            0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHigh = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i pairs = _mm256_set1_epi32(0x01400140);
    const __m256i quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                           10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    // 32 characters ahead, and room for the 32-byte store: o + 32 stays
    // within the (n - i) * 3 / 4 bytes still to come.
    while (i + 44 <= n) {
        __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
        const __m256i low = _mm256_and_si256(text, slash);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(lutLow, low), _mm256_shuffle_epi8(lutHigh, high))) return;
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high));
        text = _mm256_add_epi8(text, roll);
        __m256i bytes = _mm256_madd_epi16(_mm256_maddubs_epi16(text, pairs), quads);
        bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, order), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + o), bytes);
        o += 24;
        i += 32;
    }
}

bool cpuHasAVX2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#else
void decodeBlocksAVX2(const unsigned char*, std::size_t, std::size_t&, unsigned char*, std::size_t&) {}
bool cpuHasAVX2() { return false; }
#endif

bool vectorDecodingAllowed = true;

// Decodes whole groups of four alphabet characters from src[i], as many as
// come, 32 or eight characters at a time where it can.
void decodeGroups(const unsigned char* src, std::size_t n, std::size_t& i, unsigned char* dst, std::size_t& o) {
    if (vectorDecodingAllowed && cpuHasAVX2()) decodeBlocksAVX2(src, n, i, dst, o);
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

void setBase64VectorDecodingForTesting(bool allowed) { vectorDecodingAllowed = allowed; }

bool base64DecodeInPlace(std::string& buffer, std::size_t at, std::size_t length) {
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
    const std::optional<std::size_t> written = decode(bytes + at, length, bytes);
    if (!written) return false;
    buffer.resize(*written);
    return true;
}

}  // namespace tavrin
