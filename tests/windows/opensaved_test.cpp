// Opening a saved PDF or its folder on Windows: the final paths of the file
// and of the output folder compared, links and junctions resolved, every
// handle closed, and ShellExecuteW called only for what lies inside.
#include "platform/windows/opensaved.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "windows/fake_windows.h"

namespace tavrin::wintest {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string kOut = "C:\\Users\\maria\\Downloads\\TavrinSign";
const std::string kOutside =
    "Só é possível abrir os PDFs que o Tavrin Sign Host salvou na pasta C:\\Users\\maria\\Downloads\\TavrinSign.";

// The output folder reached through a junction (D:\Dados\Downloads), a
// saved PDF, a link inside it that leads out, a file of another kind, and a
// folder beside it whose name starts the same.
void script(FakeWindows& fake) {
    fake.existing[kOut] = {"\\\\?\\D:\\Dados\\Downloads\\TavrinSign", true};
    fake.existing[kOut + "\\contrato_assinado.pdf"] = {"\\\\?\\D:\\Dados\\Downloads\\TavrinSign\\contrato_assinado.pdf"};
    fake.existing[kOut + "\\atalho.pdf"] = {"\\\\?\\C:\\Windows\\System32\\segredo.pdf"};
    fake.existing[kOut + "\\programa.exe"] = {"\\\\?\\D:\\Dados\\Downloads\\TavrinSign\\programa.exe"};
    fake.existing[kOut + "\\sub.pdf"] = {"\\\\?\\D:\\Dados\\Downloads\\TavrinSign\\sub.pdf", true};
    fake.existing["C:\\Users\\maria\\Downloads\\TavrinSignX\\a.pdf"] = {"\\\\?\\D:\\Dados\\Downloads\\TavrinSignX\\a.pdf"};
    fake.existing["\\\\servidor\\docs\\a.pdf"] = {"\\\\?\\UNC\\servidor\\docs\\a.pdf"};
}

TEST(WinOpenSaved, ASavedPDFOrItsFolderOpensAndEveryHandleIsClosed) {
    struct Case {
        const char* what;
        std::string path;
        bool folder;
        std::string opened;
    };
    const Case cases[] = {
        {"the PDF", kOut + "\\contrato_assinado.pdf", false,
         "open D:\\Dados\\Downloads\\TavrinSign\\contrato_assinado.pdf 1"},
        {"its folder", kOut + "\\contrato_assinado.pdf", true, "open D:\\Dados\\Downloads\\TavrinSign 1"},
        {"the output folder itself", kOut, true, "open D:\\Dados\\Downloads\\TavrinSign 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows fake;
        script(fake);
        EXPECT_EQ(win::openSaved(fake, kOut, c.path, c.folder), std::nullopt);
        EXPECT_THAT(fake.shellOpened, ElementsAre(c.opened));
        EXPECT_THAT(fake.problems(), IsEmpty());
        EXPECT_EQ(fake.count("CloseHandle"), fake.count("CreateFileW"));
    }

    // A file opens without backup semantics (a folder named like a PDF does
    // not), with no access asked and every sharing allowed.
    FakeWindows fake;
    script(fake);
    ASSERT_EQ(win::openSaved(fake, kOut, kOut + "\\contrato_assinado.pdf", false), std::nullopt);
    EXPECT_EQ(fake.calls("CreateFileW").front(),
              "CreateFileW(" + kOut + "\\contrato_assinado.pdf, 0x0, 7, 3, 0x0)");
}

TEST(WinOpenSaved, AnythingElseIsRefusedWithoutCallingTheShell) {
    struct Case {
        const char* what;
        std::string path;
        bool folder;
        std::string error;
    };
    const Case cases[] = {
        {"a link out of the folder", kOut + "\\atalho.pdf", false, kOutside},
        {"a file of another kind", kOut + "\\programa.exe", false, kOutside},
        {"its folder through another kind", kOut + "\\programa.exe", true, kOutside},
        {"a folder named like a PDF", kOut + "\\sub.pdf", false, kOutside},
        {"the output folder as a file", kOut, false, kOutside},
        {"a folder beside it", "C:\\Users\\maria\\Downloads\\TavrinSignX\\a.pdf", false, kOutside},
        {"a network share", "\\\\servidor\\docs\\a.pdf", false, kOutside},
        {"a relative path", "Downloads\\TavrinSign\\contrato_assinado.pdf", false, kOutside},
        {"a drive-relative path", "C:contrato_assinado.pdf", false, kOutside},
        {"a parent part", kOut + "\\..\\TavrinSign\\contrato_assinado.pdf", false, kOutside},
        {"a dot part", kOut + "\\.\\contrato_assinado.pdf", false, kOutside},
        {"an alternate stream", kOut + "\\contrato_assinado.pdf:oculto", false, kOutside},
        {"a device path", "\\\\?\\C:\\Users\\maria\\Downloads\\TavrinSign\\contrato_assinado.pdf", false, kOutside},
        {"a missing file", kOut + "\\sumiu.pdf", false, "O arquivo \"" + kOut + "\\sumiu.pdf\" não existe mais."},
        {"no path", "", false, "Nenhum arquivo foi informado."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows fake;
        script(fake);
        Status st = win::openSaved(fake, kOut, c.path, c.folder);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->text(), c.error);
        EXPECT_THAT(fake.shellOpened, IsEmpty());
        EXPECT_THAT(fake.problems(), IsEmpty());
    }
}

TEST(WinOpenSaved, TheShellsFailuresAreToldAndLongPathsAreAskedAgain) {
    FakeWindows fake;
    script(fake);
    fake.shellExecuteResult = win::kSeErrNoAssoc;
    EXPECT_EQ(win::openSaved(fake, kOut, kOut + "\\contrato_assinado.pdf", false)->text(),
              "Nenhum programa está associado a arquivos PDF neste computador.");
    fake.shellExecuteResult = 5;
    EXPECT_EQ(win::openSaved(fake, kOut, kOut + "\\contrato_assinado.pdf", false)->text(),
              "Não foi possível abrir o arquivo (0x00000005).");

    // A final path longer than the first buffer: asked again with the size
    // Windows says it needs.
    FakeWindows deep;
    script(deep);
    const std::string longName(300, 'a');
    deep.existing[kOut + "\\" + longName + ".pdf"] = {"\\\\?\\D:\\Dados\\Downloads\\TavrinSign\\" + longName + ".pdf"};
    EXPECT_EQ(win::openSaved(deep, kOut, kOut + "\\" + longName + ".pdf", false), std::nullopt);
    EXPECT_THAT(deep.shellOpened, ElementsAre("open D:\\Dados\\Downloads\\TavrinSign\\" + longName + ".pdf 1"));
    EXPECT_EQ(deep.count("GetFinalPathNameByHandleW"), 3u);  // the file twice, the folder once
    EXPECT_THAT(deep.problems(), IsEmpty());
}

}  // namespace
}  // namespace tavrin::wintest
