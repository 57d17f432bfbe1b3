// A signing session over a store certificate, through the scripted table:
// the card's codes that end it (blocked, removed, reader gone) and those
// that do not; and the ICP-Brasil mark decided by the chain engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "certs/certparse.h"
#include "host/session.h"
#include "platform/windows/certstore.h"
#include "platform/windows/trust.h"
#include "verify/icp_chain.h"
#include "windows/fake_windows.h"
#include "windows/win_pki.h"

namespace tavrin::wintest {
namespace {

// Scripts a failure or a chain result into FakeWindows, runs the session or chain-decision code
// over it, and compares the answers. In the session test a certificate is opened from the fake
// store, its signer moves into a SessionRegistry, and signOnce is called twice: the first answer
// shows how the code is reported, the second whether the session survived it. The chain test hands
// win::checkChain to verify::isIcpBrasilByChain as its engine. The ICP-Brasil root list lives
// outside the test's own objects, so each row sets it before the call and resets it after.
constexpr std::uint32_t kCurrentUser = 0x10000;

// One signature through the registry: "ok" or the failure's text, and
// whether the answer ended the session.
std::string signOnce(SessionRegistry& registry, const std::string& id) {
    Envelope env = registry.use(id, [](SigningSession& s) {
        Result<std::string> sig = s.signer().SignSHA256(testDigest());
        return sig ? ok() : fail(sig.error());
    });
    // The error is read only once ok proves false, so a successful envelope need not carry one.
    std::string out = *env.at("ok").asBool() ? "ok" : *env.at("error").asString();
    if (env.count("session_closed") != 0) out += " [encerrada]";
    return out;
}

TEST(WinSession, CardCodesThatEndTheSessionAndThoseThatDoNot) {
    const WinPKI& pki = winPKI();
    const std::string refused = "A assinatura foi recusada pelo Windows: ";
    const std::string notReleased = "O Windows não liberou a chave privada deste certificado: ";
    const std::string missing = "cartão ou token não encontrado; conecte o dispositivo";
    struct Case {
        const char* what;
        std::uint32_t code;
        bool atAcquire;  // else while signing
        std::string text;
        // Empty when the session must stay open; otherwise it also picks the text the second call
        // has to return.
        std::optional<SessionEnd> ends;
    };
    // CardBlocked and TokenRemoved are each reached from both stages, so ending the session cannot
    // depend on whether the code came from acquiring the key or from signing.
    const Case cases[] = {
        {"SCARD_W_CHV_BLOCKED", 0x8010006C, false, refused + "o cartão ou token está bloqueado",
         SessionEnd::CardBlocked},
        {"SCARD_W_CHV_BLOCKED at the PIN prompt", 0x8010006C, true, notReleased + "o cartão ou token está bloqueado",
         SessionEnd::CardBlocked},
        {"SCARD_W_REMOVED_CARD", 0x80100069, false, refused + missing, SessionEnd::TokenRemoved},
        {"SCARD_E_NO_SMARTCARD", 0x8010000C, true, notReleased + missing, SessionEnd::TokenRemoved},
        {"SCARD_E_READER_UNAVAILABLE", 0x80100017, false, refused + missing, SessionEnd::TokenRemoved},
        {"SCARD_E_NO_READERS_AVAILABLE", 0x8010002E, true, notReleased + missing, SessionEnd::TokenRemoved},
        {"NTE_DEVICE_NOT_READY", 0x80090030, false, refused + missing, SessionEnd::TokenRemoved},
        {"NTE_DEVICE_NOT_FOUND", 0x80090035, true, notReleased + missing, SessionEnd::TokenRemoved},
        {"SCARD_W_WRONG_CHV", 0x8010006B, false, refused + "PIN incorreto", std::nullopt},
        {"cancelled PIN dialog", 0x800704C7, true, notReleased + "operação cancelada pelo usuário", std::nullopt},
        {"NTE_BAD_ALGID", 0x80090008, false,
         refused + "algoritmo não suportado pelo provedor do certificado (0x80090008)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows fake;
        FakeCert cert = storeCert(pki.leaf);
        if (c.atAcquire) {
            cert.key.acquirable = false;
            cert.key.acquireError = c.code;
        } else {
            // The status is a signed 32-bit value, so 0x8010006C is stored as -2146434964 with the
            // same bits.
            fake.cngStatus = static_cast<std::int32_t>(c.code);
        }
        fake.systemStores[kCurrentUser] = {cert};
        // Opening must succeed even in the atAcquire rows, so the key's acquisition error has to
        // surface at the first signature and not here.
        Result<SignerHandle> h = win::platformStoreSigner(fake, "CurrentUser", thumbprint(pki.leaf.der));
        ASSERT_TRUE(h) << h.error().text();
        SessionRegistry registry(std::chrono::minutes(10));
        // The signer moves into the session and the session into the registry; from here on the
        // test reaches it by id alone.
        const std::string id = registry.open(std::make_unique<SigningSession>(std::move(h).value()));

        EXPECT_EQ(signOnce(registry, id), c.text + (c.ends ? " [encerrada]" : ""));
        // Taken after the first signature, so any growth of the log comes from the second one.
        const std::size_t calls = fake.log.size();
        const std::string next = signOnce(registry, id);
        if (c.ends) {
            EXPECT_EQ(next, sessionEndedText(*c.ends));
            EXPECT_EQ(fake.log.size(), calls);  // the ended session's key is not touched
        } else {
            // The scripted failure is still in place, so a session left open reaches it again and
            // repeats the same text without the closing mark.
            EXPECT_EQ(next, c.text);
        }
    }
}

// The ICP-Brasil mark through the system's chain engine: only a chain that
// ends at an ICP-Brasil root counts, not one the system trusts up to a
// root of its own.
TEST(WinIcpBrasil, OnlyAChainEndingAtAnIcpBrasilRootMarks) {
    const WinPKI& pki = winPKI();
    testpki::CertOptions o;
    // The subject claims ICP-Brasil in every row, so the rows expecting false show that the name
    // alone does not earn the mark.
    o.subject = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"CN", "MARIA DA SILVA:12345678901"}};
    const testpki::Cert claims = testpki::issue(pki.intermediate, o);
    const ParsedCert cert = *parseCert(claims.der);
    const std::vector<ParsedCert> issuers = {*parseCert(pki.intermediate.der)};
    struct Case {
        const char* what;
        std::uint32_t trustErrors;
        std::vector<std::string> icpRoots;
        bool marked;
    };
    // Status 0x20 is marked when pki.root is listed and not when only pki.other is, so the listed
    // root decides. Status 0x10000 stays unmarked even with the right root listed, because the
    // chain is incomplete.
    const Case cases[] = {
        {"the system trusts the root, which is no ICP-Brasil root", 0, {}, false},
        {"the root stands in for an ICP-Brasil root", 0, {pki.root.der}, true},
        {"an ICP-Brasil root the system does not trust", 0x20, {pki.root.der}, true},
        {"a root no one trusts", 0x20, {pki.other.der}, false},
        {"an issuer missing", 0x10000, {pki.root.der}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows fake;
        // The issuers passed in stop at the intermediate; the root has to come from this cache to
        // complete the chain.
        fake.issuerCache = {pki.root.der};
        fake.chainErrorStatus = c.trustErrors;
        verify::setIcpRootsForTesting(c.icpRoots);
        const bool marked = verify::isIcpBrasilByChain(
            cert, issuers, 1767225600,
            [&fake](std::string_view leaf, const std::vector<std::string_view>& intermediates,
                    const std::vector<std::string_view>& anchors, std::int64_t at) {
                return win::checkChain(fake, leaf, intermediates, anchors, at);
            });
        // Reset before the expectations, so this row's roots do not carry over to later tests.
        verify::setIcpRootsForTesting({});
        EXPECT_EQ(marked, c.marked);
        EXPECT_THAT(fake.problems(), testing::IsEmpty());
    }
}

}  // namespace
}  // namespace tavrin::wintest
