#include "verify/icp_chain.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "certs/certparse.h"
#include "verify/icp_roots.h"

namespace tavrin::verify {

namespace {

std::vector<std::string>& testRoots() {
    static std::vector<std::string> roots;
    return roots;
}

std::vector<std::string_view> icpAnchors() {
    std::vector<std::string_view> anchors;
    if (!testRoots().empty()) {
        anchors.assign(testRoots().begin(), testRoots().end());
        return anchors;
    }
    for (const IcpRoot& root : icpBrasilRoots()) anchors.push_back(root.der);
    return anchors;
}

}  // namespace

bool isIcpBrasilByChain(const ParsedCert& cert, const std::vector<ParsedCert>& issuers, std::int64_t at,
                        const ChainBuilder& build) {
    // Only a certificate that claims ICP-Brasil is worth building a chain
    // for: every ICP-Brasil certificate names it in its O or OU.
    if (!isICPBrasil(cert)) return false;
    std::vector<std::string_view> pool;
    for (const ParsedCert& c : issuers) pool.push_back(c.raw);
    const std::vector<std::string_view> anchors = icpAnchors();
    const ChainResult chain = build(cert.raw, pool, anchors, at);
    if (chain.status != ChainStatus::Trusted || chain.chain.empty()) return false;
    // Trusted may also mean a root of the system's: only the ICP-Brasil
    // roots count.
    for (std::string_view root : anchors) {
        if (chain.chain.back() == root) return true;
    }
    return false;
}

IcpChainCheck icpBrasilChainCheck() {
    return [](const ParsedCert& cert, const std::vector<ParsedCert>& issuers) {
        const auto now = std::chrono::system_clock::now();
        return isIcpBrasilByChain(cert, issuers, std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count());
    };
}

void setIcpRootsForTesting(std::vector<std::string> roots) { testRoots() = std::move(roots); }

}  // namespace tavrin::verify
