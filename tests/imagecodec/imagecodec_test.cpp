// The image codec seam on every platform: JPEGs are checked by their
// markers and by the colour of their first blocks, read back here; PNGs of
// each colour type are written here (stored deflate blocks, no compression
// library needed) and decoded by the seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/imagecodec.h"

namespace tavrin::imagecodec {
namespace {

// --- Reading a baseline JPEG back ---------------------------------------------

struct Huffman {
    // The length is part of the key because the number alone is ambiguous: the codes 10 and 010
    // both have the value 2.
    std::map<std::pair<int, int>, int> codes;  // (length, code) -> symbol
};

// Filled in two steps: id, sampling and quantisation table come from the frame header, the two
// Huffman table numbers later from the scan header, matched by id. The sampling byte packs two
// factors, so 0x22 means 2 across and 2 down.
struct Component {
    int id = 0, sampling = 0, table = 0, dc = 0, ac = 0;
};

// What readJpeg found. When error is not empty, reading stopped there and the other fields hold
// only what came before, so tests look at error first.
struct JpegInfo {
    bool baseline = false;  // SOF0, no other frame type
    int width = 0, height = 0;
    std::vector<Component> components;
    std::map<int, std::vector<int>> quant;  // table id -> 64 values, zig-zag order
    std::map<int, Huffman> huffman;         // class * 16 + id
    std::string scan;                       // entropy-coded data of the (first) scan
    bool endsWithEOI = false;
    std::string error;
};

// The casts matter where char is signed: a byte such as 0xFF would otherwise become -1 and spoil
// the upper bits. The caller makes sure that i + 1 is within the string.
int be16(const std::string& s, std::size_t i) {
    return (static_cast<std::uint8_t>(s[i]) << 8) | static_cast<std::uint8_t>(s[i + 1]);
}

// Walks the marker segments from the start of the file up to the first scan and collects what is
// needed to decode its first blocks. It is strict on purpose: anything unexpected between segments
// is an error rather than something to skip.
JpegInfo readJpeg(const std::string& j) {
    JpegInfo info;
    auto fail = [&](const char* why) {
        info.error = why;
        return info;
    };
    if (j.size() < 4 || j.compare(0, 2, "\xFF\xD8") != 0) return fail("no SOI");
    info.endsWithEOI = j.compare(j.size() - 2, 2, "\xFF\xD9") == 0;
    bool sawSOF0 = false, otherFrame = false;
    std::size_t i = 2;
    while (true) {
        // Two bytes of marker and two of length must be present before either is read.
        if (i + 4 > j.size() || static_cast<std::uint8_t>(j[i]) != 0xFF) return fail("bad marker");
        const int marker = static_cast<std::uint8_t>(j[i + 1]);
        const int len = be16(j, i + 2);
        // The stored length counts its own two bytes but not the marker. A length of 17 thus means
        // 15 bytes of payload, and the next marker lies 19 bytes after this one.
        if (len < 2 || i + 2 + len > j.size()) return fail("bad segment length");
        const std::string seg = j.substr(i + 4, len - 2);
        // Moved on before the segment is interpreted, so that at the scan header i already points
        // to the entropy-coded data.
        i += 2 + len;
        if (marker == 0xC0) {
            sawSOF0 = true;
            if (seg.size() < 6 || seg[0] != 8) return fail("bad SOF0");
            info.height = be16(seg, 1);
            info.width = be16(seg, 3);
            const int n = static_cast<std::uint8_t>(seg[5]);
            // Six fixed bytes and three for each component: 15 for a colour picture.
            if (seg.size() != 6u + 3u * n) return fail("bad SOF0");
            for (int c = 0; c < n; ++c) {
                info.components.push_back({static_cast<std::uint8_t>(seg[6 + 3 * c]),
                                           static_cast<std::uint8_t>(seg[7 + 3 * c]),
                                           static_cast<std::uint8_t>(seg[8 + 3 * c])});
            }
        } else if ((marker >= 0xC1 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // The other start-of-frame markers, for progressive, lossless or arithmetic coding
            // among others. C4, C8 and CC lie in the same range but do not start a frame.
            otherFrame = true;
        } else if (marker == 0xDB) {
            // One segment may hold several tables, each with a byte for precision and id followed
            // by 64 values, hence the step of 65.
            for (std::size_t p = 0; p < seg.size(); p += 65) {
                if ((seg[p] >> 4) != 0 || p + 65 > seg.size()) return fail("DQT not 8-bit");
                std::vector<int>& q = info.quant[seg[p] & 15];
                for (int k = 0; k < 64; ++k) q.push_back(static_cast<std::uint8_t>(seg[p + 1 + k]));
            }
        } else if (marker == 0xC4) {
            for (std::size_t p = 0; p < seg.size();) {
                if (p + 17 > seg.size()) return fail("bad DHT");
                // The byte already has the class in its upper half and the id in its lower half,
                // so it serves as the key: DC table 0 is 0, AC table 0 is 16.
                Huffman& h = info.huffman[static_cast<std::uint8_t>(seg[p])];
                std::size_t sym = p + 17;
                int code = 0;
                // The file stores only how many codes each length has. Codes of one length count
                // upwards, and going to the next length appends a zero bit. With one code of
                // length 2 and two of length 3 this gives 00, then 010 and 011.
                for (int length = 1; length <= 16; ++length, code <<= 1) {
                    for (int k = 0; k < static_cast<std::uint8_t>(seg[p + length]); ++k) {
                        if (sym >= seg.size()) return fail("bad DHT");
                        h.codes[{length, code++}] = static_cast<std::uint8_t>(seg[sym++]);
                    }
                }
                // The next table begins right after the last symbol of this one, so its position
                // depends on the counts just read.
                p = sym;
            }
        } else if (marker == 0xDA) {
            const int n = static_cast<std::uint8_t>(seg[0]);
            for (int c = 0; c < n; ++c) {
                // Matched by id and not by position. The frame header has to come before the scan,
                // otherwise there are no components to match.
                for (Component& comp : info.components) {
                    if (comp.id == static_cast<std::uint8_t>(seg[1 + 2 * c])) {
                        comp.dc = static_cast<std::uint8_t>(seg[2 + 2 * c]) >> 4;
                        comp.ac = seg[2 + 2 * c] & 15;
                    }
                }
            }
            // Everything up to the last two bytes, where the end marker is expected.
            info.scan = j.substr(i, j.size() - 2 - i);
            // Leaves the marker loop: what follows is entropy-coded data and cannot be walked as
            // segments.
            break;
        }
    }
    info.baseline = sawSOF0 && !otherFrame;
    return info;
}

// Bits of the entropy-coded data, with the stuffed zero after 0xFF skipped.
class BitReader {
public:
    explicit BitReader(const std::string& data) : d_(data) {}
    // Delivers bits from the highest to the lowest of each byte. Running out of data throws, which
    // fails the test instead of decoding invented bits.
    int bit() {
        if (bits_ == 0) {
            if (pos_ >= d_.size()) throw std::runtime_error("scan ended");
            cur_ = static_cast<std::uint8_t>(d_[pos_++]);
            if (cur_ == 0xFF && pos_ < d_.size() && d_[pos_] == 0) ++pos_;
            bits_ = 8;
        }
        return (cur_ >> --bits_) & 1;
    }
    int bits(int n) {
        int v = 0;
        while (n-- > 0) v = (v << 1) | bit();
        return v;
    }
    // Lengthens the code bit by bit until the table knows it. No code is the beginning of another,
    // so the first match is the right one; after 16 bits, the longest length allowed, the data is
    // not valid.
    int symbol(const Huffman& h) {
        int code = 0;
        for (int length = 1; length <= 16; ++length) {
            code = (code << 1) | bit();
            auto it = h.codes.find({length, code});
            if (it != h.codes.end()) return it->second;
        }
        throw std::runtime_error("no such Huffman code");
    }
    // The signed value of an s-bit magnitude category.
    int value(int s) {
        // Category 0 stands for the value zero and has no further bits in the stream, so none may
        // be consumed.
        if (s == 0) return 0;
        const int v = bits(s);
        // A leading 1 bit means a positive value, a leading 0 a negative one. With s = 3, the bits
        // 101 give 5, while 010 is 2, below 4, and gives 2 - 8 + 1 = -5.
        return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
    }

private:
    // Only a reference: the string must outlive the reader.
    const std::string& d_;
    std::size_t pos_ = 0;
    int bits_ = 0;
    std::uint8_t cur_ = 0;
};

// The mean sample of the first block of each component (Y, Cb, Cr): the DC
// coefficient of the first MCU, dequantised, plus the level shift.
std::vector<double> firstBlockMeans(const JpegInfo& info) {
    BitReader r(info.scan);
    std::vector<double> means;
    for (const Component& c : info.components) {
        // With 2x2 luma and 1x1 chroma this is 4, 1 and 1, so the first MCU has six blocks, and
        // all the luma blocks must be read to reach Cb.
        const int blocks = (c.sampling >> 4) * (c.sampling & 15);
        for (int b = 0; b < blocks; ++b) {
            // DC values are stored as the difference from the previous block of the same
            // component, starting from 0. For the first block the difference is the value itself,
            // which is why only b == 0 is used.
            const int dc = r.value(r.symbol(info.huffman.at(c.dc)));
            // The DC coefficient is eight times the mean of the block. A value of 10 with a
            // quantiser of 5 gives 50 / 8 + 128 = 134.25.
            if (b == 0) means.push_back(dc * info.quant.at(c.table)[0] / 8.0 + 128);
            for (int k = 1; k < 64;) {  // skip the AC coefficients
                const int rs = r.symbol(info.huffman.at(16 + c.ac));
                // A size of 0 ends the block, except with a run of 15: that symbol stands for 16
                // zeros, and the block goes on.
                if ((rs & 15) == 0 && (rs >> 4) != 15) break;  // end of block
                r.value(rs & 15);
                // The run of zeros plus the coefficient itself: 0x23 skips two zeros and one value
                // of 3 bits, so k moves on by 3.
                k += (rs >> 4) + 1;
            }
        }
    }
    return means;
}

TEST(ImageCodecJPEG, BaselineFourTwoZeroOfTheRightSize) {
    // Wine's encoder ignores the quality (it always uses 75), so nothing
    // here compares results across qualities.
    struct Case {
        int w, h, quality;
    };
    // Sizes below, at and between multiples of the 16-pixel MCU, together with both ends of the
    // quality range. The header must give the true size and not the padded one.
    const Case cases[] = {{1, 1, 85}, {33, 17, 72}, {16, 16, 60}, {1240, 9, 100}, {7, 300, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.quality);
        Image img(c.w, c.h, Rgba{10, 200, 30, 0});
        // A first row that differs from the rest, so the picture is not uniform. The red value
        // wraps around at 256: x = 40 gives 280, stored as 24.
        for (int x = 0; x < c.w; ++x) img.set(x, 0, Rgba{static_cast<std::uint8_t>(x * 7), 0, 255, 255});
        Result<std::string> jpeg = encodeJPEG(img, c.quality);
        ASSERT_TRUE(jpeg.ok()) << jpeg.error().text();
        const JpegInfo info = readJpeg(*jpeg);
        ASSERT_EQ(info.error, "");
        EXPECT_TRUE(info.baseline);
        EXPECT_TRUE(info.endsWithEOI);
        EXPECT_EQ(info.width, c.w);
        EXPECT_EQ(info.height, c.h);
        ASSERT_EQ(info.components.size(), 3u);
        EXPECT_EQ(info.components[0].sampling, 0x22);  // luma 2x2
        EXPECT_EQ(info.components[1].sampling, 0x11);  // chroma 1x1
        EXPECT_EQ(info.components[2].sampling, 0x11);
        // A component that refers to a table the file does not define could not be decoded.
        for (const Component& comp : info.components) EXPECT_EQ(info.quant.count(comp.table), 1u);
    }
}

// The colours reach the file in the right channels, and alpha is not read.
TEST(ImageCodecJPEG, ColoursOfAUniformPicture) {
    // The alpha values differ on purpose: the blue with alpha 0 and the green with 128 must come
    // out as strong as if they were opaque, neither blended nor blackened.
    const Rgba colours[] = {{255, 0, 0, 255}, {0, 0, 255, 0}, {0, 255, 0, 128}, {200, 200, 200, 255}};
    for (const Rgba& c : colours) {
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a));
        // 16x16 is exactly one MCU with 2x2 luma, so the first blocks need no padding and their
        // mean is the colour of the whole picture.
        Result<std::string> jpeg = encodeJPEG(Image(16, 16, c), 85);
        ASSERT_TRUE(jpeg.ok()) << jpeg.error().text();
        const JpegInfo info = readJpeg(*jpeg);
        ASSERT_EQ(info.error, "");
        ASSERT_EQ(info.components.size(), 3u);
        const std::vector<double> ycc = firstBlockMeans(info);
        const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        // Capped because pure blue comes to 0.5 * 255 + 128 = 255.5, more than a sample can hold;
        // the same goes for Cr with pure red.
        const double cb = std::min(255.0, -0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b + 128);
        const double cr = std::min(255.0, 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b + 128);
        ASSERT_EQ(ycc.size(), 3u);
        // The margin of 6 absorbs quantisation and the rounding of different encoders, yet is far
        // smaller than the shift that swapped red and blue would cause.
        EXPECT_NEAR(ycc[0], y, 6);
        EXPECT_NEAR(ycc[1], cb, 6);
        EXPECT_NEAR(ycc[2], cr, 6);
    }
}

TEST(ImageCodecJPEG, InvalidPictures) {
    Image badSize(4, 4);
    // One byte short of the 64 that 4x4 pixels of four bytes need. The dimensions look right, so
    // only a check of the buffer's size can catch it.
    badSize.pixels.pop_back();
    Image negative;
    negative.width = 3;
    negative.height = -1;
    const std::pair<Image, const char*> cases[] = {
        {Image(0, 5), "falha ao codificar a imagem JPEG: imagem inválida (0 × 5)"},
        {negative, "falha ao codificar a imagem JPEG: imagem inválida (3 × -1)"},
        {badSize, "falha ao codificar a imagem JPEG: imagem inválida (4 × 4)"},
    };
    // The message quotes the dimensions as they were given, even for the last case, where the
    // buffer is what does not fit.
    for (const auto& [img, want] : cases) {
        Result<std::string> jpeg = encodeJPEG(img, 85);
        ASSERT_FALSE(jpeg.ok()) << want;
        EXPECT_EQ(jpeg.error().text(), want);
    }
}

// --- Writing PNGs -------------------------------------------------------------

std::uint32_t crc32(std::string_view data) {
    std::uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : data) {
        c ^= b;
        // The subtraction turns the lowest bit into a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
    }
    return ~c;
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length counts the data alone, while the CRC covers type and data. An empty chunk such as
// IEND still has its type checked.
std::string chunk(std::string_view type, std::string_view data) {
    const std::string body = std::string(type) + std::string(data);
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
}

// A zlib stream of stored (uncompressed) blocks.
std::string zlibStored(std::string_view data) {
    // The two header bytes read as one number must be divisible by 31, and 0x7801 is 31 * 991;
    // changing one of them alone makes the stream invalid.
    std::string out = "\x78\x01";
    std::size_t pos = 0;
    // Runs at least once, so that empty data still gets the final block a deflate stream must
    // have.
    do {
        // A stored block gives its length in 16 bits, so longer data is split.
        const std::size_t n = std::min<std::size_t>(data.size() - pos, 65535);
        out += static_cast<char>(pos + n == data.size() ? 1 : 0);
        // The length goes low byte first and is followed by its complement, which decoders
        // compare. For n = 7 the four bytes are 07 00 F8 FF.
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(data.substr(pos, n));
        pos += n;
    } while (pos < data.size());
    std::uint32_t a = 1, b = 0;
    // The Adler-32 checksum of the uncompressed data, which closes the stream. Unlike the block
    // lengths it is written high byte first.
    for (unsigned char ch : data) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    return out + be32((b << 16) | a);
}

// rows: each row's bytes without the filter byte (filter 0 is added).
std::string makePng(int w, int h, int depth, int colourType, const std::vector<std::string>& rows,
                    const std::string& extra = "") {
    std::string ihdr = be32(w) + be32(h);
    ihdr += static_cast<char>(depth);
    ihdr += static_cast<char>(colourType);
    // Compression method, filter method and interlacing, all zero: the standard methods and no
    // interlacing.
    ihdr += std::string(3, '\0');
    std::string raw;
    // The zero is a char, so it really is put in front of the row; as a string literal "\0" it
    // would count as empty and add nothing.
    for (const std::string& row : rows) raw += '\0' + row;
    // The extra chunks go between IHDR and IDAT because a palette and its transparency must be
    // known before the image data.
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + extra + chunk("IDAT", zlibStored(raw)) + chunk("IEND", "");
}

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

TEST(ImageCodecPNG, EveryColourTypeGivesStraightRGBA) {
    struct Case {
        const char* name;
        std::string png;
        int w, h;
        std::vector<Rgba> want;  // row by row
    };
    // Samples of less than a byte fill it from the top: 0xA0 at one bit is 1, 0, 1 and then
    // padding, at two bits 2, 2, 0. The palette's tRNS has two entries for three colours, so the
    // last colour must come out opaque.
    const Case cases[] = {
        {"RGBA 8-bit",
         makePng(2, 2, 8, 6, {bytes({255, 0, 0, 255, 0, 255, 0, 128}), bytes({0, 0, 255, 0, 10, 20, 30, 40})}), 2, 2,
         {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {10, 20, 30, 40}}},
        {"RGB 8-bit", makePng(1, 1, 8, 2, {bytes({1, 2, 3})}), 1, 1, {{1, 2, 3, 255}}},
        {"grey 8-bit", makePng(2, 1, 8, 0, {bytes({0, 128})}), 2, 1, {{0, 0, 0, 255}, {128, 128, 128, 255}}},
        {"grey 1-bit", makePng(3, 1, 1, 0, {bytes({0xA0})}), 3, 1,
         {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}},
        {"grey and alpha 8-bit", makePng(1, 1, 8, 4, {bytes({200, 100})}), 1, 1, {{200, 200, 200, 100}}},
        // 2-bit indices 0,1,2 and 2,2,0; entry 1 half transparent.
        {"palette 2-bit with transparency",
         makePng(3, 2, 2, 3, {bytes({0x18}), bytes({0xA0})},
                 chunk("PLTE", bytes({255, 0, 0, 0, 255, 0, 0, 0, 255})) + chunk("tRNS", bytes({255, 128}))),
         3, 2, {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {255, 0, 0, 255}}},
        // Samples whose high and low bytes agree, so that every way of
        // taking 16 bits to 8 gives the same result.
        {"RGBA 16-bit",
         makePng(3, 1, 16, 6,
                 {bytes({0x40, 0x40, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  //
                         0x40, 0x40, 0x80, 0x80, 0xC0, 0xC0, 0x80, 0x80})}),
         3, 1, {{0x40, 0xFF, 0, 255}, {0, 0, 0xFF, 255}, {0x40, 0x80, 0xC0, 0x80}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<Image> img = decodePNG(c.png);
        ASSERT_TRUE(img.ok()) << img.error().text();
        ASSERT_EQ(img->width, c.w);
        ASSERT_EQ(img->height, c.h);
        // Four bytes per pixel without row padding. This must hold before the loops below read
        // pixels by position.
        ASSERT_EQ(img->pixels.size(), static_cast<std::size_t>(c.w * c.h * 4));
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                // The expected pixels are in row order, so (1, 1) of a picture 2 wide is entry 3.
                // For the RGBA case that is 10, 20, 30 with alpha 40, which also shows that the
                // colours are not multiplied by alpha.
                const Rgba got = img->at(x, y), want = c.want[static_cast<std::size_t>(y * c.w + x)];
                EXPECT_EQ(got, want) << "(" << x << "," << y << ") got " << int(got.r) << "," << int(got.g) << ","
                                     << int(got.b) << "," << int(got.a);
            }
        }
    }
}

TEST(ImageCodecPNG, DamagedFilesFail) {
    const std::string good = makePng(2, 2, 8, 2, {std::string(6, '\x11'), std::string(6, '\x22')});
    // The undamaged picture must decode, otherwise the failures below would not prove that the
    // damage was noticed.
    ASSERT_TRUE(decodePNG(good).ok());
    std::string badCrc = good;
    // Past the 4 letters of the type this is offset 8 of the data: 2 bytes of zlib header, 5 of
    // block header and the filter byte come first. Only a pixel changes, from 0x11 to 0x44, and
    // the structure stays readable.
    badCrc[good.find("IDAT") + 12] ^= 0x55;  // inside the data: the CRC no longer matches
    std::string badSignature = good;
    badSignature[1] = 'X';
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"signature", badSignature},
        {"truncated inside the image data", good.substr(0, good.find("IDAT") + 10)},
        {"CRC", badCrc},
        {"a JPEG", *encodeJPEG(Image(2, 2, Rgba{1, 2, 3, 255}), 85)},
    };
    for (const auto& [what, png] : cases) {
        Result<Image> img = decodePNG(png);
        ASSERT_FALSE(img.ok()) << what;
        // Only the beginning is fixed, because the reason after it may differ between the
        // platforms' decoders.
        EXPECT_EQ(img.error().text().rfind("imagem PNG ilegível: ", 0), 0u) << what << ": " << img.error().text();
    }
}

}  // namespace
}  // namespace tavrin::imagecodec
