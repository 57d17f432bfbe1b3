/*
 * Hands out the embedded DER certificates as views over byte arrays defined elsewhere, and answers
 * membership by comparing whole encodings, so callers compare bytes and not names.
 */
#include "verify/icp_roots.h"

#include <cstddef>

namespace tavrin::embedded {
extern const unsigned char kIcpRootV5[];
extern const std::size_t kIcpRootV5Size;
extern const unsigned char kIcpRootV2[];
extern const std::size_t kIcpRootV2Size;
extern const unsigned char kIcpRootV12[];
extern const std::size_t kIcpRootV12Size;
}  // namespace tavrin::embedded

namespace tavrin::verify {

namespace {

std::string_view bytes(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

}  // namespace

std::span<const IcpRoot> icpBrasilRoots() {
    // Built on the first call and static, so the returned span and its views stay valid until the
    // program ends.
    static const IcpRoot roots[] = {
        {"Autoridade Certificadora Raiz Brasileira v5", bytes(embedded::kIcpRootV5, embedded::kIcpRootV5Size)},
        {"Autoridade Certificadora Raiz Brasileira v2", bytes(embedded::kIcpRootV2, embedded::kIcpRootV2Size)},
        {"Autoridade Certificadora Raiz Brasileira v12", bytes(embedded::kIcpRootV12, embedded::kIcpRootV12Size)},
    };
    return roots;
}

// A certificate with the same name or key but other bytes does not match.
bool isIcpBrasilRoot(std::string_view der) {
    for (const IcpRoot& root : icpBrasilRoots()) {
        if (root.der == der) return true;
    }
    return false;
}

}  // namespace tavrin::verify
