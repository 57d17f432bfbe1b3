// The PFX signer through the scripted table: import flags and password,
// the first certificate whose key Windows hands over silently, the PFX's
// own intermediates in the chain, failures, and the release order key,
// context, store.
#include "platform/windows/pfx.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "windows/fake_windows.h"
#include "windows/win_pki.h"

namespace tavrin::wintest {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The PFX bytes themselves are Windows' business; the fake only sees their size.
const std::string kPfxBytes = "bytes de um arquivo PFX";

// The fake reports its problems at teardown, so a test that gets a signer has to release it before
// its body ends.
class WinPfx : public testing::Test {
protected:
    void TearDown() override { EXPECT_THAT(fake.problems(), IsEmpty()); }

    // A certificate that can be listed but whose key acquisition fails, so the signer has to go on
    // to the next one.
    static FakeCert withoutKey(const testpki::Cert& c) {
        FakeCert f = storeCert(c);
        f.key.acquirable = false;
        f.key.acquireError = 0x8009000D;
        return f;
    }

    FakeWindows fake;
    const WinPKI& pki = winPKI();
};

// Walks the whole life of a signer: import, choice of certificate, chain, signature and release.
TEST_F(WinPfx, FirstCertificateWithAnAcquiredKeySignsWithThePfxIntermediates) {
    // A CA certificate without key comes first, as many files have it.
    fake.pfxCerts = {withoutKey(pki.root), storeCert(pki.leaf), storeCert(pki.intermediate)};
    Result<SignerHandle> h = win::platformPFXSigner(fake, kPfxBytes, "senha");
    ASSERT_TRUE(h) << h.error().text();

    EXPECT_THAT(fake.calls("PFXImportCertStore"),
                ElementsAre("PFXImportCertStore(" + std::to_string(kPfxBytes.size()) + " bytes, password, 0x8200)"));
    EXPECT_EQ(fake.passwordSeen, u"senha");
    // ctx#1 is the root, whose key is refused; ctx#2 is the leaf, whose key is accepted and ends
    // the search.
    EXPECT_THAT(fake.calls("CryptAcquire"), ElementsAre("CryptAcquireCertificatePrivateKey(ctx#1, 0x20041, null)",
                                                        "CryptAcquireCertificatePrivateKey(ctx#2, 0x20041, null)"));
    EXPECT_EQ(fake.count("CertEnumCertificatesInStore"), 2u);  // stopped on the signer
    EXPECT_EQ(h->signer->Certificate()->raw, pki.leaf.der);
    // Windows' caches hold nothing here: the intermediate came from the PFX.
    EXPECT_THAT(fake.calls("CertGetCertificateChain"),
                ElementsAre("CertGetCertificateChain(null, ctx#2, null, pfxstore#1, params(80, zero), 4, null)"));
    // The chain holds neither the leaf, which Certificate() returns, nor the root, although the
    // PFX carries both.
    ASSERT_EQ(h->signer->Chain().size(), 1u);
    EXPECT_EQ(h->signer->Chain()[0].raw, pki.intermediate.der);

    Result<std::string> sig = h->signer->SignSHA256(testDigest());
    ASSERT_TRUE(sig) << sig.error().text();
    EXPECT_TRUE(verifies(pki.leaf, testDigest(), *sig));
    EXPECT_EQ(fake.count("CryptAcquire"), 2u);  // the key was acquired once, when the signer was made

    // Forgets what was freed while searching, so that only the signer's own release is compared.
    // The second release() must add nothing: each handle appears once.
    fake.releases.clear();
    h->release();
    h->release();
    EXPECT_THAT(fake.releases, ElementsAre("ncryptkey#1", "ctx#2", "pfxstore#1"));
}

// Two failures of the import itself, told apart by their texts: a wrong password gets a fixed
// sentence, anything else gets Windows' message and the code.
TEST_F(WinPfx, WrongPasswordAndDamagedFile) {
    fake.pfxCerts = {storeCert(pki.leaf)};
    Result<SignerHandle> wrong = win::platformPFXSigner(fake, kPfxBytes, "errada");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "Senha do PFX incorreta.");

    // From here the import fails even with the right password. The message ends in a line break,
    // which must be gone before the code is appended in parentheses.
    fake.pfxError = 0x80092002;
    fake.messagesUS[0x80092002] = u"ASN1 bad tag value met.\r\n";
    Result<SignerHandle> damaged = win::platformPFXSigner(fake, kPfxBytes, "senha");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().text(), "Não foi possível abrir o arquivo PFX/P12: ASN1 bad tag value met. (0x80092002)");
    // Neither import produced a store, so there is nothing to free.
    EXPECT_THAT(fake.releases, IsEmpty());
}

// Both certificates are tried once. Each context is freed as the search moves on, and the store
// goes last because the contexts belong to it.
TEST_F(WinPfx, NoKeyThatWindowsHandsOverSilently) {
    fake.pfxCerts = {withoutKey(pki.root), withoutKey(pki.leaf)};
    Result<SignerHandle> h = win::platformPFXSigner(fake, kPfxBytes, "senha");
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().text(), "O arquivo PFX/P12 não contém um certificado com chave privada.");
    EXPECT_EQ(fake.count("CryptAcquire"), 2u);
    EXPECT_THAT(fake.releases, ElementsAre("ctx#1", "ctx#2", "pfxstore#1"));
}

// The emoji lies outside the 16-bit range and takes two UTF-16 units, so a conversion character by
// character would not match.
TEST_F(WinPfx, PasswordGoesAsUtf16AndNulIsRefusedBeforeWindows) {
    fake.pfxPassword = u"sênha 😀";
    fake.pfxCerts = {storeCert(pki.leaf)};
    Result<SignerHandle> h = win::platformPFXSigner(fake, kPfxBytes, "sênha 😀");
    ASSERT_TRUE(h);
    h->release();

    fake.log.clear();
    // The explicit length keeps the NUL inside the string; built from the literal alone it would
    // end after "se". A password passed on as a zero-terminated string would be cut in the same
    // way, so it is refused before any call.
    Result<SignerHandle> nul = win::platformPFXSigner(fake, kPfxBytes, std::string("se\0nha", 6));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().text(), "A senha do PFX contém caracteres inválidos.");
    EXPECT_THAT(fake.log, IsEmpty());
}

// The key is already acquired when the certificate turns out to be unreadable, so this failure has
// three things to free, in the same order as a normal release.
TEST_F(WinPfx, UnreadableCertificateFreesKeyThenContextThenStore) {
    FakeCert garbage = storeCert(pki.leaf);
    garbage.der = "certificado danificado";
    fake.pfxCerts = {garbage};
    Result<SignerHandle> h = win::platformPFXSigner(fake, kPfxBytes, "senha");
    ASSERT_FALSE(h);
    EXPECT_THAT(h.error().text(), testing::StartsWith("Não foi possível interpretar o certificado do PFX: "));
    EXPECT_THAT(fake.releases, ElementsAre("ncryptkey#1", "ctx#1", "pfxstore#1"));
}

// When Windows says the caller must not free the key, its handle is used for signing but left out
// of the release; only the context and the store are freed.
TEST_F(WinPfx, KeyThatWindowsKeepsIsLeftToIt) {
    FakeCert c = storeCert(pki.leaf);
    c.key.callerMustFree = false;
    fake.pfxCerts = {c};
    Result<SignerHandle> h = win::platformPFXSigner(fake, kPfxBytes, "senha");
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->signer->SignSHA256(testDigest()));
    fake.releases.clear();
    h->release();
    EXPECT_THAT(fake.releases, ElementsAre("ctx#1", "pfxstore#1"));
}

}  // namespace
}  // namespace tavrin::wintest
