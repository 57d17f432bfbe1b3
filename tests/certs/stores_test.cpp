// The shared store logic against a scripted backend (listing, lookup,
// trimming, the store signer and its release), then the Linux stores whole:
// a SoftHSM token and a user NSS database listed and signed with.
#include "certs/stores.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string_view>

#include "certs/certparse.h"
#include "host/certjson.h"
#include "platform/stores.h"
#include "support/pki.h"
#include "support/process.h"
#include "support/tokens.h"
#include "verify/icp_chain.h"

namespace tavrin {
namespace {

using testpki::Cert;
using testpki::CertOptions;
using testpki::KeyType;

// --- A scripted backend ------------------------------------------------------

struct FakeCert {
    // Raw bytes as a store would hand them over. They need not be a certificate: the tests put an
    // empty string and plain junk here to see how the shared code copes.
    std::string der;
    bool hasKey = true;
};

// Script and logbook in one. A test fills in stores, openFailure and chain before the call and
// reads the counters afterwards. Stores and backend keep only a reference, so the world must
// outlive them; this is also why the counts can still be read once a store is gone.
struct FakeWorld {
    std::map<std::string, std::vector<FakeCert>> stores;  // by label
    std::map<std::string, std::string> openFailure;       // by label
    std::vector<ParsedCert> chain;                        // what buildChain gives
    int opened = 0;
    int closed = 0;
    int openNow = 0;
    // High-water mark of openNow. It stays at 1 when two stores are opened one after the other and
    // reaches 2 if the second opens before the first is closed.
    int maxOpenAtOnce = 0;
    std::vector<std::string> signedBy;  // DER of the current certificate at each signature
    KeyState keyState;                  // what every store says of its key
};

// The constructor and destructor do the counting, so opened equals closed exactly when no store
// object is left alive. The current certificate is whatever pos_ points at, and certDER,
// hasPrivateKey and signSHA256 all go by it.
class FakeStore final : public OpenStore {
public:
    FakeStore(FakeWorld& w, const std::vector<FakeCert>& certs) : w_(w), certs_(certs) {
        ++w_.opened;
        // openNow is raised before the comparison, so the store being built counts itself: the
        // first one open gives 1.
        w_.maxOpenAtOnce = std::max(w_.maxOpenAtOnce, ++w_.openNow);
    }
    ~FakeStore() override {
        ++w_.closed;
        --w_.openNow;
    }
    // Must be called before the first read, because pos_ starts at -1. With two certificates it
    // gives true, true, false. Reading before the first call or after the false makes at() throw
    // instead of returning a wrong entry.
    bool next() override { return ++pos_ < static_cast<int>(certs_.size()); }
    std::string certDER() override { return certs_.at(static_cast<std::size_t>(pos_)).der; }
    bool hasPrivateKey() override { return certs_.at(static_cast<std::size_t>(pos_)).hasKey; }
    // The same scripted chain whatever certificate is current, so a test with several certificates
    // gets identical issuers for each.
    std::vector<ParsedCert> buildChain() override { return w_.chain; }
    // Ignores the certificate it is given and logs the one the store stands on, which lets a test
    // see whether the position survived from lookup to signing. The result is just the first 4
    // bytes of the digest, not a real signature.
    Result<std::string> signSHA256(const ParsedCert&, const crypto::Sha256Digest& digest) override {
        w_.signedBy.push_back(certDER());
        return std::string(reinterpret_cast<const char*>(digest.data()), 4);
    }
    KeyState keyState() const override { return w_.keyState; }
    // Not part of OpenStore; the lookup test casts down to FakeStore to reach it.
    int position() const { return pos_; }

private:
    FakeWorld& w_;
    std::vector<FakeCert> certs_;
    int pos_ = -1;
};

class FakeBackend final : public StoreBackend {
public:
    explicit FakeBackend(FakeWorld& w) : w_(w) {}
    Result<std::unique_ptr<OpenStore>> openStore(const StoreRow& row) override {
        // Logged before the failure check, so attempts that fail to open appear in opens as well.
        opens.push_back(row.label);
        if (auto f = w_.openFailure.find(row.label); f != w_.openFailure.end()) return Error(f->second);
        // A label the test never scripted gets an empty list from operator[], so it opens as a
        // store without certificates, not as a failure.
        return std::unique_ptr<OpenStore>(std::make_unique<FakeStore>(w_, w_.stores[row.label]));
    }
    // Deliberately unlike the wording the Linux stores give, so a test that sees it knows the text
    // came from the backend and not from the shared code.
    std::string notFoundText() const override { return "não está mais aqui"; }
    std::vector<std::string> opens;

private:
    FakeWorld& w_;
};

Cert makeLeaf(const std::string& cn, KeyType type = KeyType::EC) {
    CertOptions o;
    o.subject = {{"CN", cn}};
    o.keyType = type;
    return testpki::makeSelfSigned(o);
}

// Uses EXPECT because ASSERT needs a function returning void. On a write error the test is marked
// failed and the caller still gets whatever text was produced.
std::string jsonText(const json::Object& o) {
    std::string out;
    EXPECT_FALSE(json::write(out, json::Value(o)).has_value());
    return out;
}

// Row order matters beyond this test: the listing tests take stores[0] to be CurrentUser and
// stores[1] to be LocalMachine.
TEST(StoreTable, LabelsAndFlagsInOrder) {
    EXPECT_STREQ(kStoreTable[0].label, "CurrentUser");
    EXPECT_EQ(kStoreTable[0].locationFlag, 0x10000u);
    EXPECT_STREQ(kStoreTable[1].label, "LocalMachine");
    EXPECT_EQ(kStoreTable[1].locationFlag, 0x20000u);
}

// Compares whole JSON texts, so member order counts too. A count of zero is still written, while
// an empty error drops its member altogether.
TEST(StoreDiag, JsonMembersInOrderAndErrorOnlyWhenSet) {
    EXPECT_EQ(jsonText(storeDiagJson({"CurrentUser", 2, ""})), R"({"store":"CurrentUser","enumerated":2})");
    EXPECT_EQ(jsonText(storeDiagJson({"LocalMachine", 0, "Acesso negado."})),
              R"({"store":"LocalMachine","enumerated":0,"error":"Acesso negado."})");
}

// The data is chosen so that each kind of tidying would show: Zeca stands before Ana, which
// sorting would swap, and one certificate sits in both stores, which merging would reduce to one.
TEST(ListCerts, EveryStoreInOrderNothingFilteredMergedOrSorted) {
    const Cert a = makeLeaf("Zeca");
    const Cert b = makeLeaf("Ana");
    FakeWorld w;
    // Four entries, of which the one with empty DER is passed over and not counted, leaving 3.
    // With the single LocalMachine entry that makes 4 listed certificates.
    w.stores["CurrentUser"] = {{a.der, true}, {"", true}, {"lixo", false}, {b.der, false}};
    w.stores["LocalMachine"] = {{a.der, false}};
    FakeBackend backend(w);
    CertListing l = listCerts(backend);

    ASSERT_EQ(l.certificates.size(), 4u);
    EXPECT_EQ(l.certificates[0].Subject, "Zeca");
    EXPECT_EQ(l.certificates[0].Store, "CurrentUser");
    EXPECT_TRUE(l.certificates[0].HasPrivateKey);
    EXPECT_EQ(l.certificates[1].Subject, "Certificado não reconhecido");  // listed and counted all the same
    // The thumbprint is taken over the raw bytes, so even an entry that does not parse has one and
    // can be told apart.
    EXPECT_EQ(l.certificates[1].Thumbprint, thumbprint("lixo"));
    EXPECT_EQ(l.certificates[2].Subject, "Ana");
    EXPECT_FALSE(l.certificates[2].HasPrivateKey);
    EXPECT_EQ(l.certificates[3].Store, "LocalMachine");
    EXPECT_EQ(l.certificates[3].Thumbprint, l.certificates[0].Thumbprint);  // twice, once per store
    EXPECT_FALSE(l.certificates[3].HasPrivateKey);

    ASSERT_EQ(l.stores.size(), 2u);
    EXPECT_EQ(jsonText(storeDiagJson(l.stores[0])), R"({"store":"CurrentUser","enumerated":3})");
    EXPECT_EQ(jsonText(storeDiagJson(l.stores[1])), R"({"store":"LocalMachine","enumerated":1})");
    EXPECT_EQ(w.opened, 2);
    EXPECT_EQ(w.closed, 2);
    EXPECT_EQ(w.maxOpenAtOnce, 1);  // each store is closed before the next opens
}

TEST(ListCerts, StoresThatDoNotOpenKeepTheirFailure) {
    const Cert a = makeLeaf("Beto");
    FakeWorld w;
    w.stores["LocalMachine"] = {{a.der, true}};
    // The backend's text must arrive in the diagnostic unchanged, path included, while the other
    // store is still listed as usual.
    w.openFailure["CurrentUser"] = "/home/x/.pki/nssdb: No such file or directory";
    FakeBackend backend(w);
    CertListing l = listCerts(backend);
    ASSERT_EQ(l.certificates.size(), 1u);
    EXPECT_EQ(l.certificates[0].Store, "LocalMachine");
    ASSERT_EQ(l.stores.size(), 2u);
    EXPECT_EQ(l.stores[0].Enumerated, 0);
    EXPECT_EQ(l.stores[0].Error, "/home/x/.pki/nssdb: No such file or directory");
    EXPECT_EQ(l.stores[1].Enumerated, 1);
    EXPECT_EQ(l.stores[1].Error, "");

    // CurrentUser is still scripted to fail, so now neither store opens. The result is an empty
    // list with two diagnostics, not a failure of the whole listing.
    w.openFailure["LocalMachine"] = "p11-kit: falhou";
    CertListing none = listCerts(backend);
    EXPECT_TRUE(none.certificates.empty());
    ASSERT_EQ(none.stores.size(), 2u);
    EXPECT_EQ(none.stores[1].Error, "p11-kit: falhou");
}

// Nothing is scripted, so both stores open empty. This sets an empty store apart from one that
// failed: both count 0, but only the failed one carries an error.
TEST(ListCerts, EmptyStoresGiveZeroCountsWithoutErrors) {
    FakeWorld w;
    FakeBackend backend(w);
    CertListing l = listCerts(backend);
    EXPECT_TRUE(l.certificates.empty());
    ASSERT_EQ(l.stores.size(), 2u);
    EXPECT_EQ(jsonText(storeDiagJson(l.stores[0])), R"({"store":"CurrentUser","enumerated":0})");
    EXPECT_EQ(jsonText(storeDiagJson(l.stores[1])), R"({"store":"LocalMachine","enumerated":0})");
}

// The ICP-Brasil mark comes from the check, given the chain the store
// builds; a certificate that does not even claim ICP-Brasil is not worth a
// chain. Without a check nothing is marked.
TEST(ListCerts, IcpBrasilMarkComesFromTheChainCheck) {
    CertOptions o;
    o.subject = {{"O", "ICP-Brasil"}, {"CN", "Maria:12345678901"}};
    const Cert claims = testpki::makeSelfSigned(o);
    // Same claim in the name as the first certificate, but the check below turns it down, which
    // proves that the name alone does not earn the mark.
    o.subject = {{"O", "ICP-Brasil"}, {"CN", "Joana:12345678901"}};
    const Cert refused = testpki::makeSelfSigned(o);
    const Cert plain = makeLeaf("Beto");
    const Cert issuer = makeLeaf("AC do Repositório");
    FakeWorld w;
    w.stores["CurrentUser"] = {{claims.der, true}, {plain.der, true}, {refused.der, true}};
    w.chain = {*parseCert(issuer.der)};
    FakeBackend backend(w);

    std::vector<std::string> checked;
    // Stands in for the real chain check. It notes whom it was asked about, makes sure the store's
    // chain was passed along, and accepts only the first certificate.
    const IcpChainCheck check = [&](const ParsedCert& cert, const std::vector<ParsedCert>& issuers) {
        checked.push_back(displayName(cert.subject));
        EXPECT_EQ(issuers.size(), 1u);
        EXPECT_EQ(issuers.at(0).raw, issuer.der);
        return cert.raw == claims.der;
    };
    CertListing l = listCerts(backend, check);
    ASSERT_EQ(l.certificates.size(), 3u);
    EXPECT_TRUE(l.certificates[0].IsICP);
    EXPECT_FALSE(l.certificates[1].IsICP);
    EXPECT_FALSE(l.certificates[2].IsICP);
    // Beto is missing here because his subject has no ICP-Brasil in it: the check was never called
    // for him.
    EXPECT_EQ(checked, (std::vector<std::string>{"Maria:12345678901", "Joana:12345678901"}));

    for (const certInfo& c : listCerts(backend).certificates) EXPECT_FALSE(c.IsICP) << c.Subject;
}

TEST(FindCert, LabelChoosesOneStoreAndThumbprintsAreNormalised) {
    const Cert user = makeLeaf("Usuário");
    const Cert machine = makeLeaf("Máquina");
    FakeWorld w;
    // The empty entry takes position 0, so the first match is at position 1. The later copy
    // differs only in having no key, which shows which of the two was found.
    w.stores["CurrentUser"] = {{"", true}, {user.der, true}, {user.der, false}};
    w.stores["LocalMachine"] = {{machine.der, true}};
    FakeBackend backend(w);

    std::string tp = thumbprint(user.der);
    std::string messy;
    // Spoils the thumbprint the way pasted text might be: ABCD becomes " AB: CD", then lower case,
    // then a zero-width space at the end. The lookup has to see through all of it.
    for (std::size_t i = 0; i < tp.size(); i += 2) messy += std::string(i ? ": " : " ") + tp.substr(i, 2);
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : messy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    messy += "\u200b";

    Result<std::unique_ptr<OpenStore>> found = findCert(backend, "", messy);
    ASSERT_TRUE(found.ok()) << found.error().text();
    EXPECT_EQ((*found)->certDER(), user.der);
    EXPECT_TRUE((*found)->hasPrivateKey());  // the first match, not the later copy
    EXPECT_EQ(dynamic_cast<FakeStore&>(**found).position(), 1);
    EXPECT_EQ(backend.opens.back(), "CurrentUser");
    // Closes the store while the Result itself lives on to the end of the test. Without this the
    // final comparison of opened and closed would be off by one.
    found.value().reset();

    const std::string mtp = thumbprint(machine.der);
    Result<std::unique_ptr<OpenStore>> m = findCert(backend, "LocalMachine", mtp);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ((*m)->certDER(), machine.der);
    m.value().reset();

    // Only the exact label reaches LocalMachine. Wrong case, an empty label and a trailing space
    // all end up in CurrentUser, where this certificate is not, and the search does not move on to
    // the other store.
    for (std::string_view label : {"localmachine", "", "LocalMachine ", "CurrentUser"}) {
        Result<std::unique_ptr<OpenStore>> miss = findCert(backend, label, mtp);
        ASSERT_FALSE(miss.ok()) << label;
        EXPECT_EQ(miss.error().text(), "não está mais aqui");
        EXPECT_EQ(backend.opens.back(), "CurrentUser");
    }
    // Nothing is left of this text once separators are removed. It must find nothing, rather than
    // match the first entry or the one with empty DER.
    Result<std::unique_ptr<OpenStore>> empty = findCert(backend, "CurrentUser", " : ");
    EXPECT_FALSE(empty.ok());
    // Failed lookups have to close the store they opened, since the caller gets no object to close
    // it with.
    EXPECT_EQ(w.opened, w.closed);
}

TEST(FindCert, StoreThatDoesNotOpen) {
    FakeWorld w;
    w.openFailure["LocalMachine"] = "The device is not ready.";
    FakeBackend backend(w);
    // The thumbprint plays no part here, as the store never opens. The message must name the store
    // and end with the backend's own text, so the user sees which one failed and why.
    Result<std::unique_ptr<OpenStore>> r = findCert(backend, "LocalMachine", "AB");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              "Não foi possível abrir o repositório de certificados (LocalMachine): The device is not ready.");
}

// On a parse failure the test is marked failed and goes on with a blank certificate, so the helper
// can be used inside initialiser lists.
ParsedCert parsed(const Cert& c) {
    Result<ParsedCert> p = parseCert(c.der);
    EXPECT_TRUE(p.ok());
    return p.ok() ? p.value() : ParsedCert{};
}

TEST(TrimChain, DropsTheSignerAndSelfIssuedAndKeepsAtMostEight) {
    const Cert root = testpki::makeRootCA();
    std::vector<Cert> cas;
    const Cert* issuer = &root;
    // Builds a line of ten authorities: AC 0 is issued by the root and each later one by the one
    // before. Ten is enough to go past the limit of eight.
    for (int i = 0; i < 10; ++i) {
        CertOptions o;
        o.subject = {{"CN", "AC " + std::to_string(i)}};
        o.ca = true;
        o.keyType = KeyType::EC;
        cas.push_back(testpki::issue(*issuer, o));
        // Taken anew after each push_back, because growing the vector moves its elements. The old
        // pointer is used only by issue, which finishes before the vector can grow.
        issuer = &cas.back();
    }
    const Cert leaf = testpki::issue(cas[1], CertOptions{});
    const ParsedCert signer = parsed(leaf);

    // Four in, two out: the signer goes because it is the signer, the root because it is
    // self-issued. The order of the rest is kept.
    std::vector<ParsedCert> chain = {signer, parsed(cas[1]), parsed(cas[0]), parsed(root)};
    std::vector<ParsedCert> t = trimChain(chain, signer);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].raw, cas[1].der);
    EXPECT_EQ(t[1].raw, cas[0].der);

    // The signer's own certificate is left out wherever it stands.
    chain = {parsed(cas[0]), signer};
    t = trimChain(chain, signer);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].raw, cas[0].der);

    // Twelve entries: the signer, AC 9 down to AC 0, and the root. Dropping the two ends leaves
    // ten, and the cap keeps the first eight, AC 9 to AC 2. The signer was really issued by AC 1,
    // so trimming plainly does not check that neighbours issued one another.
    chain = {signer};
    for (int i = 9; i >= 0; --i) chain.push_back(parsed(cas[static_cast<std::size_t>(i)]));
    chain.push_back(parsed(root));
    t = trimChain(chain, signer);
    ASSERT_EQ(t.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(t[i].raw, cas[9 - i].der);

    EXPECT_TRUE(trimChain({}, signer).empty());
}

TEST(StoreSigner, MakesASignerThatKeepsTheStoreUntilReleased) {
    const Cert root = testpki::makeRootCA();
    const Cert leaf = testpki::issue(root, CertOptions{});
    FakeWorld w;
    // The wanted certificate is second, so the store must have been moved past the root and must
    // still stand there when it signs.
    w.stores["LocalMachine"] = {{root.der, false}, {leaf.der, true}};
    w.chain = {parsed(leaf), parsed(root)};
    FakeBackend backend(w);

    Result<SignerHandle> h = storeSigner(backend, "LocalMachine", thumbprint(leaf.der));
    ASSERT_TRUE(h.ok()) << h.error().text();
    ASSERT_NE(h->signer->Certificate(), nullptr);
    EXPECT_EQ(h->signer->Certificate()->raw, leaf.der);
    EXPECT_TRUE(h->signer->Chain().empty());  // the root is self-issued
    // storeSigner has returned, yet the store is open: the handle now owns it, and it stays open
    // until release.
    EXPECT_EQ(w.openNow, 1);

    Result<std::string> sig = h->signer->SignSHA256(crypto::sha256("x"));
    ASSERT_TRUE(sig.ok());
    ASSERT_EQ(w.signedBy.size(), 1u);
    // The signature was made with the store standing on the leaf, so building the chain and the
    // signer did not shift its position.
    EXPECT_EQ(w.signedBy[0], leaf.der);

    h->release();
    EXPECT_EQ(w.openNow, 0);
    EXPECT_EQ(w.closed, 1);
    h->release();  // a second run finds nothing left to free
    EXPECT_EQ(w.closed, 1);
    // The signer object outlives the store. Signing after release must come back as an error, not
    // touch the store that was freed.
    EXPECT_FALSE(h->signer->SignSHA256(crypto::sha256("x")).ok());
}

TEST(StoreSigner, FailuresCloseTheStore) {
    const Cert noKey = makeLeaf("Sem chave");
    FakeWorld w;
    // The first entry is five bytes that are no certificate. Lookup still finds it, as thumbprints
    // are taken over raw bytes, and the failure comes only when the signer needs it parsed.
    w.stores["CurrentUser"] = {{"\x30\x03\x02\x01\x01", true}, {noKey.der, false}};
    FakeBackend backend(w);

    Result<SignerHandle> bad = storeSigner(backend, "CurrentUser", thumbprint("\x30\x03\x02\x01\x01"));
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().text().starts_with("Não foi possível interpretar o certificado: ")) << bad.error().text();
    EXPECT_EQ(w.openNow, 0);

    Result<SignerHandle> keyless = storeSigner(backend, "CurrentUser", thumbprint(noKey.der));
    ASSERT_FALSE(keyless.ok());
    EXPECT_EQ(keyless.error().text(), "Este certificado não tem chave privada neste computador.");
    EXPECT_EQ(w.openNow, 0);

    // The certificate is in CurrentUser only. LocalMachine has no entries, so this is the lookup
    // failure, which carries the backend's text.
    Result<SignerHandle> absent = storeSigner(backend, "LocalMachine", thumbprint(noKey.der));
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().text(), "não está mais aqui");
    EXPECT_EQ(w.openNow, 0);
    EXPECT_EQ(w.opened, w.closed);
}

// --- The Linux stores whole ---------------------------------------------------

using testtokens::EmptyHome;
using testtokens::NssDb;
using testtokens::ScriptedPinentry;
using testtokens::SoftHsmToken;
using testtokens::TokenEntry;

// Needs both store and thumbprint to match, since the same certificate may be listed under each
// store. The pointer leads into the listing, so the listing must outlive it; null means not
// listed.
const certInfo* listed(const CertListing& l, const std::string& store, const Cert& c) {
    const std::string tp = thumbprint(c.der);
    for (const certInfo& i : l.certificates) {
        if (i.Store == store && i.Thumbprint == tp) return &i;
    }
    return nullptr;
}

// A CMS made with the signer over some content, checked by openssl cms
// -verify with the root trusted.
void expectVerifiableCMS(cms::Signer& signer, const Cert& root) {
    // A named string because parts only views it; a temporary would be gone before signing reads
    // it.
    const std::string content = "%PDF-1.7 conteúdo de teste";
    std::string_view parts[] = {content};
    Result<std::string> der = cms::SignDetached(parts, signer, std::chrono::system_clock::now());
    ASSERT_TRUE(der.ok()) << der.error().text();
    // Only the root is handed over. The test leaves are issued by the intermediate, so
    // verification can succeed only if the CMS itself carries that certificate, which makes this a
    // check of the signer's chain too.
    testpki::ToolResult v = testpki::opensslVerifyDetached(*der, content, {root});
    EXPECT_EQ(v.exitCode, 0) << v.output;
}

// One token and one user database for the whole suite: making them costs
// PIN derivations that add up.
class LinuxStores : public ::testing::Test {
protected:
    // Members are built top to bottom and destroyed in reverse, so the pinentry is there before
    // the token and the database and outlasts both. The last three certificates are filled in by
    // SetUpTestSuite, as each needs its issuer first.
    struct Shared {
        ScriptedPinentry pinentry;
        SoftHsmToken token{"Token de Teste", "1234"};
        NssDb db{"segredo"};
        Cert root = testpki::makeRootCA("AC Raiz de Teste");
        Cert inter;
        Cert tokenLeaf;
        Cert userLeaf;
    };

    static void SetUpTestSuite() {
        shared_ = new Shared;
        Shared& s = *shared_;
        CertOptions io;
        io.subject = {{"CN", "AC Intermediária de Teste"}};
        io.ca = true;
        io.keyType = KeyType::EC;
        s.inter = testpki::issue(s.root, io);
        CertOptions lo;
        lo.subject = {{"O", "ICP-Brasil"}, {"CN", "MARIA DA SILVA:12345678901"}};
        s.tokenLeaf = testpki::issue(s.inter, lo);
        // Replaces the whole subject, so the O=ICP-Brasil of the token's leaf does not carry over.
        // Only the token's certificate claims ICP-Brasil, and the tests on the mark depend on
        // that.
        lo.subject = {{"CN", "José Usuário"}};
        lo.keyType = KeyType::EC;
        s.userLeaf = testpki::issue(s.inter, lo);

        s.token.add(TokenEntry{&s.tokenLeaf, "0a"});
        s.token.add(TokenEntry{&s.inter, "", false, false, "inter"});
        s.token.add(TokenEntry{&s.root, "", false, false, "root"});
        // The database gets the leaf with its key and the intermediate, but no root. The tests
        // rely on this: they expect exactly two listed certificates and a chain of one.
        s.db.importWithKey(s.userLeaf, "meu");
        s.db.addCert(s.inter, "inter");
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    // The pinentry is shared by the suite, while the tests expect exact prompt counts, so what
    // earlier tests left behind has to go first.
    void SetUp() override { pinentry_.reset(); }

    static inline Shared* shared_ = nullptr;
    // These references are bound when the fixture object is built. GoogleTest runs SetUpTestSuite
    // before that, so shared_ is already set.
    ScriptedPinentry& pinentry_ = shared_->pinentry;
    const Cert& root_ = shared_->root;
    const Cert& inter_ = shared_->inter;
    const Cert& tokenLeaf_ = shared_->tokenLeaf;
    const Cert& userLeaf_ = shared_->userLeaf;
};

TEST_F(LinuxStores, ListsBothStoresWithoutAskingForAPin) {
    CertListing l = platformListCerts(verify::icpBrasilChainCheck());
    ASSERT_EQ(l.stores.size(), 2u);
    EXPECT_EQ(l.stores[0].Store, "CurrentUser");
    EXPECT_EQ(l.stores[0].Enumerated, 2);
    EXPECT_EQ(l.stores[0].Error, "");
    EXPECT_EQ(l.stores[1].Store, "LocalMachine");
    // A lower bound, unlike the exact count above: the token holds three certificates, and other
    // sources on the machine may add more.
    EXPECT_GE(l.stores[1].Enumerated, 3);
    EXPECT_EQ(l.stores[1].Error, "");

    const certInfo* u = listed(l, "CurrentUser", userLeaf_);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(u->HasPrivateKey);
    EXPECT_TRUE(u->Supported);
    const certInfo* t = listed(l, "LocalMachine", tokenLeaf_);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->HasPrivateKey);
    EXPECT_EQ(t->Subject, "MARIA DA SILVA:12345678901");
    EXPECT_FALSE(t->IsICP);  // its name claims ICP-Brasil; its root is no ICP-Brasil root
    const certInfo* r = listed(l, "LocalMachine", root_);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->HasPrivateKey);
    // The intermediate is in both stores and listed under each.
    EXPECT_NE(listed(l, "CurrentUser", inter_), nullptr);
    EXPECT_NE(listed(l, "LocalMachine", inter_), nullptr);
    // CurrentUser entries come first.
    EXPECT_EQ(l.certificates.front().Store, "CurrentUser");
    EXPECT_EQ(l.certificates.back().Store, "LocalMachine");

    // The listing has already said which certificates have a private key, and it must find that
    // out without logging in. Otherwise just showing the list would ask the user for a PIN.
    EXPECT_EQ(pinentry_.prompts(), 0);
    EXPECT_TRUE(pinentry_.commands().empty());
}

// The chain the token's own certificates make reaches the root that stands
// in for an ICP-Brasil one: the certificate that claims ICP-Brasil is
// marked, the one that does not is not.
TEST_F(LinuxStores, ChainToAnIcpBrasilRootMarksTheCertificate) {
    verify::setIcpRootsForTesting({root_.der});
    CertListing l = platformListCerts(verify::icpBrasilChainCheck());
    // Comes before the assertions on purpose. A failing ASSERT leaves the test at once, and the
    // test root would then stay in force for later tests, one of which expects this same
    // certificate not to be marked.
    verify::setIcpRootsForTesting({});
    const certInfo* t = listed(l, "LocalMachine", tokenLeaf_);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->IsICP);
    const certInfo* u = listed(l, "CurrentUser", userLeaf_);
    ASSERT_NE(u, nullptr);
    // This leaf leads to the same root through the same intermediate. It stays unmarked because
    // its own name makes no ICP-Brasil claim.
    EXPECT_FALSE(u->IsICP);
}

// A user who never had a certificate database simply has no certificates
// there: no failure to show. A database that is there but cannot be read
// keeps its diagnostic.
TEST_F(LinuxStores, MissingUserDatabaseIsNoCertificatesDamagedOneKeepsItsDiagnostic) {
    {
        // Each case has its own block, so one home is gone before the next is made.
        EmptyHome home;
        CertListing l = platformListCerts({});
        ASSERT_EQ(l.stores.size(), 2u);
        EXPECT_EQ(l.stores[0].Enumerated, 0);
        EXPECT_EQ(l.stores[0].Error, "");
        EXPECT_EQ(l.stores[1].Error, "");
        // The token does not depend on the home directory, so it must be listed whatever state the
        // user database is in.
        EXPECT_NE(listed(l, "LocalMachine", tokenLeaf_), nullptr);
        EXPECT_EQ(listed(l, "CurrentUser", userLeaf_), nullptr);
    }
    {
        EmptyHome home;
        std::filesystem::create_directories(home.path() + "/.pki/nssdb");
        test::writeFile(home.path() + "/.pki/nssdb/cert9.db", "isto não é um banco de dados");
        test::writeFile(home.path() + "/.pki/nssdb/key4.db", "isto não é um banco de dados");
        CertListing l = platformListCerts({});
        ASSERT_EQ(l.stores.size(), 2u);
        EXPECT_EQ(l.stores[0].Enumerated, 0);
        // Only the presence of a text is checked, not its wording.
        EXPECT_NE(l.stores[0].Error, "");
        EXPECT_NE(listed(l, "LocalMachine", tokenLeaf_), nullptr);
    }
    {
        EmptyHome home;
        // With a file in place of the folder, looking up the path below it fails with "Not a
        // directory" rather than "No such file". That must be reported, not taken for a user
        // without a database.
        test::writeFile(home.path() + "/.pki", "um arquivo onde deveria haver uma pasta");
        CertListing l = platformListCerts({});
        EXPECT_EQ(l.stores[0].Error, home.path() + "/.pki/nssdb: Not a directory");
    }
}

TEST_F(LinuxStores, TokenSignerMakesAVerifiableSignature) {
    Result<SignerHandle> h = platformStoreSigner("LocalMachine", thumbprint(tokenLeaf_.der));
    ASSERT_TRUE(h.ok()) << h.error().text();
    // The token's intermediate travels with the signature; its root does not.
    ASSERT_EQ(h->signer->Chain().size(), 1u);
    EXPECT_EQ(h->signer->Chain()[0].raw, inter_.der);
    expectVerifiableCMS(*h->signer, root_);
    // One signature, one prompt: neither making the signer nor reading its chain may ask for the
    // PIN.
    EXPECT_EQ(pinentry_.prompts(), 1);
    const std::vector<std::string> cmds = pinentry_.commands();
    // The prompt names the token by its label and the holder by the part of the common name before
    // the colon, so MARIA DA SILVA:12345678901 is shown without the number.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(),
                        "SETDESC Digite o PIN de \"Token de Teste\" para assinar com o certificado de MARIA DA "
                        "SILVA."),
              cmds.end());
    h->release();
}

TEST_F(LinuxStores, UserDatabaseSignerAsksForTheDatabasePassword) {
    // The database is protected by a password of its own, different from the token's PIN, so the
    // answer has to be set for this test.
    pinentry_.answerPin("segredo");
    Result<SignerHandle> h = platformStoreSigner("CurrentUser", thumbprint(userLeaf_.der));
    ASSERT_TRUE(h.ok()) << h.error().text();
    // The database holds the intermediate but not the root, so the chain has one certificate here
    // as well.
    ASSERT_EQ(h->signer->Chain().size(), 1u);
    expectVerifiableCMS(*h->signer, root_);
    EXPECT_EQ(pinentry_.prompts(), 1);
    h->release();
}

TEST_F(LinuxStores, KeyFailuresReachTheUser) {
    Result<SignerHandle> h = platformStoreSigner("LocalMachine", thumbprint(tokenLeaf_.der));
    // Making the signer succeeds before any PIN is entered, so a wrong PIN or a cancelled prompt
    // shows up only in SignSHA256.
    ASSERT_TRUE(h.ok()) << h.error().text();
    const crypto::Sha256Digest d = crypto::sha256("x");

    pinentry_.answerPin("0000");
    Result<std::string> wrong = h->signer->SignSHA256(d);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().text(), "O token não liberou a chave privada deste certificado: PIN incorreto");

    // Uses the same signer after the wrong PIN: one failure does not spoil the handle, and the
    // next signature asks again and reports its own reason.
    pinentry_.cancel();
    Result<std::string> cancelled = h->signer->SignSHA256(d);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().text(),
              "O token não liberou a chave privada deste certificado: operação cancelada pelo usuário");
    h->release();

    Result<SignerHandle> keyless = platformStoreSigner("LocalMachine", thumbprint(root_.der));
    ASSERT_FALSE(keyless.ok());
    EXPECT_EQ(keyless.error().text(), "Este certificado não tem chave privada neste computador.");

    // The certificate is on the token, but the label says CurrentUser. The lookup keeps to the
    // store it was given and reports the certificate as gone.
    Result<SignerHandle> wrongStore = platformStoreSigner("CurrentUser", thumbprint(tokenLeaf_.der));
    ASSERT_FALSE(wrongStore.ok());
    EXPECT_EQ(wrongStore.error().text(),
              "O certificado selecionado não está mais no sistema. Atualize a lista e tente de novo.");

    // Without a user database the certificate is simply not there.
    EmptyHome home;
    // Same message as for a certificate that was removed, not the one for a store that cannot be
    // opened, in line with the listing, which treats a missing database as an empty one.
    Result<SignerHandle> noDb = platformStoreSigner("CurrentUser", thumbprint(userLeaf_.der));
    ASSERT_FALSE(noDb.ok());
    EXPECT_EQ(noDb.error().text(),
              "O certificado selecionado não está mais no sistema. Atualize a lista e tente de novo.");
}

}  // namespace
}  // namespace tavrin
