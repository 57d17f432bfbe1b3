// The signer's chain through the scripted chain engine: the signature's
// certificates in a store in memory, the chain asked for at the signing
// time from the caches only, and its trust errors read into trusted,
// untrusted or incomplete, with the program's own roots accepted; a usage
// asked for goes to the engine, and its refusal is reported beside.
#include "platform/windows/trust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "windows/fake_windows.h"
#include "windows/win_pki.h"

namespace tavrin::wintest {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class WinTrust : public testing::Test {
protected:
    void TearDown() override { EXPECT_THAT(fake.problems(), IsEmpty()); }

    ChainResult check(const std::vector<std::string_view>& anchors = {}) {
        return win::checkChain(fake, pki.leaf.der, {pki.intermediate.der}, anchors, 1767225600);
    }

    FakeWindows fake;
    const WinPKI& pki = winPKI();
};

TEST_F(WinTrust, ChainFromTheCachesAtTheSigningTime) {
    fake.issuerCache = {pki.root.der};
    const ChainResult r = check();
    EXPECT_EQ(r.status, ChainStatus::Trusted);
    EXPECT_TRUE(r.validForUsage);
    ASSERT_EQ(r.chain.size(), 3u);
    EXPECT_EQ(r.chain[1], pki.intermediate.der);
    EXPECT_EQ(r.chain[2], pki.root.der);
    EXPECT_THAT(fake.calls("CertOpenStore"), ElementsAre("CertOpenStore(2, 0, 0, 0x0, )"));
    EXPECT_THAT(fake.calls("CertGetCertificateChain"),
                ElementsAre("CertGetCertificateChain(null, ctx#1, time, store#1, params(80, zero), 4, null)"));
}

TEST_F(WinTrust, TrustErrorsDecideTheStatus) {
    struct Case {
        std::uint32_t errors;
        bool rootIsOurs;
        ChainStatus status;
    };
    const Case cases[] = {
        {0x1, false, ChainStatus::Trusted},  // not time-valid: judged by the caller
        {0x20, false, ChainStatus::Untrusted},
        {0x20, true, ChainStatus::Trusted},
        {0x8, true, ChainStatus::Untrusted},
        {0x10000, false, ChainStatus::Incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errors);
        FakeWindows local;
        local.issuerCache = {pki.root.der};
        local.chainErrorStatus = c.errors;
        std::vector<std::string_view> anchors;
        if (c.rootIsOurs) anchors.push_back(pki.root.der);
        const ChainResult r = win::checkChain(local, pki.leaf.der, {pki.intermediate.der}, anchors, 1767225600);
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(local.problems(), IsEmpty());
    }
}

TEST_F(WinTrust, RequestedUsageGoesToTheEngineAndItsRefusalIsReported) {
    struct Case {
        std::uint32_t errors;
        bool validForUsage;
    };
    for (const Case c : {Case{0, true}, Case{0x10, false}, Case{0x10 | 0x20, false}}) {
        SCOPED_TRACE(c.errors);
        FakeWindows local;
        local.issuerCache = {pki.root.der};
        local.chainErrorStatus = c.errors;
        const ChainResult r = win::checkChain(local, pki.leaf.der, {pki.intermediate.der}, {pki.root.der}, 1767225600,
                                              {"1.3.6.1.5.5.7.3.4", "2.5.29.37.0"});
        EXPECT_EQ(r.status, ChainStatus::Trusted);
        EXPECT_EQ(r.validForUsage, c.validForUsage);
        EXPECT_THAT(local.calls("CertGetCertificateChain"),
                    ElementsAre("CertGetCertificateChain(null, ctx#1, time, store#1, "
                                "params(80, or 1.3.6.1.5.5.7.3.4 2.5.29.37.0), 4, null)"));
        EXPECT_THAT(local.problems(), IsEmpty());
    }
}

TEST_F(WinTrust, UnreadableCertificateIsIncomplete) {
    fake.chainFails = true;
    const ChainResult r = check();
    EXPECT_EQ(r.status, ChainStatus::Incomplete);
    EXPECT_EQ(r.chain.size(), 1u);
}

}  // namespace
}  // namespace tavrin::wintest
