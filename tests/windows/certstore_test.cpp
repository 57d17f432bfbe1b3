// The Windows certificate stores through the scripted table: the personal
// stores opened read-only in table order, listing, lookup by thumbprint in
// one store, chains from the caches only, and the store signer with its key
// acquired at each signature and its release order.
#include "platform/windows/certstore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certs/certparse.h"
#include "host/certjson.h"
#include "windows/fake_windows.h"
#include "windows/win_pki.h"

namespace tavrin::wintest {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// These values key the fake's systemStores and openStoreErrors and are what openMyStore takes. The
// logged open flags are the location plus 0xC000, so 0x10000 appears as 0x1C000 and 0x20000 as
// 0x2C000.
constexpr std::uint32_t kCurrentUser = 0x10000;
constexpr std::uint32_t kLocalMachine = 0x20000;

// GoogleTest builds a new fixture for each test, so handle numbers such as ctx#1 and store#1 start
// again and no scripted error carries over. The certificates in pki are shared and const; a test
// changes its own FakeCert copy instead.
class WinStores : public testing::Test {
protected:
    // Runs after the test body has returned, so stores and signers held in its locals have already
    // been destroyed and their releases are part of what is checked here.
    void TearDown() override { EXPECT_THAT(fake.problems(), IsEmpty()); }

    // The position of a line in the call log; fails the test when missing.
    std::size_t at(const std::string& line) const {
        auto it = std::find(fake.log.begin(), fake.log.end(), line);
        // ASSERT_NE cannot be used in a function that returns a value, so a missing line is
        // reported and the search goes on to return log.size(), a position past every real entry.
        EXPECT_NE(it, fake.log.end()) << line;
        return static_cast<std::size_t>(it - fake.log.begin());
    }

    FakeWindows fake;
    const WinPKI& pki = winPKI();
};

TEST_F(WinStores, ListingReadsBothPersonalStoresInTableOrder) {
    FakeCert noKey = storeCert(pki.other);
    // The certificate stays listed, but HasPrivateKey must come out false for it.
    noKey.keyProvInfo = false;
    fake.systemStores[kCurrentUser] = {storeCert(pki.leaf), noKey};
    fake.systemStores[kLocalMachine] = {storeCert(pki.ecLeaf)};

    CertListing list = win::platformListCerts(fake);

    ASSERT_EQ(list.certificates.size(), 3u);
    EXPECT_EQ(list.certificates[0].Thumbprint, thumbprint(pki.leaf.der));
    EXPECT_EQ(list.certificates[0].Store, "CurrentUser");
    EXPECT_TRUE(list.certificates[0].HasPrivateKey);
    EXPECT_EQ(list.certificates[1].Thumbprint, thumbprint(pki.other.der));
    EXPECT_FALSE(list.certificates[1].HasPrivateKey);
    EXPECT_EQ(list.certificates[2].Store, "LocalMachine");
    ASSERT_EQ(list.stores.size(), 2u);
    EXPECT_EQ(list.stores[0].Store, "CurrentUser");
    // Enumerated is kept per store: two certificates in the first and one in the second make the
    // three entries above.
    EXPECT_EQ(list.stores[0].Enumerated, 2);
    EXPECT_EQ(list.stores[1].Enumerated, 1);
    EXPECT_EQ(list.stores[1].Error, "");

    EXPECT_THAT(fake.calls("CertOpenStore"),
                ElementsAre("CertOpenStore(10, 0, 0, 0x1C000, MY)", "CertOpenStore(10, 0, 0, 0x2C000, MY)"));
    // The first store is closed before the second is opened, so the listing never holds both at
    // once.
    EXPECT_LT(at("CertCloseStore(store#1, 0)"), at("CertOpenStore(10, 0, 0, 0x2C000, MY)"));
    // One query per context with a null buffer asks for the size alone, which is enough to fill
    // HasPrivateKey without touching the key. Context numbers run on across the stores, so the
    // LocalMachine certificate is ctx#3.
    EXPECT_THAT(fake.calls("CertGetCertificateContextProperty"),
                ElementsAre("CertGetCertificateContextProperty(ctx#1, 2, null, size)",
                            "CertGetCertificateContextProperty(ctx#2, 2, null, size)",
                            "CertGetCertificateContextProperty(ctx#3, 2, null, size)"));
}

TEST_F(WinStores, EmptyStoresGiveTwoCleanDiagnostics) {
    CertListing list = win::platformListCerts(fake);
    EXPECT_THAT(list.certificates, IsEmpty());
    ASSERT_EQ(list.stores.size(), 2u);
    for (const storeDiag& d : list.stores) {
        EXPECT_EQ(d.Enumerated, 0);
        EXPECT_EQ(d.Error, "");
        EXPECT_EQ(storeDiagJson(d).size(), 2u);  // no "error" key
    }
}

TEST_F(WinStores, BothStoresFailingStillListWithTheSystemsWords) {
    fake.openStoreErrors[kCurrentUser] = 5;
    fake.openStoreErrors[kLocalMachine] = 2;
    // System messages end in a line break, which must be trimmed before the text is shown. Code 2
    // gets no message on purpose, to reach the fallback that prints the code as eight hex digits.
    fake.messagesUS[5] = u"Access is denied.\r\n";
    CertListing list = win::platformListCerts(fake);
    EXPECT_THAT(list.certificates, IsEmpty());
    ASSERT_EQ(list.stores.size(), 2u);
    EXPECT_EQ(list.stores[0].Error, "Access is denied.");
    EXPECT_EQ(list.stores[0].Enumerated, 0);
    // A code the system has no words for still reads as a failure.
    EXPECT_EQ(list.stores[1].Error, "erro 0x00000002");
    // A failed open yields no handle, so there is nothing to close.
    EXPECT_THAT(fake.calls("CertCloseStore"), IsEmpty());
}

// The listing does not merge duplicates. The thumbprints are equal, so the Store label is what
// tells the two entries apart, and findCert takes that label together with the thumbprint.
TEST_F(WinStores, CertificateInBothLocationsIsListedTwice) {
    fake.systemStores[kCurrentUser] = {storeCert(pki.leaf)};
    fake.systemStores[kLocalMachine] = {storeCert(pki.leaf)};
    CertListing list = win::platformListCerts(fake);
    ASSERT_EQ(list.certificates.size(), 2u);
    EXPECT_EQ(list.certificates[0].Store, "CurrentUser");
    EXPECT_EQ(list.certificates[1].Store, "LocalMachine");
    EXPECT_EQ(list.certificates[0].Thumbprint, list.certificates[1].Thumbprint);
}

TEST_F(WinStores, CertificatesWithoutBytesAreSkippedUnreadableOnesCounted) {
    FakeCert empty;
    FakeCert garbage;
    garbage.der = "isto não é um certificado";
    // Two contexts go in and one entry comes out: the one without bytes is dropped before it is
    // counted, while the unparseable one keeps a placeholder subject and a thumbprint taken over
    // its raw bytes, so it can still be looked up.
    fake.systemStores[kCurrentUser] = {empty, garbage};
    CertListing list = win::platformListCerts(fake);
    ASSERT_EQ(list.certificates.size(), 1u);
    EXPECT_EQ(list.certificates[0].Subject, "Certificado não reconhecido");
    EXPECT_EQ(list.certificates[0].Thumbprint, thumbprint(garbage.der));
    EXPECT_EQ(list.stores[0].Enumerated, 1);
    // The context without bytes was not asked about its key.
    EXPECT_EQ(fake.count("CertGetCertificateContextProperty"), 1u);
}

TEST_F(WinStores, LabelChoosesOneStoreOnly) {
    // The certificate exists in LocalMachine alone, so a lookup that opens CurrentUser must fail;
    // finding it there would mean the search had fallen through to the other store.
    fake.systemStores[kLocalMachine] = {storeCert(pki.leaf)};
    const std::string wanted = thumbprint(pki.leaf.der);
    struct Case {
        const char* label;
        const char* opened;
        bool found;
    };
    // The label is compared exactly, case included. "localmachine" and the empty label both open
    // the CurrentUser store instead of being rejected.
    const Case cases[] = {
        {"LocalMachine", "CertOpenStore(10, 0, 0, 0x2C000, MY)", true},
        {"localmachine", "CertOpenStore(10, 0, 0, 0x1C000, MY)", false},
        {"", "CertOpenStore(10, 0, 0, 0x1C000, MY)", false},
        {"CurrentUser", "CertOpenStore(10, 0, 0, 0x1C000, MY)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The log is cleared per case, but the fake and its releases list live on through the
        // loop. That is why the close check below takes the store's name from releases.back() and
        // not from a fixed number.
        fake.log.clear();
        Result<std::unique_ptr<OpenStore>> found = win::findCert(fake, c.label, wanted);
        EXPECT_THAT(fake.calls("CertOpenStore"), ElementsAre(c.opened));
        ASSERT_EQ(found.ok(), c.found);
        if (!c.found) {
            EXPECT_EQ(found.error().text(),
                      "O certificado selecionado não está mais no Windows. Atualize a lista e tente de novo.");
            EXPECT_EQ(fake.log.back(), "CertCloseStore(" + fake.releases.back() + ", 0)");
        }
    }
}

TEST_F(WinStores, LookupNormalisesTheThumbprintAndStopsOnTheMatch) {
    // The wanted certificate is second of three, so a search that stops on the match makes two
    // enumeration calls and never reaches the third.
    fake.systemStores[kCurrentUser] = {storeCert(pki.other), storeCert(pki.leaf), storeCert(pki.ecLeaf)};
    std::string sloppy;
    for (char ch : thumbprint(pki.leaf.der)) {
        // Each character is lowered and followed by a space, so "AB" turns into "a b ". The cast
        // to unsigned char is needed because std::tolower is undefined for negative char values.
        sloppy += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        sloppy += ' ';
    }
    {
        // The inner scope ends the OpenStore's life here, so that the releases can be checked
        // before the test finishes.
        Result<std::unique_ptr<OpenStore>> found = win::findCert(fake, "CurrentUser", sloppy);
        ASSERT_TRUE(found);
        EXPECT_EQ((*found)->certDER(), pki.leaf.der);
        EXPECT_EQ(fake.count("CertEnumCertificatesInStore"), 2u);
    }
    // Dropping the store frees the context, then closes the store.
    EXPECT_THAT(fake.releases, ElementsAre("ctx#1", "ctx#2", "store#1"));
}

TEST_F(WinStores, StoreThatDoesNotOpenNamesTheChosenLabel) {
    fake.openStoreErrors[kLocalMachine] = 5;
    fake.messagesUS[5] = u"Access is denied.\r\n";
    // The thumbprint plays no part, because the open fails before any certificate is compared.
    Result<std::unique_ptr<OpenStore>> found = win::findCert(fake, "LocalMachine", "AB");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text(),
              "Não foi possível abrir o repositório de certificados (LocalMachine): Access is denied.");
}

TEST_F(WinStores, ChainComesFromTheCachesWithZeroParameters) {
    fake.systemStores[kCurrentUser] = {storeCert(pki.leaf)};
    // The root is put first on purpose: the result must follow issuance, from leaf to intermediate
    // to root, whatever the cache order.
    fake.issuerCache = {pki.root.der, pki.intermediate.der};
    Result<win::StoreHandle> store = win::openMyStore(fake, kCurrentUser);
    ASSERT_TRUE(store);
    // A null previous context starts the enumeration. The returned context is not passed to a
    // further enumeration call, so the test owns it and has to free it before closing the store.
    const win::CertContext* ctx = fake.CertEnumCertificatesInStore(*store, nullptr);
    std::vector<ParsedCert> chain = win::buildChain(fake, ctx, nullptr);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].raw, pki.leaf.der);
    EXPECT_EQ(chain[1].raw, pki.intermediate.der);
    EXPECT_EQ(chain[2].raw, pki.root.der);
    // The flag 4 keeps URL retrieval to the local cache, so building a chain does not wait on the
    // network.
    EXPECT_THAT(fake.calls("CertGetCertificateChain"),
                ElementsAre("CertGetCertificateChain(null, ctx#1, null, null, params(80, zero), 4, null)"));
    EXPECT_THAT(fake.calls("CertFreeCertificateChain"), ElementsAre("CertFreeCertificateChain(chain#1)"));
    fake.CertFreeCertificateContext(ctx);
    fake.CertCloseStore(*store, 0);
}

TEST_F(WinStores, ChainThatCannotBeBuiltIsEmptyAndBadElementsAreLeftOut) {
    fake.systemStores[kCurrentUser] = {storeCert(pki.leaf)};
    // Without the root in the cache the plain chain has two elements, leaf and intermediate. The
    // counts of freed chains below add up over the three steps: 0, then 1, then 2.
    fake.issuerCache = {pki.intermediate.der};
    Result<win::StoreHandle> store = win::openMyStore(fake, kCurrentUser);
    ASSERT_TRUE(store);
    const win::CertContext* ctx = fake.CertEnumCertificatesInStore(*store, nullptr);

    fake.chainFails = true;
    EXPECT_THAT(win::buildChain(fake, ctx, nullptr), IsEmpty());
    EXPECT_EQ(fake.count("CertFreeCertificateChain"), 0u);  // nothing was handed over

    fake.chainFails = false;
    // Here the call succeeds and hands over a chain context that holds no simple chain. The result
    // is empty as before, but this time the context must be freed.
    fake.chainWithoutSimpleChain = true;
    EXPECT_THAT(win::buildChain(fake, ctx, nullptr), IsEmpty());
    EXPECT_EQ(fake.count("CertFreeCertificateChain"), 1u);

    fake.chainWithoutSimpleChain = false;
    // Four elements are added to the two, and the first three carry no usable certificate. The
    // root alone gets through, giving 2 + 1 = 3, and a bad element does not cut off those after
    // it.
    fake.chainExtraElements = {std::nullopt, std::string(), std::string("lixo"), pki.root.der};
    std::vector<ParsedCert> chain = win::buildChain(fake, ctx, nullptr);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[1].raw, pki.intermediate.der);
    EXPECT_EQ(chain[2].raw, pki.root.der);
    EXPECT_EQ(fake.count("CertFreeCertificateChain"), 2u);

    fake.CertFreeCertificateContext(ctx);
    fake.CertCloseStore(*store, 0);
}

TEST_F(WinStores, StoreSignerKeepsItsKeyAndReleasesKeyContextThenStore) {
    FakeCert leaf = storeCert(pki.leaf);
    leaf.key.pinDialog = true;
    // With the leaf in second place its context is ctx#2, the name expected in the acquire call
    // and in the releases below.
    fake.systemStores[kCurrentUser] = {storeCert(pki.other), leaf};
    fake.issuerCache = {pki.intermediate.der, pki.root.der};
    Result<SignerHandle> h = win::platformStoreSigner(fake, "CurrentUser", thumbprint(pki.leaf.der));
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ(h->signer->Certificate()->raw, pki.leaf.der);
    // The chain without the signer and without the self-issued root.
    ASSERT_EQ(h->signer->Chain().size(), 1u);
    EXPECT_EQ(h->signer->Chain()[0].raw, pki.intermediate.der);
    // Creating the signer does not touch the key, so no PIN dialog can appear before the first
    // signature.
    EXPECT_EQ(fake.count("CryptAcquireCertificatePrivateKey"), 0u);

    // Five documents of a session: the key acquired (and its PIN asked)
    // once, at the first signature.
    for (int i = 0; i < 5; ++i) {
        Result<std::string> sig = h->signer->SignSHA256(testDigest());
        ASSERT_TRUE(sig) << sig.error().text();
        EXPECT_TRUE(verifies(pki.leaf, testDigest(), *sig));
    }
    // The 0x20000 here is a flag of the acquire call; that it equals kLocalMachine is a
    // coincidence.
    EXPECT_THAT(fake.calls("CryptAcquireCertificatePrivateKey"),
                ElementsAre("CryptAcquireCertificatePrivateKey(ctx#2, 0x20000, null)"));
    EXPECT_EQ(fake.pinDialogs, 1);
    EXPECT_EQ(fake.count("NCryptSignHash(ncryptkey#1, SHA256, 32, 1024, 2)"), 5u);
    EXPECT_EQ(fake.count("NCryptFreeObject"), 0u);
    EXPECT_FALSE(h->keyState().wrongPIN || h->keyState().gone || h->keyState().pinEachTime);

    // Drops ctx#1, already released by the lookup, so that the list shows just what release()
    // gives back.
    fake.releases.clear();
    h->release();
    h->release();  // a second run changes nothing
    EXPECT_THAT(fake.releases, ElementsAre("ncryptkey#1", "ctx#2", "store#1"));
    EXPECT_THAT(fake.problems(), IsEmpty());
    // The signer object outlives its handles. After release it must return an error, not acquire
    // the key again.
    Result<std::string> late = h->signer->SignSHA256(testDigest());
    EXPECT_FALSE(late);
}

// A wrong PIN leaves the kept key for the next try; a card pulled out
// drops it, and the next signature acquires it again.
TEST_F(WinStores, StoreSignerTellsWrongPinsAndRemovedCards) {
    // This kind of key signs through CryptoAPI, so the test scripts capiSignError, and the handle
    // to be released is capiprov#1 instead of an ncryptkey.
    FakeCert leaf = storeCert(pki.leaf, false);  // a CryptoAPI card
    leaf.key.pinDialog = true;
    fake.systemStores[kCurrentUser] = {leaf};
    Result<SignerHandle> h = win::platformStoreSigner(fake, "CurrentUser", thumbprint(pki.leaf.der));
    ASSERT_TRUE(h) << h.error().text();

    fake.capiSignError = 0x8010006B;  // SCARD_W_WRONG_CHV
    Result<std::string> sig = h->signer->SignSHA256(testDigest());
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().text(), "A assinatura foi recusada pelo Windows: PIN incorreto");
    EXPECT_TRUE(h->keyState().wrongPIN);
    fake.capiSignError = 0;
    ASSERT_TRUE(h->signer->SignSHA256(testDigest()));
    // The state describes the latest attempt: a good signature clears wrongPIN. The acquire count
    // of 1 shows that the retry used the same handle.
    EXPECT_FALSE(h->keyState().wrongPIN);
    EXPECT_EQ(fake.count("CryptAcquireCertificatePrivateKey"), 1u);

    fake.capiSignError = 0x80100069;  // SCARD_W_REMOVED_CARD
    sig = h->signer->SignSHA256(testDigest());
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error().text(),
              "A assinatura foi recusada pelo Windows: cartão ou token não encontrado; conecte o dispositivo");
    EXPECT_TRUE(h->keyState().gone);
    // The provider is released as part of the failed signature, without waiting for release(),
    // since a handle to a removed card is of no further use.
    EXPECT_THAT(fake.releases, testing::Contains("capiprov#1"));

    fake.capiSignError = 0;
    ASSERT_TRUE(h->signer->SignSHA256(testDigest()));
    EXPECT_EQ(fake.count("CryptAcquireCertificatePrivateKey"), 2u);
    // One dialog for each acquisition: the first signature and the one after the card came back.
    // The retry after the wrong PIN added none.
    EXPECT_EQ(fake.pinDialogs, 2);
    h->release();
    EXPECT_THAT(fake.problems(), IsEmpty());
}

TEST_F(WinStores, CertificateWithoutRecordedKeyFailsBeforeAnySigning) {
    FakeCert c = storeCert(pki.leaf);
    c.keyProvInfo = false;
    fake.systemStores[kCurrentUser] = {c};
    Result<SignerHandle> h = win::platformStoreSigner(fake, "CurrentUser", thumbprint(pki.leaf.der));
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().text(), "Este certificado não tem chave privada neste computador.");
    EXPECT_EQ(fake.count("CryptAcquireCertificatePrivateKey"), 0u);
    // No SignerHandle reaches the caller, so the failing call has to free the context and close
    // the store itself, in that order.
    EXPECT_THAT(fake.releases, ElementsAre("ctx#1", "store#1"));
}

TEST_F(WinStores, UnreadableCertificateFoundByThumbprintIsRefused) {
    FakeCert garbage;
    garbage.der = "certificado danificado";
    fake.systemStores[kCurrentUser] = {garbage};
    // The lookup succeeds, because the thumbprint needs nothing but the raw bytes; the refusal
    // comes from parsing afterwards. The text is matched by its start, as the parser's own reason
    // follows it.
    Result<SignerHandle> h = win::platformStoreSigner(fake, "CurrentUser", thumbprint(garbage.der));
    ASSERT_FALSE(h);
    EXPECT_THAT(h.error().text(), testing::StartsWith("Não foi possível interpretar o certificado: "));
    EXPECT_THAT(fake.releases, ElementsAre("ctx#1", "store#1"));
}

TEST_F(WinStores, KeyFailuresReachTheUserInTheirOuterTexts) {
    struct Case {
        const char* what;
        // Selects where the code is injected and so which opening the text must have: one for a
        // key Windows did not hand out, another for a refused signature. The same missing card is
        // told both ways in the table.
        bool atAcquire;  // else while signing
        std::uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"card not inserted", true, 0x8010000C,
         "O Windows não liberou a chave privada deste certificado: cartão ou token não encontrado; conecte o "
         "dispositivo"},
        {"PIN dialog cancelled", true, 0x800704C7,
         "O Windows não liberou a chave privada deste certificado: operação cancelada pelo usuário"},
        {"card removed while signing", false, 0x80100069,
         "A assinatura foi recusada pelo Windows: cartão ou token não encontrado; conecte o dispositivo"},
        {"wrong PIN", false, 0x8010006B, "A assinatura foi recusada pelo Windows: PIN incorreto"},
        {"blocked card", false, 0x8010006C, "A assinatura foi recusada pelo Windows: o cartão ou token está bloqueado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fake per case keeps one scripted failure out of the next. The fixture's TearDown looks
        // at its own fake, so problems() has to be checked here for each w.
        FakeWindows w;
        FakeCert cert = storeCert(pki.leaf);
        if (c.atAcquire) {
            cert.key.acquirable = false;
            cert.key.acquireError = c.code;
        } else {
            // The status is a signed 32-bit value, so codes with the top bit set, such as
            // 0x80100069, become negative.
            w.cngStatus = static_cast<std::int32_t>(c.code);
        }
        w.systemStores[kCurrentUser] = {cert};
        Result<SignerHandle> h = win::platformStoreSigner(w, "CurrentUser", thumbprint(pki.leaf.der));
        // Holds for the acquire failures too: the key is first requested by SignSHA256, so that is
        // where the error appears.
        ASSERT_TRUE(h);
        Result<std::string> sig = h->signer->SignSHA256(testDigest());
        ASSERT_FALSE(sig);
        EXPECT_EQ(sig.error().text(), c.text);
        h->release();
        EXPECT_THAT(w.problems(), IsEmpty());  // an acquired key was freed on the failing path too
    }
}

TEST_F(WinStores, KeyThatWindowsKeepsIsNotFreed) {
    FakeCert cert = storeCert(pki.leaf);
    // The acquire call also reports whether the caller has to free the handle. With a no, the key
    // stays with Windows and the signer must not pass it to NCryptFreeObject.
    cert.key.callerMustFree = false;
    fake.systemStores[kCurrentUser] = {cert};
    Result<SignerHandle> h = win::platformStoreSigner(fake, "CurrentUser", thumbprint(pki.leaf.der));
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->signer->SignSHA256(testDigest()));
    EXPECT_EQ(fake.count("NCryptFreeObject"), 0u);
    h->release();
}

}  // namespace
}  // namespace tavrin::wintest
