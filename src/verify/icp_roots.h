// The ICP-Brasil root certificates the program trusts on every platform,
// whatever the system's own trust says: few systems outside Windows ship
// them.
#pragma once

#include <span>
#include <string_view>

namespace tavrin::verify {

struct IcpRoot {
    std::string_view name;
    std::string_view der;
};

// Autoridade Certificadora Raiz Brasileira v5, v2 and v12.
std::span<const IcpRoot> icpBrasilRoots();

// Whether the certificate is one of those roots (the same bytes).
bool isIcpBrasilRoot(std::string_view der);

}  // namespace tavrin::verify
