// The signed file written before it has a name, through the scripted
// table: hidden and marked for deletion until it is under its final name,
// on systems with the extended disposition record, with the plain one only,
// with a file system that refuses to rename a file whose deletion is
// pending, and with no mark at all; a fault at every step; and, after every
// call, what a host ended at that moment would leave behind.
#include "platform/windows/pendingfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "windows/fake_windows.h"

namespace tavrin::wintest {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string kFolder = "C:\\Users\\maria\\Downloads\\TavrinSign";
const std::string kBytes = "%PDF-1.7 assinado";
const std::string kTaken = kFolder + "\\contrato_assinado.pdf";
const std::string kFinal = kFolder + "\\contrato_assinado (2).pdf";

enum class Mode {
    onClose,         // FileDispositionInfoEx
    pending,         // FileDispositionInfo only
    pendingNoRename, // and a file system that refuses renaming a file whose deletion is pending
    none,            // no mark at all
};

void setMode(FakeWindows& fake, Mode mode) {
    fake.dispositionExSupported = mode == Mode::onClose;
    fake.dispositionSupported = mode != Mode::none;
    fake.renameRefusedWhilePending = mode == Mode::pendingNoRename;
}

const char* modeName(Mode m) {
    switch (m) {
    case Mode::onClose: return "onClose";
    case Mode::pending: return "pending";
    case Mode::pendingNoRename: return "pendingNoRename";
    case Mode::none: return "none";
    }
    return "";
}

// What saveSigned does: the bytes first, then the first free name of two
// (the first is taken by an earlier file).
Result<std::string> save(FakeWindows& fake) {
    Result<std::unique_ptr<PendingFile>> pending = win::writePending(fake, kFolder, kBytes);
    if (!pending) return pending.error();
    for (const char* name : {"contrato_assinado.pdf", "contrato_assinado (2).pdf"}) {
        Result<bool> published = (*pending)->publish(name);
        if (!published) return published.error();
        if (*published) return kFolder + "\\" + name;
    }
    return Error("nomes esgotados");
}

// What a host ended at any moment may leave: the earlier file, the whole
// signed file under its name and shown, or, where the system cannot do
// better, a hidden file.
void expectNothingHalfDone(const FakeWindows& fake, bool hiddenAllowed) {
    for (const auto& [call, left] : fake.leftAfterEachFileCall) {
        for (const auto& [path, f] : left) {
            if (path == kTaken && f.bytes == "anterior") continue;
            const bool hidden = (f.attributes & win::kFileAttributeHidden) != 0;
            if (path == kFinal && f.bytes == kBytes && !hidden) continue;
            // Between its creation and its mark the file is hidden and empty.
            if (hidden && f.bytes.empty()) continue;
            EXPECT_TRUE(hiddenAllowed && hidden) << "after " << call << ": " << path << " left, "
                                                 << (hidden ? "hidden" : "visible");
        }
    }
}

class PendingFileTest : public testing::Test {
protected:
    void SetUp() override { fake.files[kTaken] = FakeWindows::FakeFile{"anterior", win::kFileAttributeArchive}; }
    void TearDown() override { EXPECT_THAT(fake.problems(), IsEmpty()); }

    // The log with the temporary's random name written as "<temp>".
    std::vector<std::string> fileCalls() const {
        std::vector<std::string> out;
        for (std::string line : fake.log) {
            line = std::regex_replace(line, std::regex(R"(\.[0-9a-f]{16}\.tmp)"), "<temp>");
            out.push_back(line);
        }
        return out;
    }

    FakeWindows fake;
};

TEST_F(PendingFileTest, MarkedForDeletionAtCloseItIsRenamedMarkedAndHiddenThenShownThenKept) {
    Result<std::string> saved = save(fake);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(*saved, kFinal);
    EXPECT_THAT(fileCalls(),
                ElementsAre("CreateFileW(" + kFolder + "\\<temp>, 0x40010000, 0, 1, 0x2)",
                            "SetFileInformationByHandle(file#1, DispositionEx, 0x9)",
                            "WriteFile(file#1, 17)", "FlushFileBuffers(file#1)",
                            // The first name is taken: the file stays hidden and marked.
                            "SetFileInformationByHandle(file#1, Rename, " + kTaken + ", 0)",
                            "SetFileInformationByHandle(file#1, Rename, " + kFinal + ", 0)",
                            "SetFileInformationByHandle(file#1, Basic, 0x20)",
                            "SetFileInformationByHandle(file#1, DispositionEx, 0x8)", "CloseHandle(file#1)"));
    ASSERT_EQ(fake.files.size(), 2u);
    EXPECT_EQ(fake.files[kFinal].bytes, kBytes);
    EXPECT_EQ(fake.files[kFinal].attributes, win::kFileAttributeArchive);
    EXPECT_EQ(fake.files[kTaken].bytes, "anterior");
    expectNothingHalfDone(fake, false);
}

TEST_F(PendingFileTest, WithThePlainDispositionTheRenameKeepsTheDeletionPending) {
    setMode(fake, Mode::pending);
    Result<std::string> saved = save(fake);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_THAT(fileCalls(),
                ElementsAre("CreateFileW(" + kFolder + "\\<temp>, 0x40010000, 0, 1, 0x2)",
                            "SetFileInformationByHandle(file#1, DispositionEx, 0x9)",
                            "SetFileInformationByHandle(file#1, Disposition, 1)", "WriteFile(file#1, 17)",
                            "FlushFileBuffers(file#1)",
                            "SetFileInformationByHandle(file#1, Rename, " + kTaken + ", 0)",
                            "SetFileInformationByHandle(file#1, Rename, " + kFinal + ", 0)",
                            "SetFileInformationByHandle(file#1, Basic, 0x20)",
                            "SetFileInformationByHandle(file#1, Disposition, 0)", "CloseHandle(file#1)"));
    EXPECT_EQ(fake.files[kFinal].attributes, win::kFileAttributeArchive);
    expectNothingHalfDone(fake, false);
}

TEST_F(PendingFileTest, AFileSystemThatRefusesThePendingRenameGetsTheMarkBackAtOnce) {
    setMode(fake, Mode::pendingNoRename);
    Result<std::string> saved = save(fake);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_THAT(fileCalls(),
                ElementsAre("CreateFileW(" + kFolder + "\\<temp>, 0x40010000, 0, 1, 0x2)",
                            "SetFileInformationByHandle(file#1, DispositionEx, 0x9)",
                            "SetFileInformationByHandle(file#1, Disposition, 1)", "WriteFile(file#1, 17)",
                            "FlushFileBuffers(file#1)",
                            // Refused while pending: unmarked for the rename alone.
                            "SetFileInformationByHandle(file#1, Rename, " + kTaken + ", 0)",
                            "SetFileInformationByHandle(file#1, Disposition, 0)",
                            "SetFileInformationByHandle(file#1, Rename, " + kTaken + ", 0)",
                            "SetFileInformationByHandle(file#1, Disposition, 1)",
                            "SetFileInformationByHandle(file#1, Rename, " + kFinal + ", 0)",
                            "SetFileInformationByHandle(file#1, Disposition, 0)",
                            "SetFileInformationByHandle(file#1, Rename, " + kFinal + ", 0)",
                            "SetFileInformationByHandle(file#1, Disposition, 1)",
                            "SetFileInformationByHandle(file#1, Basic, 0x20)",
                            "SetFileInformationByHandle(file#1, Disposition, 0)", "CloseHandle(file#1)"));
    EXPECT_EQ(fake.files[kFinal].attributes, win::kFileAttributeArchive);
    // Only a hidden file can be left, between a rename and the mark.
    expectNothingHalfDone(fake, true);
}

TEST_F(PendingFileTest, WithoutAnyMarkAHiddenTemporaryIsMovedThenShown) {
    setMode(fake, Mode::none);
    Result<std::string> saved = save(fake);
    ASSERT_TRUE(saved) << saved.error().text();
    const std::string temp = kFolder + "\\<temp>";
    EXPECT_THAT(fileCalls(),
                ElementsAre("CreateFileW(" + temp + ", 0x40010000, 0, 1, 0x2)",
                            "SetFileInformationByHandle(file#1, DispositionEx, 0x9)",
                            "SetFileInformationByHandle(file#1, Disposition, 1)", "WriteFile(file#1, 17)",
                            "FlushFileBuffers(file#1)", "CloseHandle(file#1)",
                            "MoveFileExW(" + temp + ", " + kTaken + ", 0x8)",
                            "MoveFileExW(" + temp + ", " + kFinal + ", 0x8)",
                            "SetFileAttributesW(" + kFinal + ", 0x20)"));
    EXPECT_EQ(fake.files.size(), 2u);
    EXPECT_EQ(fake.files[kFinal].attributes, win::kFileAttributeArchive);
    expectNothingHalfDone(fake, true);
}

// Every call of a whole save fails in turn, in every mode: the save either
// succeeds another way or fails with the step's text, and in both cases
// nothing but the earlier file and a whole, shown signed file is left once
// the pending file is gone.
TEST(PendingFileFaults, AFaultAtAnyStepLeavesNothingHalfDone) {
    for (Mode mode : {Mode::onClose, Mode::pending, Mode::pendingNoRename, Mode::none}) {
        // The calls of a save without faults, by name and occurrence.
        std::vector<std::pair<std::string, int>> steps;
        {
            FakeWindows fake;
            fake.files[kTaken] = FakeWindows::FakeFile{"anterior", win::kFileAttributeArchive};
            setMode(fake, mode);
            ASSERT_TRUE(save(fake));
            std::map<std::string, int> seen;
            for (const std::string& line : fake.log) {
                const std::string call = line.substr(0, line.find('(') + 1);
                steps.emplace_back(call, ++seen[call]);
            }
        }
        for (const auto& [call, nth] : steps) {
            SCOPED_TRACE(std::string(modeName(mode)) + ": " + call + " #" + std::to_string(nth));
            FakeWindows fake;
            fake.files[kTaken] = FakeWindows::FakeFile{"anterior", win::kFileAttributeArchive};
            setMode(fake, mode);
            fake.fileFaults.push_back({call, 5, nth});  // ERROR_ACCESS_DENIED
            Result<std::string> saved = save(fake);
            for (const auto& [path, f] : fake.files) {
                if (path == kTaken) continue;
                EXPECT_TRUE(saved && path == *saved && f.bytes == kBytes &&
                            f.attributes == win::kFileAttributeArchive)
                    << path << " left";
            }
            if (saved) {
                EXPECT_EQ(fake.files.count(*saved), 1u);
            } else {
                EXPECT_THAT(saved.error().text(), testing::MatchesRegex("(open|write|flush|close|rename|attrib) "
                                                                        "C:.*: erro 5"));
            }
            // A fault may send the save down a weaker way, which may leave a
            // hidden file meanwhile; never a visible one.
            expectNothingHalfDone(fake, true);
            EXPECT_THAT(fake.problems(), IsEmpty());
        }
    }
}

TEST_F(PendingFileTest, AMissingFolderFailsWithTheOpenText) {
    fake.folders.clear();
    Result<std::unique_ptr<PendingFile>> pending = win::writePending(fake, kFolder, kBytes);
    ASSERT_FALSE(pending);
    EXPECT_THAT(pending.error().text(), testing::MatchesRegex(R"(open C:\\.*\\\.[0-9a-f]{16}\.tmp: erro 3)"));
}

TEST_F(PendingFileTest, APublishedFileIsSpent) {
    Result<std::unique_ptr<PendingFile>> pending = win::writePending(fake, kFolder, kBytes);
    ASSERT_TRUE(pending);
    Result<bool> published = (*pending)->publish("contrato_assinado (2).pdf");
    ASSERT_TRUE(published && *published);
    EXPECT_FALSE((*pending)->publish("outro.pdf"));
    EXPECT_EQ(fake.files.count(kFolder + "\\outro.pdf"), 0u);
}

}  // namespace
}  // namespace tavrin::wintest
