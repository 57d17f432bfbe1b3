// The ICP-Brasil roots the program ships are exactly the published ones.
#include "verify/icp_roots.h"

#include <gtest/gtest.h>

#include "certs/certparse.h"
#include "platform/crypto.h"

namespace tavrin::verifytest {
namespace {

// Writes the SHA-256 of the DER bytes as uppercase hex pairs joined by colons, the form of the
// expected strings below. Byte 0xCA gives digits[12] and digits[10], "CA"; the colon goes before
// every pair but the first.
std::string fingerprint(std::string_view der) {
    const crypto::Sha256Digest d = crypto::sha256(der);
    std::string out;
    for (std::uint8_t b : d) {
        static const char* digits = "0123456789ABCDEF";
        if (!out.empty()) out += ':';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(IcpRoots, FingerprintsAndNamesAreThePublishedOnes) {
    const auto roots = verify::icpBrasilRoots();
    // Must stop the test on a mismatch, since the checks below index three roots. Their order
    // matters too: each position has its own fingerprint.
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(fingerprint(roots[0].der),
              "CA:A5:3F:C6:09:1C:69:51:88:7C:97:6E:37:8F:6E:F8:9A:A6:37:7C:55:D9:7B:64:75:42:2B:71:ED:7E:9B:17");
    EXPECT_EQ(fingerprint(roots[1].der),
              "FB:47:D9:2A:99:09:FD:4F:A9:BE:C0:27:37:54:3E:1F:35:14:CE:D7:47:40:7A:8D:9C:FA:39:7B:09:15:06:7C");
    EXPECT_EQ(fingerprint(roots[2].der),
              "D8:47:8E:37:CE:19:C6:90:CF:65:73:81:E6:8F:E6:00:E4:E1:A0:42:53:68:30:F0:68:47:E0:3E:55:4C:4B:01");
    for (const auto& root : roots) {
        Result<ParsedCert> cert = parseCert(root.der);
        ASSERT_TRUE(cert);
        EXPECT_EQ(cert->subject.commonName, root.name);
        // Issuer and subject are compared as raw bytes, as a root names itself as issuer.
        EXPECT_EQ(cert->rawIssuer, cert->rawSubject);
        EXPECT_TRUE(verify::isIcpBrasilRoot(root.der));
    }
    // One missing leading byte must be enough for refusal.
    EXPECT_FALSE(verify::isIcpBrasilRoot(roots[0].der.substr(1)));
}

}  // namespace
}  // namespace tavrin::verifytest
