// The library-loading rule: the system directory asked for once with a
// 300-unit buffer, libraries named by full path inside it (bare names when
// it is unknown), loaded on first use, functions looked up by name.
#include "platform/windows/sysdll.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/windows/utf16.h"
#include "windows/fake_windows.h"

namespace tavrin::wintest {
namespace {

using testing::ElementsAre;

// Drives win::SystemLibraries over FakeWindows and reads the fake's call log to see what was asked
// of Windows, how often and in what order. sysDLL builds the name to load, while proc loads the
// library on demand and looks the function up in it; procInfo and libFile supply the function's
// library and that library's file name. Here two names are built from one directory query, which
// shows that the answer is kept.
TEST(SysDLL, FullPathInsideTheSystemDirectory) {
    FakeWindows fake;
    win::SystemLibraries libs(fake);
    EXPECT_EQ(libs.sysDLL(u"crypt32.dll"), u"C:\\Windows\\System32\\crypt32.dll");
    EXPECT_EQ(libs.sysDLL(u"ncrypt.dll"), u"C:\\Windows\\System32\\ncrypt.dll");
    EXPECT_THAT(fake.log, ElementsAre("GetSystemDirectoryW(300)"));
}

// The limit is the 300-unit buffer including the terminator: 299 units plus one fill it exactly,
// while 300 need 301 and fall back to the bare name. The 20-unit row would fit, so its bare name
// comes from the failed call alone.
TEST(SysDLL, DirectoryLengthDecidesBetweenFullPathAndBareName) {
    struct Case {
        std::size_t units;
        bool fails;
        bool fullPath;
    };
    const Case cases[] = {
        {299, false, true},   // fits with its terminator
        {300, false, false},  // Windows answers 301, the size it would need
        {450, false, false},
        {20, true, false},    // GetSystemDirectoryW failed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        FakeWindows fake;
        // The prefix takes 3 units, so the 299 row gets 296 letters after it.
        fake.systemDirectory = u"C:\\" + std::u16string(c.units - 3, u'd');
        fake.systemDirectoryFails = c.fails;
        win::SystemLibraries libs(fake);
        const std::u16string name = libs.sysDLL(u"combase.dll");
        EXPECT_EQ(name, c.fullPath ? fake.systemDirectory + u"\\combase.dll" : u"combase.dll");
        EXPECT_EQ(libs.systemDirectory().has_value(), c.fullPath);
        // RoInitialize lives in combase.dll, so this load must use the name built above.
        ASSERT_TRUE(libs.proc(win::Proc::RoInitialize));
        // The library is loaded by exactly that name.
        EXPECT_EQ(fake.calls("LoadLibraryExW"), std::vector<std::string>{"LoadLibraryExW(" + win::fromUtf16(name) + ")"});
    }
}

TEST(SysDLL, ConcurrentFirstCallsAskWindowsOnce) {
    FakeWindows fake;
    win::SystemLibraries libs(fake);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<std::u16string> names(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] { names[static_cast<std::size_t>(i)] = libs.sysDLL(u"ole32.dll"); });
    }
    // Joining comes before the reads below; it makes the threads' writes visible, and destroying a
    // joinable std::thread would end the program.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(fake.systemDirectoryCalls.load(), 1);
    for (const std::u16string& n : names) EXPECT_EQ(n, u"C:\\Windows\\System32\\ole32.dll");
}

// Four requests name three functions in two libraries, so two loads and three lookups are
// expected; the repeated CertOpenStore adds neither.
TEST(SysDLL, LibraryLoadedOnFirstUseAndEachFunctionLookedUpOnce) {
    FakeWindows fake;
    win::SystemLibraries libs(fake);
    EXPECT_TRUE(fake.calls("LoadLibraryExW").empty());
    ASSERT_TRUE(libs.proc(win::Proc::CertOpenStore));
    ASSERT_TRUE(libs.proc(win::Proc::CertCloseStore));
    ASSERT_TRUE(libs.proc(win::Proc::CertOpenStore));
    ASSERT_TRUE(libs.proc(win::Proc::NCryptSignHash));
    EXPECT_THAT(fake.calls("LoadLibraryExW"),
                ElementsAre("LoadLibraryExW(C:\\Windows\\System32\\crypt32.dll)",
                            "LoadLibraryExW(C:\\Windows\\System32\\ncrypt.dll)"));
    const std::vector<std::string> lookups = fake.calls("GetProcAddress");
    // Stops the test here if the count is wrong, since the lines below index up to 2.
    ASSERT_EQ(lookups.size(), 3u);
    EXPECT_THAT(lookups[0], testing::EndsWith(", CertOpenStore)"));
    EXPECT_THAT(lookups[1], testing::EndsWith(", CertCloseStore)"));
    EXPECT_THAT(lookups[2], testing::EndsWith(", NCryptSignHash)"));
}

TEST(SysDLL, LoaderFailuresDescribeWhatIsMissingAndAreTriedAgain) {
    FakeWindows fake;
    fake.messagesUS[126] = u"The specified module could not be found.\r\n";
    fake.messagesUS[127] = u"The specified procedure could not be found.\r\n";
    // The missing library is keyed by its full path, as it is passed to the loader, yet the error
    // text names just the file. The missing function is different: its library loads and the
    // lookup fails.
    fake.missingLibraries.insert(u"C:\\Windows\\System32\\combase.dll");
    fake.missingFunctions.insert("CreateRandomAccessStreamOverStream");
    win::SystemLibraries libs(fake);

    Result<void*> ro = libs.proc(win::Proc::RoInitialize);
    ASSERT_FALSE(ro);
    EXPECT_EQ(ro.error().text(), "não foi possível carregar combase.dll: The specified module could not be found.");
    Result<void*> shcore = libs.proc(win::Proc::CreateRandomAccessStreamOverStream);
    ASSERT_FALSE(shcore);
    EXPECT_EQ(shcore.error().text(),
              "a função CreateRandomAccessStreamOverStream não foi encontrada em shcore.dll: The specified "
              "procedure could not be found.");

    // Once the library is there, the next call finds it.
    fake.missingLibraries.clear();
    EXPECT_TRUE(libs.proc(win::Proc::RoInitialize));
    // One failed load and one that succeeded: a failure is not remembered, but retried on the next
    // request.
    EXPECT_EQ(fake.count("LoadLibraryExW(C:\\Windows\\System32\\combase.dll)"), 2u);
}

TEST(SysDLL, EveryFunctionBelongsToItsLibrary) {
    std::set<std::string> names;
    // Walks the enum by number, so the functions must run from 0 without gaps and count must stay
    // last.
    for (int i = 0; i < static_cast<int>(win::Proc::count); ++i) {
        const win::ProcInfo info = win::procInfo(static_cast<win::Proc>(i));
        ASSERT_NE(info.lib, win::Lib::count) << i;
        // insert reports false for a name already seen, which catches two enum values that share
        // one function name.
        EXPECT_TRUE(names.insert(info.name).second) << info.name;
        EXPECT_FALSE(win::libFile(info.lib).empty());
    }
    EXPECT_EQ(win::procInfo(win::Proc::CryptSignHashW).lib, win::Lib::advapi32);
    EXPECT_EQ(win::procInfo(win::Proc::SHCreateMemStream).lib, win::Lib::shlwapi);
    EXPECT_EQ(win::procInfo(win::Proc::CreateStreamOnHGlobal).lib, win::Lib::ole32);
    EXPECT_EQ(win::libFile(win::Lib::shcore), u"shcore.dll");
}

}  // namespace
}  // namespace tavrin::wintest
