// Signing with keys Windows keeps, through the scripted table signing with
// real test keys: CNG with its padding, flags and one larger-buffer retry,
// CryptoAPI with its SHA-256 hash object and byte reversal, the length
// checks, and the freeing of keys and hash objects on every way out.
#include "platform/windows/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certs/certparse.h"
#include "platform/windows/certstore.h"
#include "windows/fake_windows.h"
#include "windows/win_pki.h"

namespace tavrin::wintest {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Runs the key functions against a fake Windows table, checking both the resulting signature and
// the exact calls logged. open() puts one certificate in the fake's store and keeps its context
// and parsed form, then acquire() takes the key that signCNG, signCAPI or signWithKey uses. The
// replies of Windows are fields of the fake, so a test sets them before the call under test.
// TearDown gives back what the fixture still holds and then asks the fake for problems, which
// makes a leaked or wrongly freed handle a concern of each test here.
constexpr std::uint32_t kCurrentUser = 0x10000;

// One store certificate with its context and parsed form; the key is
// acquired by the test.
class WinKeys : public testing::Test {
protected:
    // ASSERT_TRUE leaves only this helper, not the calling test, so members not yet set keep their
    // null defaults and TearDown skips them. capiKeySpec matters when cng is false: it comes back
    // as the key spec of the acquired key.
    void open(const testpki::Cert& cert, bool cng = true, std::uint32_t capiKeySpec = 2) {
        FakeCert c = storeCert(cert, cng);
        c.key.capiKeySpec = capiKeySpec;
        fake.systemStores[kCurrentUser] = {c};
        Result<win::StoreHandle> s = win::openMyStore(fake, kCurrentUser);
        ASSERT_TRUE(s);
        store = *s;
        // A null previous context starts the enumeration and yields the first certificate. The
        // context is owned by the fixture from here on, because it is not handed back to a further
        // enumeration call.
        ctx = fake.CertEnumCertificatesInStore(store, nullptr);
        Result<ParsedCert> p = parseCert(cert.der);
        ASSERT_TRUE(p);
        parsed = *p;
    }

    // Acquires with no caller flags and records the key for TearDown, so a test using this helper
    // must not free the key while it is still in keys.
    win::AcquiredKey acquire() {
        win::AcquiredKey key = win::acquireKey(fake, ctx, 0);
        EXPECT_TRUE(key.ok);
        keys.push_back(key);
        return key;
    }

    // Releases in the reverse order of acquisition: keys, then the context they came from, then
    // the store. problems() comes last so that it judges the state after every release. GoogleTest
    // runs this even when an ASSERT ended the test early.
    void TearDown() override {
        for (const win::AcquiredKey& k : keys) win::freeKey(fake, k.handle, k.keySpec);
        if (ctx != nullptr) fake.CertFreeCertificateContext(ctx);
        if (store != nullptr) fake.CertCloseStore(store, 0);
        EXPECT_THAT(fake.problems(), IsEmpty());
    }

    FakeWindows fake;
    const WinPKI& pki = winPKI();
    win::StoreHandle store = nullptr;
    const win::CertContext* ctx = nullptr;
    ParsedCert parsed;
    std::vector<win::AcquiredKey> keys;
};

TEST_F(WinKeys, AcquireAsksForCngFirstWithTheCallersFlags) {
    open(pki.leaf);
    // acquireKey is called directly because acquire() always passes zero flags. The caller's 0x41
    // must survive and gain the 0x20000 bit, which asks Windows to prefer a CNG key, giving the
    // logged 0x20041.
    win::AcquiredKey key = win::acquireKey(fake, ctx, 0x41);
    ASSERT_TRUE(key.ok);
    keys.push_back(key);
    EXPECT_EQ(key.keySpec, win::kCertNcryptKeySpec);
    EXPECT_TRUE(key.callerMustFree);
    EXPECT_THAT(fake.calls("CryptAcquire"), ElementsAre("CryptAcquireCertificatePrivateKey(ctx#1, 0x20041, null)"));
}

TEST_F(WinKeys, AcquireFailureCarriesTheLastError) {
    // open() is not used because the key has to be made unacquirable before the certificate is
    // copied into the store. The failed key is not added to keys, since its handle is 0 and there
    // is nothing to free.
    FakeCert c = storeCert(pki.leaf);
    c.key.acquirable = false;
    c.key.acquireError = 0x80090016;
    fake.systemStores[kCurrentUser] = {c};
    store = *win::openMyStore(fake, kCurrentUser);
    ctx = fake.CertEnumCertificatesInStore(store, nullptr);
    win::AcquiredKey key = win::acquireKey(fake, ctx, 0);
    EXPECT_FALSE(key.ok);
    EXPECT_EQ(key.error, 0x80090016u);
    EXPECT_EQ(key.handle, 0u);
}

TEST_F(WinKeys, CngRsaSignsWithSha256PaddingInformation) {
    open(pki.leaf);
    win::AcquiredKey key = acquire();
    Result<std::string> sig = win::signCNG(fake, parsed, key.handle, testDigest());
    ASSERT_TRUE(sig) << sig.error().text();
    EXPECT_EQ(sig->size(), 256u);
    EXPECT_TRUE(verifies(pki.leaf, testDigest(), *sig));
    // The logged values are the key, the padding hash, the digest length, the buffer size and the
    // flags. Flag 2 selects PKCS #1 padding, without which the padding information would not be
    // used.
    EXPECT_THAT(fake.calls("NCryptSignHash"), ElementsAre("NCryptSignHash(ncryptkey#1, SHA256, 32, 1024, 2)"));
}

TEST_F(WinKeys, CngEcdsaRawHalvesBecomeDer) {
    open(pki.ecLeaf);
    win::AcquiredKey key = acquire();
    Result<std::string> sig = win::signCNG(fake, parsed, key.handle, testDigest());
    ASSERT_TRUE(sig) << sig.error().text();
    // The shortest possible DER form is 8 bytes: a 2-byte SEQUENCE header and two INTEGERs of 3
    // bytes each. The check also keeps the index below within the string.
    ASSERT_GE(sig->size(), 8u);
    EXPECT_EQ(static_cast<unsigned char>((*sig)[0]), 0x30);  // SEQUENCE of two INTEGERs
    EXPECT_TRUE(verifies(pki.ecLeaf, testDigest(), *sig));
    // ECDSA takes no padding, so both the padding information and the flags must be absent.
    EXPECT_THAT(fake.calls("NCryptSignHash"), ElementsAre("NCryptSignHash(ncryptkey#1, null, 32, 1024, 0)"));
}

// The first call offers 1024 bytes and is told that 2048 are needed. As that is larger, signCNG
// calls once more with exactly 2048, and the other arguments stay the same.
TEST_F(WinKeys, CngBufferTooSmallOnceIsRetriedWithTheNeededLength) {
    open(pki.leaf);
    win::AcquiredKey key = acquire();
    fake.cngTooSmallReplies = 1;
    fake.cngNeeded = 2048;
    Result<std::string> sig = win::signCNG(fake, parsed, key.handle, testDigest());
    ASSERT_TRUE(sig) << sig.error().text();
    EXPECT_TRUE(verifies(pki.leaf, testDigest(), *sig));
    EXPECT_THAT(fake.calls("NCryptSignHash"), ElementsAre("NCryptSignHash(ncryptkey#1, SHA256, 32, 1024, 2)",
                                                          "NCryptSignHash(ncryptkey#1, SHA256, 32, 2048, 2)"));
}

TEST_F(WinKeys, CngStatusesAndLengthsThatFail) {
    open(pki.leaf);
    win::AcquiredKey key = acquire();
    fake.messagesUS[0x80090029] = u"The requested operation is not supported.\r\n";
    struct Case {
        const char* what;
        int tooSmall;
        std::uint32_t needed;
        std::int32_t status;
        // nullopt leaves the reported length unscripted, which keeps it distinct from a scripted
        // length of 0.
        std::optional<std::uint32_t> length;
        std::size_t calls;
        const char* text;
    };
    // A retry needs a reported size above the current buffer. A need of 1024 against 1024 bytes
    // stops after one call, and a second need of 2048 against the enlarged buffer stops after two.
    // A length of 1025 is one past the first buffer and must be refused before those bytes are
    // read as a signature. The error shows the system message without its line ending, or the bare
    // code where none is scripted.
    const Case cases[] = {
        {"too small twice", 2, 0, 0, std::nullopt, 2, "Não foi possível obter a assinatura do Windows."},
        {"too small again, same need", 2, 2048, 0, std::nullopt, 2,
         "A assinatura foi recusada pelo Windows: erro 0x80090028"},
        {"too small but no larger need", 1, 1024, 0, std::nullopt, 1,
         "A assinatura foi recusada pelo Windows: erro 0x80090028"},
        {"other status", 0, 0, static_cast<std::int32_t>(0x80090029), std::nullopt, 1,
         "A assinatura foi recusada pelo Windows: The requested operation is not supported. (0x80090029)"},
        {"empty result", 0, 0, 0, 0u, 1, "O Windows devolveu uma assinatura de tamanho inesperado."},
        {"result past the buffer", 0, 0, 0, 1025u, 1, "O Windows devolveu uma assinatura de tamanho inesperado."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one key and one fake, so the log is cleared and every scripted field is
        // set again on each pass. Otherwise the call counts and replies of one case would carry
        // over to the next.
        fake.log.clear();
        fake.cngTooSmallReplies = c.tooSmall;
        fake.cngNeeded = c.needed;
        fake.cngStatus = c.status;
        fake.cngLength = c.length;
        Result<std::string> sig = win::signCNG(fake, parsed, key.handle, testDigest());
        ASSERT_FALSE(sig);
        EXPECT_EQ(sig.error().text(), c.text);
        EXPECT_EQ(fake.count("NCryptSignHash"), c.calls);
    }
}

// CryptoAPI returns an RSA signature with its least significant byte first, while CNG returns the
// most significant first. Equal strings from the two paths therefore show that signCAPI reversed
// the bytes.
TEST_F(WinKeys, CryptoApiSignatureIsReversedToTheSameBytesAsCng) {
    open(pki.leaf, /*cng=*/false);
    win::AcquiredKey prov = acquire();
    ASSERT_EQ(prov.keySpec, 2u);
    Result<std::string> capi = win::signCAPI(fake, parsed, prov.handle, prov.keySpec, testDigest());
    ASSERT_TRUE(capi) << capi.error().text();
    // A superset match is used because the log also holds the store and key calls made by open()
    // and acquire(). The digest is loaded into the hash object ready-made, so the provider signs
    // it without hashing any data.
    EXPECT_THAT(fake.log, testing::IsSupersetOf({"CryptCreateHash(capiprov#1, 0x800C, 0, 0)",
                                                 "CryptSetHashParam(hash#1, 2, 0)",
                                                 "CryptSignHashW(hash#1, 2, null, 0, 1024)",
                                                 "CryptDestroyHash(hash#1)"}));

    // The same key kept by CNG (PKCS #1 v1.5 is deterministic).
    FakeWindows cngSide;
    // This second fake has its own store, context and key, which TearDown does not know about.
    // They are released by hand below, before its own problems() check.
    cngSide.systemStores[kCurrentUser] = {storeCert(pki.leaf, /*cng=*/true)};
    win::StoreHandle s = *win::openMyStore(cngSide, kCurrentUser);
    const win::CertContext* c = cngSide.CertEnumCertificatesInStore(s, nullptr);
    win::AcquiredKey k = win::acquireKey(cngSide, c, 0);
    Result<std::string> cng = win::signCNG(cngSide, parsed, k.handle, testDigest());
    ASSERT_TRUE(cng);
    EXPECT_EQ(*capi, *cng);
    EXPECT_TRUE(verifies(pki.leaf, testDigest(), *capi));
    win::freeKey(cngSide, k.handle, k.keySpec);
    cngSide.CertFreeCertificateContext(c);
    cngSide.CertCloseStore(s, 0);
    EXPECT_THAT(cngSide.problems(), IsEmpty());
}

TEST_F(WinKeys, CryptoApiRefusesEcdsaBeforeCallingWindows) {
    open(pki.ecLeaf, /*cng=*/false);
    win::AcquiredKey prov = acquire();
    Result<std::string> sig = win::signCAPI(fake, parsed, prov.handle, prov.keySpec, testDigest());
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().text(), "Este certificado ECDSA só pode ser usado por um provedor CNG.");
    EXPECT_EQ(fake.count("CryptCreateHash"), 0u);
}

TEST_F(WinKeys, CryptoApiFailuresAndTheHashObjectDestroyedOnEveryWayOut) {
    open(pki.leaf, /*cng=*/false);
    win::AcquiredKey prov = acquire();
    fake.messagesUS[0x80090006] = u"Invalid Signature.\r\n";
    struct Case {
        const char* what;
        std::uint32_t createError, setError, signError;
        std::optional<std::uint32_t> length;
        bool hashMade;
        const char* text;
    };
    // hashMade is false only where creating the hash fails, as there is then no object to destroy.
    // Refusing the digest gives one destroy and no signing call, and the later failures give one
    // of each.
    const Case cases[] = {
        {"provider without SHA-256", 0x80090008, 0, 0, std::nullopt, false,
         "O provedor criptográfico deste certificado não aceita SHA-256 (algoritmo não suportado pelo provedor do "
         "certificado (0x80090008)). Reinstale o certificado escolhendo um provedor atual, ou use o arquivo PFX."},
        {"digest refused", 0, 0x80090027, 0, std::nullopt, true,
         "Falha ao preparar a assinatura: parâmetro recusado pelo provedor do certificado (0x80090027)"},
        {"signature refused", 0, 0, 0x80090006, std::nullopt, true,
         "A assinatura foi recusada pelo Windows: Invalid Signature. (0x80090006)"},
        {"empty signature", 0, 0, 0, 0u, true, "O Windows devolveu uma assinatura de tamanho inesperado."},
        {"signature past the buffer", 0, 0, 0, 1025u, true, "O Windows devolveu uma assinatura de tamanho inesperado."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.log.clear();
        fake.capiCreateHashError = c.createError;
        fake.capiSetHashError = c.setError;
        fake.capiSignError = c.signError;
        fake.capiLength = c.length;
        Result<std::string> sig = win::signCAPI(fake, parsed, prov.handle, prov.keySpec, testDigest());
        ASSERT_FALSE(sig);
        EXPECT_EQ(sig.error().text(), c.text);
        EXPECT_EQ(fake.count("CryptDestroyHash"), c.hashMade ? 1u : 0u);
        EXPECT_EQ(fake.count("CryptSignHashW"), c.setError == 0 && c.createError == 0 ? 1u : 0u);
    }
}

TEST_F(WinKeys, SignWithKeyChoosesThePathByKeySpecAndFreesWhatItAcquired) {
    // A CryptoAPI exchange key acquired at signing time.
    open(pki.leaf, /*cng=*/false, /*capiKeySpec=*/1);
    // A zero handle makes signWithKey acquire a key itself, so it also has to free it. The key
    // spec 1 found on acquisition must reach CryptSignHashW.
    Result<std::string> sig = win::signWithKey(fake, ctx, parsed, 0, 0, testDigest());
    ASSERT_TRUE(sig) << sig.error().text();
    EXPECT_TRUE(verifies(pki.leaf, testDigest(), *sig));
    EXPECT_EQ(fake.count("NCryptSignHash"), 0u);
    EXPECT_THAT(fake.calls("CryptSignHashW"), ElementsAre("CryptSignHashW(hash#1, 1, null, 0, 1024)"));
    // The hash object must go before the provider context it was created in.
    EXPECT_THAT(fake.releases, ElementsAre("hash#1", "capiprov#1"));
    EXPECT_THAT(fake.calls("CryptReleaseContext"), ElementsAre("CryptReleaseContext(capiprov#1, 0)"));
}

TEST_F(WinKeys, SignWithAGivenKeyNeitherAcquiresNorFrees) {
    open(pki.leaf);
    win::AcquiredKey key = acquire();
    // Clearing the log after acquire() lets the exact match below prove that signing made a single
    // call, with no acquisition or release around it. The key stays with the fixture.
    fake.log.clear();
    Result<std::string> sig = win::signWithKey(fake, ctx, parsed, key.handle, key.keySpec, testDigest());
    ASSERT_TRUE(sig);
    EXPECT_THAT(fake.log, ElementsAre("NCryptSignHash(ncryptkey#1, SHA256, 32, 1024, 2)"));
}

TEST_F(WinKeys, FreeKeyByKind) {
    open(pki.leaf);
    win::freeKey(fake, 0, win::kCertNcryptKeySpec);
    win::freeKey(fake, 0, 2);
    EXPECT_THAT(fake.log, testing::Not(testing::Contains(testing::HasSubstr("Free"))));
    win::AcquiredKey key = acquire();
    // The key is taken off the list first because this test frees it, and TearDown would otherwise
    // free the same handle again.
    keys.clear();
    win::freeKey(fake, key.handle, key.keySpec);
    EXPECT_THAT(fake.calls("NCryptFreeObject"), ElementsAre("NCryptFreeObject(ncryptkey#1)"));
}

}  // namespace
}  // namespace tavrin::wintest
