// Where the log may be written, and its rotation while another host holds
// it open.
#include "host/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/files.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/tokens.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A folder that every user may write in, as /tmp is.
std::string sharedFolder(const test::TempDir& dir, fs::perms extra = fs::perms::sticky_bit) {
    const std::string shared = dir.file("shared");
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | extra);
    return shared;
}

TEST(LogFolder, InASharedFolderOnlyAPrivateFolderOfOursIsUsed) {
    struct Case {
        const char* what;
        std::function<void(const std::string& folder, const std::string& elsewhere)> plant;
        bool usable;
        bool asRoot = false;  // needs root to give a folder away
    };
    const auto folderWith = [](fs::perms perms) {
        return [perms](const std::string& folder, const std::string&) {
            fs::create_directory(folder);
            fs::permissions(folder, perms);
        };
    };
    const std::vector<Case> cases = {
        {"missing: made for the owner alone", [](const std::string&, const std::string&) {}, true},
        {"ours and readable by others: closed", folderWith(fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec),
         true},
        {"ours and writable by all", folderWith(fs::perms::all), false},
        {"ours and writable by the group", folderWith(fs::perms::owner_all | fs::perms::group_write), false},
        {"a link to a folder", [](const std::string& folder, const std::string& elsewhere) {
             fs::create_directory_symlink(elsewhere, folder);
         }, false},
        {"a link to nowhere", [](const std::string& folder, const std::string& elsewhere) {
             fs::create_directory_symlink(elsewhere + "/missing", folder);
         }, false},
        {"a file", [](const std::string& folder, const std::string&) { test::writeFile(folder, "x"); }, false},
        {"another user's folder", [](const std::string& folder, const std::string&) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all);
             ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
         }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && ::geteuid() != 0) continue;  // not testable here
        test::TempDir dir;
        const std::string folder = sharedFolder(dir) + "/TavrinSign";
        const std::string elsewhere = dir.file("elsewhere");
        fs::create_directory(elsewhere);
        c.plant(folder, elsewhere);
        const Status made = platformMakeLogFolder(folder);
        EXPECT_EQ(!made, c.usable) << (made ? made->text() : "");
        if (c.usable) {
            EXPECT_EQ(modeOf(folder), 0700u);
        }
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is made through a link";
    }
}

TEST(LogFolder, SharedFolderWithoutStickyBitOrAnotherUsersIsRefusedAndAPrivateOneIsMadeAsUsual) {
    test::TempDir dir;
    const std::string open = sharedFolder(dir, fs::perms::none) + "/TavrinSign";
    const Status refused = platformMakeLogFolder(open);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(fs::exists(open));

    if (::geteuid() == 0) {
        // Another user's folder, which only its owner may write in: what it
        // holds is theirs to swap, even a folder of ours made there before.
        const std::string theirs = dir.file("theirs");
        fs::create_directories(theirs + "/TavrinSign");
        ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
        fs::permissions(theirs, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        EXPECT_TRUE(platformMakeLogFolder(theirs + "/TavrinSign"));
    }

    // Not shared: the folder and its parents as for any other folder.
    const mode_t oldMask = ::umask(022);
    const std::string own = dir.file("home/.cache/TavrinSign");
    EXPECT_FALSE(platformMakeLogFolder(own));
    ::umask(oldMask);
    EXPECT_EQ(modeOf(own), 0755u);
}

TEST(LogFolder, ALinkAtTheLogsPathIsNeverFollowed) {
    test::TempDir dir;
    const std::string target = dir.write("someone-elses-file", "intacto");
    fs::create_symlink(target, dir.file("host.log"));
    EXPECT_EQ(platformOpenAppend(dir.file("host.log")), nullptr);
    EXPECT_EQ(test::readFile(target), "intacto");
}

// The host with no folder of the user's own: its data folder lies in the
// temporary folder, which another user may have prepared.
TEST(LogFolder, HostWithOnlyTheTemporaryFolderLogsInAFolderOfItsOwnOrNowhere) {
    test::TempDir dir;
    const std::string tmp = sharedFolder(dir);
    const std::string folder = tmp + "/TavrinSign";
    test::ProcessOptions opts;
    opts.env = {{"HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}, {"LOCALAPPDATA", std::nullopt},
                {"TMPDIR", tmp}};
    opts.input = test::frame(R"({"operation":"ping"})");
    const std::string pong = R"({"host_name":"br.com.tavrin.signhost","host_version":"2.0.1","ok":true})";

    // A link planted in its place: the host serves, and writes nothing there.
    const std::string trap = dir.file("trap");
    fs::create_directory(trap);
    fs::create_directory_symlink(trap, folder);
    test::ProcessResult r = test::runProcess(TAVRIN_HOST_BINARY, opts);
    EXPECT_EQ(test::splitFrames(r.out), std::vector<std::string>{pong});
    EXPECT_TRUE(fs::is_empty(trap));

    // Nothing planted: a folder for the owner alone, holding the log.
    fs::remove(folder);
    r = test::runProcess(TAVRIN_HOST_BINARY, opts);
    EXPECT_EQ(test::splitFrames(r.out), std::vector<std::string>{pong});
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_NE(test::readFile(folder + "/host.log").find("ping: ok em"), std::string::npos);
}

class LogRotation : public ::testing::Test {
protected:
    void SetUp() override {
        env_.emplace("LOCALAPPDATA", dir.path());
        initLog();
    }
    test::TempDir dir;

private:
    std::optional<testtokens::ScopedEnv> env_;
};

// Another host filled the log, rotated it and started a new one while this
// one kept the old file open: this host's next line goes to the new log,
// and the old generation stops growing.
TEST_F(LogRotation, AFileRotatedByAnotherHostIsLeftForTheNewLog) {
    logf("antes");
    const std::string path = logPath();
    std::unique_ptr<AppendFile> other = platformOpenAppend(path);
    ASSERT_TRUE(other);
    const std::string filler(1000, 'o');
    while (*other->size() <= 0x80000) other->append(filler + "\n");
    ASSERT_TRUE(platformRenameReplacing(path, path + ".1"));
    other = platformOpenAppend(path);
    ASSERT_TRUE(other);
    other->append("outro host depois\n");
    const std::size_t oldGeneration = test::readFile(path + ".1").size();

    logf("depois");
    EXPECT_EQ(test::readFile(path + ".1").size(), oldGeneration) << "the old generation grew";
    const std::string log = test::readFile(path);
    ASSERT_TRUE(log.starts_with("outro host depois\n")) << log;
    EXPECT_NE(log.find("] depois\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace tavrin
