// The platform's files and folders, run against the real file system of
// each platform (under Wine for Windows).
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/tempdir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Collects every entry's bare name, dot files and subfolders included. A set makes comparisons
// independent of the order the directory iterator happens to yield, and an EXPECT_EQ on it fails
// on one leftover file as surely as on one missing file.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// What a person sees in the folder: Windows lists the hidden temporary
// file of a pending one (marked for deletion), Linux lists nothing.
std::set<std::string> visibleNamesIn(const std::string& folder) {
    std::set<std::string> names = namesIn(folder);
    // Only the leading dot marks a name as hidden here, so a temporary file under any other name
    // stays in the set and fails the check that nothing is visible before publishing.
    std::erase_if(names, [](const std::string& n) { return n.starts_with("."); });
    return names;
}

// Walks one pending file through its life: written without a visible name, refused under a taken
// name, published under a free one, then destroyed. The refusal must leave it usable, since the
// same object is published again right after.
TEST(PendingFile, AppearsWholeUnderTheFirstFreeNameAndLeavesNothingElse) {
    test::TempDir dir;
    dir.write("taken.pdf", "old");

    Result<std::unique_ptr<PendingFile>> pending = platformWritePending(dir.path(), "signed bytes");
    ASSERT_TRUE(pending) << pending.error().text();
    EXPECT_EQ(visibleNamesIn(dir.path()), (std::set<std::string>{"taken.pdf"}))
        << "the bytes must have no visible name before they are published";

    // Two answers are layered here: the Result says whether the attempt itself worked, the bool
    // inside whether the name was free. A taken name is therefore a success holding false, not an
    // error.
    Result<bool> first = (*pending)->publish("taken.pdf");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_FALSE(*first) << "a taken name is never replaced";
    Result<bool> second = (*pending)->publish("free.pdf");
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_TRUE(*second);
    // Destroys the pending file before the folder is listed again. That listing uses namesIn,
    // which hides nothing, so a temporary entry still held open could show up in it on Windows.
    pending->reset();

    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"taken.pdf", "free.pdf"}));
    EXPECT_EQ(*platformReadFile(platformJoinPath(dir.path(), "taken.pdf")), "old");
    EXPECT_EQ(*platformReadFile(platformJoinPath(dir.path(), "free.pdf")), "signed bytes");
}

TEST(PendingFile, NeverPublishedLeavesNothing) {
    test::TempDir dir;
    {
        // The inner block ends the life of the pending file without any publish, so its destructor
        // alone has to clean up; the unfiltered listing below then expects an empty folder.
        Result<std::unique_ptr<PendingFile>> pending = platformWritePending(dir.path(), std::string(100000, 'x'));
        ASSERT_TRUE(pending) << pending.error().text();
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(PendingFile, MissingFolderFails) {
    test::TempDir dir;
    Result<std::unique_ptr<PendingFile>> pending = platformWritePending(dir.file("missing"), "x");
    ASSERT_FALSE(pending);
    // The error has to name the folder that could not be used, not merely say that writing failed.
    EXPECT_NE(pending.error().text().find("missing"), std::string::npos) << pending.error().text();
}

TEST(Folders, MadeWithParentsAndRefusedWhereAFileStands) {
    test::TempDir dir;
    const std::string nested = platformJoinPath(platformJoinPath(dir.path(), "a"), "b");
    // A Status holds an error or nothing, so false means success here and true means failure.
    EXPECT_FALSE(platformMakeFolders(nested));
    EXPECT_FALSE(platformMakeFolders(nested)) << "an existing folder is a success";
    EXPECT_TRUE(fs::is_directory(nested));

    dir.write("file", "x");
    // A regular file stands where a parent folder is needed, so "sub" cannot be made below it.
    Status err = platformMakeFolders(platformJoinPath(dir.file("file"), "sub"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text().rfind("mkdir ", 0), 0u) << err->text();
}

TEST(Files, SizeRemoveRenameAndRead) {
    test::TempDir dir;
    const std::string a = dir.write("a", "12345");
    const std::string b = dir.write("b", "old");
    EXPECT_EQ(platformFileSize(a), std::optional<std::uint64_t>(5));
    // A missing file gives no size at all, which keeps it distinct from an empty file of size 0.
    EXPECT_EQ(platformFileSize(dir.file("none")), std::nullopt);

    // Rename and remove return plain success flags, the opposite sense of the Status functions:
    // true means done. The target b already exists and must be overwritten.
    EXPECT_TRUE(platformRenameReplacing(a, b));
    EXPECT_EQ(*platformReadFile(b), "12345");
    EXPECT_TRUE(platformRemoveFile(b));
    // The file went with the call before, so removing it again reports false.
    EXPECT_FALSE(platformRemoveFile(b));

    Result<std::string> missing = platformReadFile(b);
    ASSERT_FALSE(missing);
    // rfind with position 0 can match only at the very start, so the text must begin with the
    // operation and the full path; the system's reason may vary after that.
    EXPECT_EQ(missing.error().text().rfind("open " + b + ": ", 0), 0u) << missing.error().text();
}

TEST(Files, ReplaceFilePutsNewBytesInPlaceAndLeavesNoTemporary) {
    test::TempDir dir;
    const std::string target = dir.write("preview.jpg", "old picture");
    EXPECT_FALSE(platformReplaceFile(target, "new picture"));
    EXPECT_EQ(*platformReadFile(target), "new picture");
    // Uses namesIn rather than visibleNamesIn, so a leftover dot file would fail here too.
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"preview.jpg"}));
}

TEST(Files, AppendKeepsEveryLineOfEveryWriterWhole) {
    test::TempDir dir;
    const std::string path = dir.file("host.log");
    // Two separate handles on one path stand in for two writers. Each append has to land at the
    // current end of the file, not at an offset the handle remembers, or the lines would overwrite
    // one another.
    std::unique_ptr<AppendFile> one = platformOpenAppend(path);
    std::unique_ptr<AppendFile> two = platformOpenAppend(path);
    ASSERT_TRUE(one && two);
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(one->append("one " + std::to_string(i) + "\n"));
        EXPECT_TRUE(two->append("two " + std::to_string(i) + "\n"));
    }
    const std::string log = *platformReadFile(path);
    // 50 rounds of two lines make 100 newlines; a lost or overwritten line would lower the count.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 100);
    EXPECT_NE(log.find("one 49\ntwo 49\n"), std::string::npos);
    // Opening makes the file but not its parent folder, and failure is a null pointer rather than
    // an error text.
    EXPECT_EQ(platformOpenAppend(platformJoinPath(dir.file("missing"), "x.log")), nullptr);
}

// Another host may rename the log while this one holds it open: the rename
// must succeed, and the size asked is that of the file held, not of the
// file that now stands at the path.
TEST(Files, AppendSizeIsTheOpenFilesAfterARenameByAnotherWriter) {
    test::TempDir dir;
    const std::string path = dir.file("host.log");
    std::unique_ptr<AppendFile> holder = platformOpenAppend(path);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->size(), std::optional<std::uint64_t>(0));
    ASSERT_TRUE(holder->append("12345\n"));
    // Five digits and the newline make 6 bytes.
    EXPECT_EQ(holder->size(), std::optional<std::uint64_t>(6));
    EXPECT_TRUE(holder->isAt(path));

    // Until the path is opened again no file stands there, so isAt must answer false for a missing
    // file as well as for a different one.
    ASSERT_TRUE(platformRenameReplacing(path, path + ".1"));
    EXPECT_FALSE(holder->isAt(path));
    std::unique_ptr<AppendFile> fresh = platformOpenAppend(path);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->isAt(path));
    EXPECT_FALSE(holder->isAt(path)) << "another file now stands at the path";
    EXPECT_TRUE(holder->isAt(path + ".1"));
    ASSERT_TRUE(fresh->append("a\n"));
    ASSERT_TRUE(holder->append("678\n"));
    // The holder's file grew from 6 by the 4 bytes of "678\n" to 10, although it now has another
    // name; the fresh file counts only its own 2.
    EXPECT_EQ(holder->size(), std::optional<std::uint64_t>(10));
    EXPECT_EQ(fresh->size(), std::optional<std::uint64_t>(2));
    EXPECT_EQ(*platformReadFile(path + ".1"), "12345\n678\n");
    EXPECT_EQ(*platformReadFile(path), "a\n");
}

// The lock is released after the work: two handles of one file take it in
// turn (a lock left held would hang the second).
TEST(Files, AppendLockIsTakenInTurn) {
    test::TempDir dir;
    const std::string path = dir.file("host.log");
    std::unique_ptr<AppendFile> one = platformOpenAppend(path);
    std::unique_ptr<AppendFile> two = platformOpenAppend(path);
    ASSERT_TRUE(one && two);
    std::vector<std::string> done;
    for (int round = 0; round < 2; ++round) {
        // While one holds it, the other still appends.
        EXPECT_TRUE(one->exclusively([&] {
            EXPECT_TRUE(two->append("linha\n"));
            done.push_back("one");
        }));
        // Reached only after the first handle's call has returned, so it completes only if that
        // call gave the lock back. The second round checks the same for this handle's release.
        EXPECT_TRUE(two->exclusively([&] { done.push_back("two"); }));
    }
    EXPECT_EQ(done, (std::vector<std::string>{"one", "two", "one", "two"}));
    EXPECT_EQ(*platformReadFile(path), "linha\nlinha\n");
}

TEST(Files, LogFolderIsMadeWithItsParents) {
    test::TempDir dir;
    const std::string folder = platformJoinPath(platformJoinPath(dir.path(), "dados"), "TavrinSign");
    EXPECT_FALSE(platformMakeLogFolder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(platformMakeLogFolder(folder)) << "an existing folder is a success";
}

TEST(Files, JoinAddsOneSeparator) {
    const std::string sep(1, platformPathSeparator());
    EXPECT_EQ(platformJoinPath("dir", "f"), "dir" + sep + "f");
    // A folder that already ends in the separator gets no second one, and an empty folder gets
    // none, so "f" stays relative instead of turning into a path from the root.
    EXPECT_EQ(platformJoinPath("dir" + sep, "f"), "dir" + sep + "f");
    EXPECT_EQ(platformJoinPath("", "f"), "f");
}

}  // namespace
}  // namespace tavrin
