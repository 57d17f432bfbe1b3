// The DER encoders of the CMS builder. Each returns a new byte string with
// every length definite and minimal; lengths are always computed from the
// children, never written by hand.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cms/certificate.h"
#include "common/error.h"

namespace tavrin::cms {

// The DER length field of n: short form up to 127, else 0x80+k and k
// big-endian bytes without a leading zero.
std::string derLen(std::size_t n);

// tag, derLen of the parts' total size, then the parts in order.
std::string tlv(std::uint8_t tag, std::initializer_list<std::string_view> parts);
std::string tlv(std::uint8_t tag, const std::vector<std::string>& parts);

// SEQUENCE (0x30) of the parts.
std::string seq(std::initializer_list<std::string_view> parts);

// OCTET STRING (0x04).
std::string octets(std::string_view bytes);

// INTEGER in minimal two's-complement form.
std::string integer(std::int64_t v);
// Fails when the value is absent.
Result<std::string> integer(const BigInt& v);

// INTEGER of the unsigned big-endian magnitude (leading zeros dropped, one
// zero byte added when the top bit is set). An empty input counts as 0.
std::string unsignedInt(std::string_view magnitude);

// OBJECT IDENTIFIER of a dotted identifier. An identifier that cannot be
// encoded is a programming error and throws std::logic_error.
std::string mustOID(std::string_view dotted);

// SEQUENCE { OBJECT IDENTIFIER oid, SET { value } }.
std::string attribute(std::string_view oid, std::string_view value);

// UTCTime for the years 1950 to 2049, GeneralizedTime otherwise; the time
// is taken in UTC and truncated to whole seconds.
Result<std::string> derTime(std::chrono::system_clock::time_point t);

}  // namespace tavrin::cms
