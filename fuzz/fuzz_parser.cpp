// Fuzz target for the object parser: direct objects and indirect objects with
// streams. Whatever parses must write back to text that parses to the same
// object again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pdfcore/objects.h"
#include "pdfcore/parser.h"

using namespace tavrin::pdf;
using tavrin::Result;

namespace {

std::string written(const Object& o) {
    std::string out;
    WriteObject(out, o);
    return out;
}

void checkRoundTrip(const Object& o) {
    const std::string once = written(o);
    Parser again(once);
    Result<Object> back = again.parseObject();
    if (!back || written(*back) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // A run of direct objects, as in an array body or an object stream.
    Parser p(bytes);
    for (int i = 0; i < 64 && !p.lex().atEnd(); i++) {
        const std::size_t before = p.pos();
        Result<Object> o = p.parseObject();
        if (!o) break;
        checkRoundTrip(*o);
        asInt(*o);
        asFloat(*o);
        if (p.pos() == before) break;
    }

    // The same bytes as an indirect object whose /Length may be indirect.
    Parser ind(bytes, 0, [](std::int64_t num, std::int64_t) { return IntResult{num % 64, num % 3 != 0}; });
    Result<Indirect> r = ind.parseIndirect();
    if (r) {
        if (StreamPtr s = r->obj.stream()) {
            // The data is a view inside the input.
            if (s->Raw.data() < bytes.data() || s->Raw.data() + s->Raw.size() > bytes.data() + bytes.size()) {
                std::abort();
            }
        } else {
            checkRoundTrip(r->obj);
        }
    }
    return 0;
}
