// The summary of one certificate for lists, and the names shown for a
// certificate on lists and on the stamp.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cms/certificate.h"

namespace tavrin {

struct certInfo {
    std::string Store;       // "store"
    std::string Thumbprint;  // "thumbprint"
    std::string Subject;     // "subject"
    std::string Issuer;      // "issuer"
    std::string NotAfter;    // "not_after", DD/MM/YYYY HH:MM in local time
    bool IsICP = false;          // "is_icp": decided by the chain, not here
    bool HasPrivateKey = false;  // "has_private_key"
    bool Expired = false;        // "expired"
    bool Supported = false;      // "supported"
};

// Whether a certificate is ICP-Brasil, judged by the chain that the
// certificate and the issuers at hand (its store's, its token's) lead to.
using IcpChainCheck = std::function<bool(const ParsedCert& cert, const std::vector<ParsedCert>& issuers)>;

// Describes a certificate for a list. Never fails: bytes that do not parse
// still give an entry with their thumbprint. now decides "expired". IsICP
// is left false: what the name says proves nothing, and only the caller
// holds the issuers to check the chain with.
certInfo describeCert(std::string_view der, const std::string& store, bool hasPrivateKey,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The common name when it holds anything but white space, else the name's
// text form.
std::string displayName(const Name& name);

// The holder's name for the stamp: the subject's display name without the
// ":" and CPF/CNPJ digits that ICP-Brasil common names end with.
std::string holderName(const ParsedCert& cert);

}  // namespace tavrin
