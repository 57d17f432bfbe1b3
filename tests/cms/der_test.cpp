/*
 * Checks the DER building blocks byte by byte against fixed encodings: lengths, tagged values,
 * integers, object identifiers, attributes, times and the conversion of raw ECDSA signatures. Two
 * helpers turn bytes into hex and back, so the expected values read as the encoding does on paper.
 * Bad input shows up in two ways: as a failed Result for data such as an absent integer or an
 * uneven signature, and as an exception for a malformed identifier.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "cms/cms.h"
#include "cms/der.h"

namespace tavrin::cms {
namespace {

using namespace std::chrono;

std::string hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: with a signed char, a byte of 80 or more would shift to
    // a negative index into digits.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(std::string_view h) {
    std::string out;
    // Takes two digits at a time, so "0080" gives the bytes 00 80. A lone digit at the end is
    // ignored.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

// Up to 127 the length is one byte. From 128 on, the first byte is 80 plus the number of length
// bytes that follow: 256 is 82 01 00. The cases sit on both sides of each step.
TEST(DerLen, ShortAndLongForms) {
    const struct {
        std::size_t n;
        const char* want;
    } cases[] = {
        {0, "00"},         {1, "01"},           {127, "7f"},          {128, "8180"},
        {255, "81ff"},     {256, "820100"},     {65535, "82ffff"},    {65536, "83010000"},
        {0x1000000, "8401000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(derLen(c.n)), c.want) << c.n;
}

TEST(Tlv, LengthFollowsContentSize) {
    EXPECT_EQ(hex(tlv(0x31, {})), "3100");
    EXPECT_EQ(hex(seq({"\x01", "\x02\x03"})), "3003010203");
    EXPECT_EQ(hex(octets("ab")), "04026162");
    // 128 and 256 content bytes need the long forms.
    EXPECT_EQ(hex(tlv(0x04, {std::string(128, 'x')}).substr(0, 3)), "048180");
    EXPECT_EQ(tlv(0x04, {std::string(128, 'x')}).size(), 3u + 128u);
    // The length counts the parts together: 200 + 56 = 256, so 82 01 00, although each part alone
    // would need only one length byte.
    EXPECT_EQ(hex(seq({std::string(200, 'x'), std::string(56, 'y')}).substr(0, 4)), "30820100");
    // The explicit size of 2 keeps the zero byte, which would otherwise end the string.
    EXPECT_EQ(hex(tlv(0xA0, std::vector<std::string>{std::string("\x05\x00", 2), std::string("\x05\x00", 2)})), "a00405000500");
}

// The top bit is the sign, so 128 needs 00 80 because 80 alone is -128, and -129 needs ff 7f. DER
// allows no byte beyond what the sign requires.
TEST(Integer, MinimalTwosComplement) {
    const struct {
        std::int64_t v;
        const char* want;
    } cases[] = {
        {0, "020100"},      {1, "020101"},         {127, "02017f"},     {128, "02020080"},
        {256, "02020100"},  {-1, "0201ff"},        {-128, "020180"},    {-129, "0202ff7f"},
        {INT64_MAX, "02087fffffffffffffff"},       {INT64_MIN, "02088000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(integer(c.v)), c.want) << c.v;
}

TEST(Integer, BigIntFromContentBytes) {
    const struct {
        const char* content;
        const char* want;
        std::int64_t value;
    } cases[] = {
        {"", "020100", 0},              // empty content is 0
        {"ff", "0201ff", -1},           // top bit set: negative
        {"0080", "02020080", 128},      // leading zero keeps it positive
        {"000080", "02020080", 128},    // redundant zero dropped
        {"ffff80", "020180", -128},     // redundant sign byte dropped
        {"00000001", "020101", 1},
        {"8000", "02028000", -32768},
    };
    for (const auto& c : cases) {
        const BigInt b = BigInt::fromTwosComplement(unhex(c.content));
        Result<std::string> enc = integer(b);
        ASSERT_TRUE(enc.ok());
        EXPECT_EQ(hex(*enc), c.want) << c.content;
        // toInt64 gives an optional, so this requires both that a value exists and that it is the
        // right one.
        EXPECT_EQ(b.toInt64(), c.value) << c.content;
    }
    // A 20-byte serial with its top bit set gets a zero in front.
    const std::string big = std::string(1, '\0') + std::string(20, '\xAB');
    EXPECT_EQ(hex(*integer(BigInt::fromTwosComplement(big))).substr(0, 6), "021500");
    // 21 bytes do not fit in 64 bits, and the result must be empty instead of a truncated number.
    EXPECT_FALSE(BigInt::fromTwosComplement(big).toInt64().has_value());

    Result<std::string> absent = integer(BigInt());
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().text(), "número inteiro ausente");
}

// Here the input is a magnitude with no sign: ff01 is 65281 and takes a zero in front, whereas
// fromTwosComplement would read the same bytes as negative. Empty input and a run of zeros both
// give 0.
TEST(UnsignedInt, MagnitudeBytes) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"00", "020100"},     {"0000", "020100"},       {"", "020100"},         {"01", "020101"},
        {"007f", "02017f"},   {"80", "02020080"},       {"000080", "02020080"}, {"ff01", "020300ff01"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(unsignedInt(unhex(c.in))), c.want) << c.in;
}

// The first two numbers share one value, 40 * first + second: 1.2 becomes 42, or 2a. Under 2 the
// second may pass 39, so 2.999 becomes 1079, which takes two base-128 bytes, 88 37.
TEST(MustOID, KnownIdentifiers) {
    const struct {
        const char* oid;
        const char* want;
    } cases[] = {
        {"1.2.840.113549.1.7.2", "06092a864886f70d010702"},
        {"1.2.840.113549.1.9.16.2.47", "060b2a864886f70d010910022f"},
        {"2.16.840.1.101.3.4.2.1", "0609608648016503040201"},
        {"1.2.840.10045.4.3.2", "06082a8648ce3d040302"},
        {"2.5.4.3", "0603550403"},
        {"2.999.3", "0603883703"},
        {"0.0", "060100"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(mustOID(c.oid)), c.want) << c.oid;
}

TEST(MustOID, UnencodableIdentifiersThrow) {
    // Covers too few numbers, a first above 2, a second above 39 under 1, empty components, stray
    // characters, a sign, and a number beyond 64 bits.
    for (const char* bad : {"", "1", "3.1", "1.40", "1..2", "1.2.", ".1.2", "1.2a", "1.-2", "1.2.99999999999999999999"}) {
        EXPECT_THROW(mustOID(bad), std::logic_error) << bad;
    }
}

TEST(Attribute, SequenceOfTypeAndSet) {
    // The outer length 18 is 24: 11 bytes for the type and 13 for the SET around the value.
    EXPECT_EQ(hex(attribute("1.2.840.113549.1.9.3", mustOID("1.2.840.113549.1.7.1"))),
              "301806092a864886f70d010903310b06092a864886f70d010701");
}

// Years 1950 to 2049 take UTCTime with two digits, others GeneralizedTime with four. Fractions go
// down, also before 1970: half a second before the epoch is 23:59:59 of 1969, where cutting toward
// zero would give 1970.
TEST(DerTime, UTCTimeAndGeneralizedTimeByYear) {
    const auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s) {
        return system_clock::time_point(sys_days(year{y} / month{mo} / day{d}) + hours(h) + minutes(mi) + seconds(s));
    };
    const struct {
        system_clock::time_point t;
        // The header is a literal of its own because a hex escape takes in every hex digit after
        // it, so \x0d followed directly by 49 would be read as one number.
        const char* want;
    } cases[] = {
        {at(2049, 12, 31, 23, 59, 59) + milliseconds(900), "\x17\x0d" "491231235959Z"},
        {at(2050, 1, 1, 0, 0, 0), "\x18\x0f" "20500101000000Z"},
        {at(1950, 1, 1, 0, 0, 0), "\x17\x0d" "500101000000Z"},
        {at(1949, 12, 31, 23, 59, 59), "\x18\x0f" "19491231235959Z"},
        {at(2026, 3, 5, 17, 7, 9), "\x17\x0d" "260305170709Z"},
        {at(1969, 12, 31, 23, 59, 59) + milliseconds(500), "\x17\x0d" "691231235959Z"},
    };
    for (const auto& c : cases) {
        Result<std::string> enc = derTime(c.t);
        ASSERT_TRUE(enc.ok());
        EXPECT_EQ(*enc, c.want);
    }
}

TEST(ECDSARawToDER, SplitsHalvesIntoIntegers) {
    std::string raw(64, '\x11');
    // Sets the top bit of r only, so the two halves need INTEGERs of different lengths.
    raw[0] = '\x80';
    Result<std::string> der = ECDSARawToDER(raw);
    ASSERT_TRUE(der.ok());
    // r takes a zero byte in front (33 bytes), s stays 32 bytes.
    EXPECT_EQ(hex(der->substr(0, 5)), "3045022100");
    // Skips the SEQUENCE header, the header of r and its 33 bytes to land on s.
    EXPECT_EQ(hex(der->substr(2 + 2 + 33, 2)), "0220");
    EXPECT_EQ(der->size(), 2u + 35u + 34u);

    // Leading zeros of a half are dropped.
    EXPECT_EQ(hex(*ECDSARawToDER(unhex("000001000002"))), "3006020101020102");

    // Empty input has no halves and an odd length cannot be split evenly; both are refused with
    // the same message.
    for (const std::string& bad : {std::string(), std::string(63, '\x01'), std::string(1, '\x01')}) {
        Result<std::string> r = ECDSARawToDER(bad);
        ASSERT_FALSE(r.ok()) << bad.size();
        EXPECT_EQ(r.error().text(), "assinatura ECDSA em formato inesperado");
    }
}

}  // namespace
}  // namespace tavrin::cms
