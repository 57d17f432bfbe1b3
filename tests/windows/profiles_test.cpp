// Signing in each profile with the Windows backend's signers through the
// scripted table: a store key kept by CNG or by CryptoAPI, and a PFX. The
// AD-RB refusal of an ECDSA key comes before Windows is asked for the key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certs/certparse.h"
#include "host/sign_docs.h"
#include "platform/windows/certstore.h"
#include "platform/windows/pfx.h"
#include "support/validators.h"
#include "windows/fake_windows.h"
#include "windows/win_pki.h"

namespace tavrin::wintest {
namespace {

using cms::SignatureProfile;
using testing::IsEmpty;

constexpr std::uint32_t kCurrentUser = 0x10000;

// The signed document's only signature, checked by openssl against the
// test root; its dictionary names the profile's /SubFilter.
void expectSignedIn(const Result<std::string>& out, SignatureProfile profile) {
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_NE(out->find("/SubFilter /" + std::string(cms::EntriesOf(profile).subFilter)), std::string::npos);
    const auto sigs = validate::extractSignatures(*out);
    ASSERT_EQ(sigs.size(), 1u);
    const testpki::ToolResult r = testpki::opensslVerifyDetached(sigs[0].cmsDER, sigs[0].content, {winPKI().root});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(WinProfiles, StoreKeysOfBothKindsAndPfxKeysSignInEachProfile) {
    const WinPKI& pki = winPKI();
    for (SignatureProfile profile : {SignatureProfile::PadesB, SignatureProfile::IcpAdRb}) {
        for (bool cng : {true, false}) {
            SCOPED_TRACE(std::string(cng ? "CNG " : "CryptoAPI ") + std::to_string(static_cast<int>(profile)));
            FakeWindows fake;
            fake.systemStores[kCurrentUser] = {storeCert(pki.leaf, cng)};
            fake.issuerCache = {pki.intermediate.der, pki.root.der};
            Result<SignerHandle> h = win::platformStoreSigner(fake, "CurrentUser", thumbprint(pki.leaf.der));
            ASSERT_TRUE(h) << h.error().text();
            expectSignedIn(signPDF(signtest::document(signtest::Layout::Classic), signtest::stampPlacement(),
                                   *h->signer, signtest::nowSeconds(), profile),
                           profile);
            h->release();
            EXPECT_THAT(fake.problems(), IsEmpty());
        }
        FakeWindows fake;
        fake.pfxCerts = {storeCert(pki.leaf), storeCert(pki.intermediate)};
        Result<SignerHandle> h = win::platformPFXSigner(fake, "bytes de um PFX", "senha");
        ASSERT_TRUE(h) << h.error().text();
        expectSignedIn(signPDF(signtest::document(signtest::Layout::XrefStream), std::nullopt, *h->signer,
                               signtest::nowSeconds(), profile),
                       profile);
        h->release();
        EXPECT_THAT(fake.problems(), IsEmpty());
    }
}

// AD-RB v1.3, the version signed under now, admits ECDSA keys.
TEST(WinProfiles, ADRBSignsWithAnECDSAStoreKey) {
    const WinPKI& pki = winPKI();
    FakeWindows fake;
    fake.systemStores[kCurrentUser] = {storeCert(pki.ecLeaf)};
    fake.issuerCache = {pki.intermediate.der, pki.root.der};
    Result<SignerHandle> h = win::platformStoreSigner(fake, "CurrentUser", thumbprint(pki.ecLeaf.der));
    ASSERT_TRUE(h) << h.error().text();
    Result<std::string> out = signPDF(signtest::document(signtest::Layout::Classic), std::nullopt, *h->signer,
                                      signtest::nowSeconds(), SignatureProfile::IcpAdRb);
    expectSignedIn(out, SignatureProfile::IcpAdRb);
    h->release();
    EXPECT_THAT(fake.problems(), IsEmpty());
}

}  // namespace
}  // namespace tavrin::wintest
