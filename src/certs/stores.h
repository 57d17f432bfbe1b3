// The certificate stores the host looks at, and the logic that every
// platform shares on top of them: listing with one diagnostic per store,
// finding the chosen certificate by its thumbprint, trimming a chain to the
// certificates a signature carries, and making a store signer. A platform
// backend supplies only the opening of a store and what an open store can
// say about, and do with, its certificates (StoreBackend and OpenStore).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cms/certificate.h"
#include "cms/cms.h"
#include "common/error.h"
#include "certs/certinfo.h"
#include "platform/crypto.h"

namespace tavrin {

// One row of the store table: the label the lists show (and the extension
// sends back), and the system-store location flag of the platform where
// stores are system stores.
struct StoreRow {
    const char* label;
    std::uint32_t locationFlag;
};

// Always looked at in this order.
inline constexpr std::array<StoreRow, 2> kStoreTable{{
    {"CurrentUser", 0x10000},
    {"LocalMachine", 0x20000},
}};

// What happened in one store during a listing.
struct storeDiag {
    std::string Store;          // "store"
    std::int64_t Enumerated = 0;  // "enumerated": certificates described
    std::string Error;          // "error": why the store did not open; left out when empty
};

// What a key kept for several signatures tells about the last one and
// about its PIN.
struct KeyState {
    bool pinEachTime = false;  // the key demands its PIN at every signature
    bool wrongPIN = false;     // the last signature failed on a wrong PIN
    bool gone = false;         // the key's card or token went away
    bool blocked = false;      // the card or token refuses its PIN for good
};

// An open store walked one certificate at a time. Destroying it releases the
// current certificate and closes the store.
class OpenStore {
public:
    virtual ~OpenStore() = default;

    // Moves to the next certificate (the first one on the first call);
    // false at the end of the store.
    virtual bool next() = 0;

    // A copy of the current certificate's encoded bytes; empty when it has
    // none.
    virtual std::string certDER() = 0;

    // Whether the platform records a private key for the current
    // certificate. Never asks the user for anything.
    virtual bool hasPrivateKey() = 0;

    // The current certificate's chain, itself first and then its issuers
    // upwards, as far as the platform can build it without the network.
    // Never fails: elements that do not parse are left out, and an empty
    // list stands for no chain.
    virtual std::vector<ParsedCert> buildChain() = 0;

    // Signs a SHA-256 digest with the current certificate's private key
    // (`cert` is its parse). May ask the user for a PIN. RSA: PKCS #1 v1.5
    // over the SHA-256 DigestInfo; ECDSA: the DER Ecdsa-Sig-Value.
    // The key, once used, stays ready for the next signature (one PIN)
    // until the store is destroyed.
    virtual Result<std::string> signSHA256(const ParsedCert& cert, const crypto::Sha256Digest& digest) = 0;

    // The state of the current certificate's key after its last signature.
    virtual KeyState keyState() const = 0;
};

class StoreBackend {
public:
    virtual ~StoreBackend() = default;

    // Opens the row's store read-only, positioned before its first
    // certificate. The failure's text is the system's own words.
    virtual Result<std::unique_ptr<OpenStore>> openStore(const StoreRow& row) = 0;

    // The failure of a thumbprint that is not in the chosen store, naming
    // where the certificates live on this platform.
    virtual std::string notFoundText() const = 0;
};

struct CertListing {
    std::vector<certInfo> certificates;
    std::vector<storeDiag> stores;
};

// Lists every store of the table in order: each certificate with bytes is
// described and counted, nothing filtered, merged or sorted; a store that
// does not open keeps its failure text in its diagnostic. Never fails. A
// certificate is marked ICP-Brasil when `isIcp` says so of it and the chain
// its store builds; without a check none is.
CertListing listCerts(StoreBackend& backend, const IcpChainCheck& isIcp = {});

// The row for a label: "LocalMachine" exactly, else "CurrentUser".
const StoreRow& storeRowFor(std::string_view label);

// Opens the chosen store and walks it to the first certificate whose
// thumbprint equals the normalised one; the returned store is positioned on
// it. Only that store is searched.
Result<std::unique_ptr<OpenStore>> findCert(StoreBackend& backend, std::string_view label,
                                            std::string_view thumbprintText);

// The certificates a signature carries besides the signer's own: the chain
// in order, without the signer's certificate and without self-issued ones,
// at most 8.
std::vector<ParsedCert> trimChain(const std::vector<ParsedCert>& chain, const ParsedCert& signer);

// A signer with the action that frees what stands behind it. The caller
// runs the release exactly once, after the signer's last use.
struct SignerHandle {
    std::shared_ptr<cms::Signer> signer;
    std::function<void()> release;
    // The key's state after its last signature; empty for keys that have
    // neither a PIN nor a device (a PFX).
    std::function<KeyState()> keyState;
};

// The signer of a store certificate chosen by label and thumbprint: found,
// parsed, checked for a private key, with its trimmed chain. Its key is
// used only when it signs, and kept ready from then on until the release.
Result<SignerHandle> storeSigner(StoreBackend& backend, std::string_view label, std::string_view thumbprintText);

}  // namespace tavrin
