// The output folder: the Downloads known folder, its memory always freed,
// and the home folder when Windows gives no known folder.
#include "platform/windows/outputdir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "windows/fake_windows.h"

namespace tavrin::wintest {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Scripts what Windows answers for the Downloads folder and checks the path platformOutputDir
// builds from it. The path arrives as UTF-16 in task memory that the caller must release, so the
// exact log expects one lookup followed by one free. When the lookup yields no usable path, the
// folder is built from USERPROFILE instead, and without that variable the result is an error.
TEST(WinOutputDir, KnownFolderJoinedWithTheProductFolder) {
    FakeWindows fake;
    fake.knownFolderPath = u"C:\\Users\\joão\\Downloads";
    Result<std::string> dir = win::platformOutputDir(fake);
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, "C:\\Users\\joão\\Downloads\\TavrinSign");
    EXPECT_THAT(fake.log, ElementsAre("SHGetKnownFolderPath({374DE290-123F-4565-9164-39C4925E467B}, 0, null)",
                                      "CoTaskMemFree(taskmem#1)"));
    EXPECT_THAT(fake.problems(), IsEmpty());
}

TEST(WinOutputDir, FailingOrEmptyKnownFolderFallsBackToTheHomeFolder) {
    struct Case {
        const char* what;
        HResult result;
        std::optional<std::u16string> path;
    };
    // The result code and the memory vary independently: a failure may still hand over a buffer,
    // and an empty path is still an allocation. The path given with a failure must not be used.
    const Case cases[] = {
        {"failure with memory handed over", static_cast<HResult>(0x80070002), u"C:\\lixo"},
        {"failure without memory", static_cast<HResult>(0x80070002), std::nullopt},
        {"success without a path", 0, std::nullopt},
        {"success with an empty path", 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows fake;
        fake.knownFolderResult = c.result;
        fake.knownFolderPath = c.path;
        fake.environment[u"USERPROFILE"] = u"C:\\Users\\maria";
        Result<std::string> dir = win::platformOutputDir(fake);
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, "C:\\Users\\maria\\Downloads\\TavrinSign");
        // One free is expected whenever a buffer was handed over, even for u"", and none for
        // nullopt.
        EXPECT_EQ(fake.count("CoTaskMemFree"), c.path ? 1u : 0u);
        EXPECT_THAT(fake.problems(), IsEmpty());
    }
}

// USERPROFILE is left unset here, so the fallback has nothing to build on and names the variable
// in its error.
TEST(WinOutputDir, NeitherKnownFolderNorHome) {
    FakeWindows fake;
    fake.knownFolderResult = static_cast<HResult>(0x80070002);
    fake.knownFolderPath = std::nullopt;
    Result<std::string> dir = win::platformOutputDir(fake);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text(), "a variável de ambiente USERPROFILE não está definida");
}

}  // namespace
}  // namespace tavrin::wintest
