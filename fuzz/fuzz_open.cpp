// Fuzz target for opening a document and walking it: the cross-reference
// chain, object access with object streams, Resolve and the page tree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdfcore/pages.h"
#include "pdfcore/reader.h"

using namespace tavrin::pdf;
using tavrin::Result;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)Info(bytes);

    Result<std::unique_ptr<Reader>> opened = Open(bytes);
    if (!opened) return 0;
    Reader& r = **opened;
    r.IsEncrypted();
    r.NextObjNum();
    Result<std::vector<Page>> pages = r.Pages();
    if (pages) {
        for (const Page& p : *pages) {
            const Size s = p.DisplaySize();
            if (!(s.Width > 0) || !(s.Height > 0) || p.Rotate % 90 != 0) __builtin_trap();
        }
    }
    // Every object the cross-reference names, within reason.
    const std::int64_t n = std::min<std::int64_t>(r.NextObjNum(), 4096);
    for (std::int64_t i = 0; i < n; i++) {
        Result<Object> o = r.GetObject(i);
        if (o) {
            r.Resolve(*o);
            r.readBox(*o);
        }
        r.ResolveDict(Ref{i, 0});
    }
    return 0;
}
