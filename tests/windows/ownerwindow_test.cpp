// The owner of the key dialogs: the browser's window named by
// "--parent-window=", checked to exist when a store key is acquired, else the
// foreground window; set for CryptoAPI providers before the key is acquired
// and on a CNG key before its first use.
#include "platform/windows/ownerwindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "certs/certparse.h"
#include "platform/windows/certstore.h"
#include "windows/fake_windows.h"
#include "windows/win_pki.h"

namespace tavrin::wintest {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Index of the fake system store that sign() fills; the signer asks for the same store by its
// name, "CurrentUser".
constexpr std::uint32_t kCurrentUser = 0x10000;

// The value must be a whole, non-zero decimal number joined to the option by "=". Empty, zero,
// trailing letters, a hex prefix, a space instead of "=" and twenty nines, which overflow 64 bits,
// all give no window rather than an error.
TEST(ParentWindowArgument, ChromeAndEdgeNameTheirWindowInDecimal) {
    struct Case {
        std::vector<std::string> args;
        std::optional<win::WindowHandle> window;
    };
    // 4294967295 must stay 0xFFFFFFFF and not be taken for -1, while -2 sets every bit but the
    // lowest, which is what ~1 is.
    const Case cases[] = {
        {{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--parent-window=1312"}, 1312},
        {{"chrome-extension://x/", "--parent-window=4294967295"}, 0xFFFFFFFFu},
        // A handle sign-extended from 32 bits.
        {{"chrome-extension://x/", "--parent-window=-2"}, ~win::WindowHandle{1}},
        // Firefox passes the manifest's path and the extension's id.
        {{"C:\\Program Files\\Tavrin\\Sign Host\\host.firefox.json", "assinador@tavrin"}, std::nullopt},
        {{}, std::nullopt},
        {{"chrome-extension://x/"}, std::nullopt},
        {{"chrome-extension://x/", "--parent-window="}, std::nullopt},
        {{"chrome-extension://x/", "--parent-window=0"}, std::nullopt},
        {{"chrome-extension://x/", "--parent-window=12ab"}, std::nullopt},
        {{"chrome-extension://x/", "--parent-window=0x1F"}, std::nullopt},
        {{"chrome-extension://x/", "--parent-window=99999999999999999999"}, std::nullopt},
        {{"chrome-extension://x/", "--parent-window 12"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // back() on an empty vector is undefined, hence the check for the row without arguments.
        SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(win::parentWindowArgument(c.args), c.window);
    }
}

// A store certificate signed with, the browser's window as given at start.
class KeyDialogOwner : public testing::Test {
protected:
    // The parent window is set through a free function and outlives the fixture, so it is cleared
    // here lest the next test inherit it.
    void TearDown() override {
        win::setParentWindow(std::nullopt);
        EXPECT_THAT(fake.problems(), IsEmpty());
    }

    // Runs one signature from store look-up to release, so that the log holds a whole key
    // lifetime. The ASSERTs only leave this helper: after a failure the calling test still runs
    // its own checks.
    void sign(bool cng = true) {
        fake.systemStores[kCurrentUser] = {storeCert(pki.leaf, cng)};
        Result<SignerHandle> h = win::platformStoreSigner(fake, "CurrentUser", thumbprint(pki.leaf.der));
        ASSERT_TRUE(h) << h.error().text();
        Result<std::string> sig = h->signer->SignSHA256(testDigest());
        ASSERT_TRUE(sig) << sig.error().text();
        EXPECT_TRUE(verifies(pki.leaf, testDigest(), *sig));
        h->release();
    }

    // Position of the first log line that starts with the prefix, for comparing the order of two
    // calls. A missing call yields log.size(), larger than any real position, so an EXPECT_LT
    // might pass on it; the EXPECT_NE is what fails the test then.
    std::size_t at(const std::string& prefix) const {
        auto it = std::find_if(fake.log.begin(), fake.log.end(),
                               [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        EXPECT_NE(it, fake.log.end()) << prefix;
        return static_cast<std::size_t>(it - fake.log.begin());
    }

    FakeWindows fake;
    const WinPKI& pki = winPKI();
};

// Both windows are available, so the test shows which one wins: the foreground window is not even
// asked for once IsWindow confirms 0x1312.
TEST_F(KeyDialogOwner, TheBrowsersWindowOwnsTheDialogsOfACngKey) {
    fake.windows = {0x1312};
    fake.foregroundWindow = 0x777;
    win::setParentWindow(0x1312);
    sign();
    EXPECT_THAT(fake.calls("IsWindow"), ElementsAre("IsWindow(0x1312)"));
    EXPECT_EQ(fake.count("GetForegroundWindow"), 0u);
    // Expected for a CNG key too, because this call comes before the key is acquired.
    EXPECT_THAT(fake.calls("CryptSetProvParam"), ElementsAre("CryptSetProvParam(null, 1, 0x1312, 0)"));
    EXPECT_THAT(fake.calls("NCryptSetProperty"), ElementsAre("NCryptSetProperty(ncryptkey#1, HWND Handle, 0x1312, 0)"));
    // Providers before the key is acquired; the key before it signs.
    EXPECT_LT(at("CryptSetProvParam"), at("CryptAcquireCertificatePrivateKey"));
    EXPECT_LT(at("CryptAcquireCertificatePrivateKey"), at("NCryptSetProperty"));
    EXPECT_LT(at("NCryptSetProperty"), at("NCryptSignHash"));
}

// With a CryptoAPI key there is no CNG handle to set a property on, so the owner set beforehand is
// the only one.
TEST_F(KeyDialogOwner, ACryptoApiKeyGetsItsOwnerBeforeItIsAcquired) {
    fake.windows = {0x1312};
    win::setParentWindow(0x1312);
    sign(false);
    EXPECT_THAT(fake.calls("CryptSetProvParam"), ElementsAre("CryptSetProvParam(null, 1, 0x1312, 0)"));
    EXPECT_LT(at("CryptSetProvParam"), at("CryptAcquireCertificatePrivateKey"));
    EXPECT_EQ(fake.count("NCryptSetProperty"), 0u);
}

// fake.windows stays empty here, so 0x1312 fails its one IsWindow check; without a parent there is
// nothing to check and IsWindow is not called.
TEST_F(KeyDialogOwner, WithoutALiveBrowserWindowTheForegroundWindowOwnsThem) {
    struct Case {
        const char* what;
        std::optional<win::WindowHandle> parent;
        std::size_t isWindowCalls;
    };
    const Case cases[] = {
        {"no --parent-window", std::nullopt, 0},
        {"the browser's window was closed", 0x1312, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both rows share one fake, so the log is emptied to count the calls of this row alone.
        fake.log.clear();
        fake.foregroundWindow = 0x777;
        win::setParentWindow(c.parent);
        sign();
        EXPECT_EQ(fake.count("IsWindow"), c.isWindowCalls);
        EXPECT_THAT(fake.calls("GetForegroundWindow"), ElementsAre("GetForegroundWindow()"));
        EXPECT_THAT(fake.calls("CryptSetProvParam"), ElementsAre("CryptSetProvParam(null, 1, 0x777, 0)"));
        // Matched without the key's number, which may differ between the two rows.
        EXPECT_THAT(fake.calls("NCryptSetProperty"), ElementsAre(testing::HasSubstr("HWND Handle, 0x777, 0)")));
    }
}

// A zero foreground handle counts as no window. Both owner calls are then skipped instead of
// passing zero, and sign() still demands a valid signature.
TEST_F(KeyDialogOwner, NoWindowAtAllLeavesTheOwnerUnsetAndStillSigns) {
    win::setParentWindow(std::nullopt);
    fake.foregroundWindow = 0;
    sign();
    EXPECT_EQ(fake.count("CryptSetProvParam"), 0u);
    EXPECT_EQ(fake.count("NCryptSetProperty"), 0u);
}

}  // namespace
}  // namespace tavrin::wintest
