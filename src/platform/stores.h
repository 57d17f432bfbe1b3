// The certificate stores of the platform: listing them and making a signer
// from one of their certificates. Each platform backend defines these on
// top of the shared store logic of host/stores.h.
#pragma once

#include <string>

#include "common/error.h"
#include "certs/stores.h"

namespace tavrin {

// Every certificate of every store, in store-table order, with one
// diagnostic per store; `isIcp` marks the ICP-Brasil ones from their
// chains. Never fails and never asks the user for anything.
CertListing platformListCerts(const IcpChainCheck& isIcp);

// The signer of the certificate with this thumbprint in the store with this
// label ("LocalMachine", else "CurrentUser"). The caller runs the release
// action exactly once, after the signer's last use.
Result<SignerHandle> platformStoreSigner(const std::string& store, const std::string& thumbprint);

}  // namespace tavrin
