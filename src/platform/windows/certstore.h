// The Windows certificate stores: the personal store ("MY") of the current
// user and of the machine, read only, behind the shared store logic of
// host/stores.h. Also what the signers read from a certificate context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cms/certificate.h"
#include "common/error.h"
#include "certs/stores.h"
#include "platform/windows/calls.h"

namespace tavrin::win {

// The existing "MY" system store at a location (the row's flag), read only.
// The failure's text is the system's message for the error code.
Result<StoreHandle> openMyStore(Calls& calls, std::uint32_t locationFlag);

// A copy of the context's encoded certificate; empty when it has none.
std::string certDER(const CertContext* cert);

// True when Windows records a key provider for the certificate. It does not
// prove that the key can be used.
bool hasKeyProvInfo(Calls& calls, const CertContext* cert);

// The certificate's chain, itself first and its issuers upwards, as far as
// Windows builds it from its caches and the additional store (null for
// none), never from the network. Elements without bytes or that do not parse
// are left out; an empty list stands for no chain.
std::vector<ParsedCert> buildChain(Calls& calls, const CertContext* cert, StoreHandle additionalStore);

// The store table's stores as the shared store logic sees them.
class WinStoreBackend final : public StoreBackend {
public:
    explicit WinStoreBackend(Calls& calls) : calls_(calls) {}
    Result<std::unique_ptr<OpenStore>> openStore(const StoreRow& row) override;
    std::string notFoundText() const override;

private:
    Calls& calls_;
};

CertListing platformListCerts(Calls& calls, const IcpChainCheck& isIcp = {});

// The open store positioned on the certificate with this thumbprint, in
// the store chosen by the label.
Result<std::unique_ptr<OpenStore>> findCert(Calls& calls, std::string_view label, std::string_view thumbprint);

// A signer over a store certificate: its key is acquired at the first
// signature and kept for the next ones. The release action frees the key,
// the context, then closes the store.
Result<SignerHandle> platformStoreSigner(Calls& calls, const std::string& store, const std::string& thumbprint);

}  // namespace tavrin::win
