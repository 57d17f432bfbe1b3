// Fuzz target: Prepare over arbitrary bytes. A document it accepts must come
// back with the input as an untouched prefix, a placeholder that matches the
// record, and room for a signature of the reserved size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pdfcore/sign.h"

namespace {

void require(bool cond) {
    if (!cond) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrin::pdf;
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    PrepareOptions o;
    // Alternate between an invisible signature and a stamp, so both object
    // sets are built, depending on the input's length.
    if (size % 2 == 0) {
        o.Placement = Placement{0, 0.5, 0.75, 0.45, 0.2};
        o.Title = "ASSINADO DIGITALMENTE";
        o.Holder = "TITULAR DE TESTE";
        o.Lines = {"Data: 05/03/2026 14:07:09 -03:00"};
    }
    o.SigningTime = ZonedTime{1772730429, -3 * 3600};
    o.SignerName = "Titular";
    o.AppName = "Tavrin Sign";
    o.AppVersion = "2.0.1";
    o.Reserve = 32;

    auto p = Prepare(in, o);
    if (!p.ok()) {
        require(!p.error().text().empty());
        return 0;
    }
    const std::string& out = p->Data;
    require(out.size() > in.size() && std::string_view(out).substr(0, in.size()) == in);
    require(p->cEnd - p->cStart == 2 * p->Reserve + 2);
    require(p->ByteRange[0] == 0 && p->ByteRange[1] == p->cStart && p->ByteRange[2] == p->cEnd);
    require(p->ByteRange[3] == static_cast<std::int64_t>(out.size()) - p->cEnd);
    require(out[static_cast<std::size_t>(p->cStart)] == '<' && out[static_cast<std::size_t>(p->cEnd - 1)] == '>');

    const std::size_t before = out.size();
    auto done = p->Embed(std::string(static_cast<std::size_t>(p->Reserve), '\x5A'));
    require(done.ok() && done->size() == before);
    return 0;
}
