// Any bytes as one frame: the request reader, dispatch and the answer's
// encoding must never crash, whatever the extension sends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/envelope.h"
#include "host/loop.h"

namespace {

// Echoes every field back, so that the writer sees what the reader made.
tavrin::Envelope echo(tavrin::request& req) {
    tavrin::json::Object placement;
    if (req.Placement) {
        placement = {{"page", req.Placement->Page}, {"x", req.Placement->X}, {"y", req.Placement->Y},
                     {"w", req.Placement->W},       {"h", req.Placement->H}};
    }
    return tavrin::ok({{"operation", req.Operation}, {"pdf_base64", std::string(req.PDFBase64)}, {"pdf_name", req.PDFName},
                       {"page", req.Page}, {"placement", placement}, {"store", req.Store},
                       {"thumbprint", req.Thumbprint}, {"pfx_base64", req.PFXBase64}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavrin::setRouteForTesting(echo);
    const tavrin::Envelope env = tavrin::dispatch(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)tavrin::encodeEnvelope(env);
    return 0;
}
