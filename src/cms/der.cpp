/*
 * Builds DER elements from the inside out: callers encode the children first, and tlvOf measures
 * the finished bytes and puts tag and length in front. The other encoders work out only their
 * content and end in that helper, so the length rules stay in derLen. No state is shared between
 * calls. An absent integer or an unencodable year comes back as a failed Result, while a malformed
 * object identifier throws.
 */
#include "cms/der.h"

#include <stdexcept>

#include "common/text.h"

namespace tavrin::cms {

std::string derLen(std::size_t n) {
    if (n <= 127) return std::string(1, static_cast<char>(n));
    std::string be;
    // Prepending puts the most significant byte first, and stopping at zero leaves no leading zero
    // byte: 300 (0x12C) becomes 01 2C, and the field 82 01 2C.
    for (std::size_t v = n; v != 0; v >>= 8) be.insert(be.begin(), static_cast<char>(v & 0xFF));
    return static_cast<char>(0x80 + be.size()) + be;
}

namespace {

template <class Parts>
std::string tlvOf(std::uint8_t tag, const Parts& parts) {
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    std::string out(1, static_cast<char>(tag));
    out += derLen(total);
    out.reserve(out.size() + total);
    for (const auto& p : parts) out.append(p.data(), p.size());
    return out;
}

}  // namespace

std::string tlv(std::uint8_t tag, std::initializer_list<std::string_view> parts) { return tlvOf(tag, parts); }

std::string tlv(std::uint8_t tag, const std::vector<std::string>& parts) { return tlvOf(tag, parts); }

std::string seq(std::initializer_list<std::string_view> parts) { return tlvOf(0x30, parts); }

std::string octets(std::string_view bytes) { return tlv(0x04, {bytes}); }

std::string integer(std::int64_t v) { return tlv(0x02, {BigInt::fromInt64(v).bytes()}); }

Result<std::string> integer(const BigInt& v) {
    if (v.absent()) return Error("número inteiro ausente");
    return tlv(0x02, {v.bytes()});
}

std::string unsignedInt(std::string_view magnitude) {
    while (magnitude.size() > 1 && magnitude[0] == '\0') magnitude.remove_prefix(1);
    std::string content;
    // Without the extra zero a magnitude of 80 would read as -128; with it the content is 00 80.
    // Empty input gets it too, as an INTEGER needs at least one content byte.
    if (magnitude.empty() || (static_cast<unsigned char>(magnitude[0]) & 0x80) != 0) content.push_back('\0');
    content.append(magnitude);
    return tlv(0x02, {content});
}

std::string mustOID(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    std::size_t pos = 0;
    while (true) {
        const std::size_t dot = dotted.find('.', pos);
        const std::string_view part = dotted.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // Nineteen digits stay below 10^19, which fits 64 bits, so the sum below cannot wrap. The
        // empty test catches doubled, leading and trailing dots.
        if (part.empty() || part.size() > 19) throw std::logic_error("identificador de objeto inválido: " + std::string(dotted));
        std::uint64_t v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') throw std::logic_error("identificador de objeto inválido: " + std::string(dotted));
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        arcs.push_back(v);
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || arcs[1] > UINT64_MAX - 80) {
        throw std::logic_error("identificador de objeto inválido: " + std::string(dotted));
    }
    std::string body;
    // Seven bits a byte, high group first, with the top bit set on all but the last: 113549
    // becomes 86 F7 0D.
    auto base128 = [&body](std::uint64_t v) {
        std::string group(1, static_cast<char>(v & 0x7F));
        for (v >>= 7; v != 0; v >>= 7) group.insert(group.begin(), static_cast<char>(0x80 | (v & 0x7F)));
        body += group;
    };
    // The first two arcs share one number, so 1.2 becomes 42 (2A); the limit of 40 checked above
    // keeps that reversible.
    base128(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) base128(arcs[i]);
    return tlv(0x06, {body});
}

std::string attribute(std::string_view oid, std::string_view value) {
    return seq({mustOID(oid), tlv(0x31, {value})});
}

Result<std::string> derTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps the time of day non-negative for moments before 1970.
    const auto secs = floor<seconds>(t);
    const auto days = floor<std::chrono::days>(secs);
    const year_month_day ymd{days};
    const hh_mm_ss hms{secs - days};
    const int y = static_cast<int>(ymd.year());
    if (y < 0 || y > 9999) return Error("data de assinatura fora do intervalo codificável");
    const unsigned mo = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
    const auto h = static_cast<unsigned>(hms.hours().count()), mi = static_cast<unsigned>(hms.minutes().count()),
               s = static_cast<unsigned>(hms.seconds().count());
    // UTCTime holds two year digits, read as 1950 to 2049; 2050 written that way would come back
    // as 1950.
    if (y >= 1950 && y <= 2049) {
        return tlv(0x17, {strprintf("%02d%02u%02u%02u%02u%02uZ", y % 100, mo, d, h, mi, s)});
    }
    return tlv(0x18, {strprintf("%04d%02u%02u%02u%02u%02uZ", y, mo, d, h, mi, s)});
}

}  // namespace tavrin::cms
