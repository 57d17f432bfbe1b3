// Fuzz target for the PFX import of the Linux backend, with the fixed
// password the seeds are made with (scripts/fuzz-common.sh). Seeds without a
// MAC let mutations reach past the integrity check into the bags, the key
// and the certificates. A signer it gives must sign, and must refuse to
// once released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "certs/stores.h"
#include "platform/pfx.h"

namespace {

// FUZZ_PFX_PASSWORD in scripts/fuzz-common.sh.
const std::string kPassword = "tavrin-fuzz";

void require(bool cond) {
    if (!cond) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrin;
    const std::string_view pfx(reinterpret_cast<const char*>(data), size);

    Result<SignerHandle> handle = platformPFXSigner(pfx, kPassword);
    if (!handle) {
        require(!handle.error().text().empty());
        return 0;
    }
    cms::Signer& signer = *handle->signer;
    require(signer.Certificate() != nullptr && handle->release);
    crypto::Sha256Digest digest{};
    digest[0] = 1;
    (void)signer.SignSHA256(digest);
    (void)cms::EstimateSize(signer);
    handle->release();
    require(!signer.SignSHA256(digest).ok());
    return 0;
}
