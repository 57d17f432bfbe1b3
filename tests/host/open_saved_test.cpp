// "open_saved" on Linux: a recording stand-in for xdg-open, first on PATH,
// writes the arguments it was started with; only saved PDFs inside the
// output folder, or that folder, reach it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host/loop.h"
#include "platform/platform.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/tokens.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testtokens::ScopedEnv;

// What the stand-in wrote, once it has written it; empty after a few
// seconds without.
std::string recorded(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(path + ".done")) return test::readFile(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

class OpenSaved : public ::testing::Test {
protected:
    OpenSaved()
        : home_("HOME", dir_.file("home")),
          config_("XDG_CONFIG_HOME", dir_.file("config")),
          path_("PATH", dir_.file("bin") + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")),
          record_("TAVRIN_TEST_OPENED", std::nullopt) {
        fs::create_directories(dir_.file("config"));
        fs::create_directories(out());
        fs::create_directories(dir_.file("bin"));
        fs::create_directories(dir_.file("home/Downloads/TavrinSignX"));
        // The script records the argument count and then each argument on its own line, because
        // printf repeats its format until the arguments run out.
        test::writeFile(dir_.file("bin/xdg-open"),
                        "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$TAVRIN_TEST_OPENED\"\n"
                        ": > \"$TAVRIN_TEST_OPENED.done\"\n");
        chmod(dir_.file("bin/xdg-open").c_str(), 0755);
        test::writeFile(out() + "/contrato_assinado.pdf", "%PDF-1.7\n");
        test::writeFile(out() + "/programa.sh", "#!/bin/sh\n");
        // This folder's path begins with the output folder's whole path, so a check that compared
        // prefixes without the separator would let it in.
        test::writeFile(dir_.file("home/Downloads/TavrinSignX/a.pdf"), "%PDF-1.7\n");
        test::writeFile(dir_.file("segredo.pdf"), "%PDF-1.7\n");
        // Two links with PDF names inside the folder: the first leads outside it, the second stays
        // inside but ends at a script.
        fs::create_symlink(dir_.file("segredo.pdf"), out() + "/atalho.pdf");
        fs::create_symlink(out() + "/programa.sh", out() + "/disfarce.pdf");
        fs::create_directories(out() + "/pasta.pdf");
    }

    std::string out() const { return dir_.file("home/Downloads/TavrinSign"); }

    // Opens through the platform with a fresh record file; what the
    // stand-in received ("" when it never ran).
    std::string open(const std::string& path, bool folder, Status* result, bool waitForIt) {
        // The counter gives each call its own record ("opened1", "opened2"), so what an earlier
        // call left is not taken for this one's.
        const std::string file = dir_.file("opened" + std::to_string(++runs_));
        ScopedEnv record("TAVRIN_TEST_OPENED", file);
        *result = platformOpenSaved(path, folder);
        if (!waitForIt) {
            // Refused: nothing was started, so nothing can come later.
            return fs::exists(file) ? test::readFile(file) : std::string();
        }
        return recorded(file);
    }

    // Must stay the first member: the ones below are initialised in declaration order from paths
    // inside it, and are destroyed before it.
    test::TempDir dir_;
    ScopedEnv home_, config_, path_, record_;
    int runs_ = 0;
};

TEST_F(OpenSaved, ASavedPDFOrItsFolderIsHandedToXdgOpenAlone) {
    const std::string file = out() + "/contrato_assinado.pdf";
    // The stand-in gets the paths with every link resolved.
    const std::string real = fs::canonical(out()).string();
    // The leading "1" proves that no option or second path is passed along. With the folder flag,
    // a file gives the folder holding it, while the output folder gives itself and not its parent.
    const struct {
        const char* what;
        std::string path;
        bool folder;
        std::string received;  // the count of arguments, then each
    } cases[] = {
        {"the PDF", file, false, "1\n" + real + "/contrato_assinado.pdf\n"},
        {"its folder", file, true, "1\n" + real + "\n"},
        {"the output folder itself", out(), true, "1\n" + real + "\n"},
    };
    for (const auto& c : cases) {
        Status result;
        EXPECT_EQ(open(c.path, c.folder, &result, true), c.received) << c.what;
        EXPECT_EQ(result, std::nullopt) << c.what;
    }
}

TEST_F(OpenSaved, AnythingElseIsRefusedAndNothingIsStarted) {
    const std::string outside =
        "Só é possível abrir os PDFs que o Tavrin Sign Host salvou na pasta " + out() + ".";
    // The paths with ".." and "." do lead to a saved PDF and are still refused. A missing file and
    // an empty path each have their own message.
    const struct {
        const char* what;
        std::string path;
        bool folder;
        std::string error;
    } cases[] = {
        {"a file outside", dir_.file("segredo.pdf"), false, outside},
        {"the folder of a file outside", dir_.file("segredo.pdf"), true, outside},
        {"a link out of the folder", out() + "/atalho.pdf", false, outside},
        {"a link to another kind of file", out() + "/disfarce.pdf", false, outside},
        {"another kind of file", out() + "/programa.sh", false, outside},
        {"a folder named like a PDF", out() + "/pasta.pdf", false, outside},
        {"the output folder as a file", out(), false, outside},
        {"a folder beside it", dir_.file("home/Downloads/TavrinSignX/a.pdf"), false, outside},
        {"a parent part", out() + "/../TavrinSign/contrato_assinado.pdf", false, outside},
        {"a dot part", out() + "/./contrato_assinado.pdf", false, outside},
        {"a relative path", "home/Downloads/TavrinSign/contrato_assinado.pdf", false, outside},
        {"a missing file", out() + "/sumiu.pdf", false, "O arquivo \"" + out() + "/sumiu.pdf\" não existe mais."},
        {"no path", "", false, "Nenhum arquivo foi informado."},
    };
    for (const auto& c : cases) {
        Status result;
        // Not waiting matters here: these 13 cases would otherwise each use up the five seconds,
        // over a minute in all.
        EXPECT_EQ(open(c.path, c.folder, &result, false), "") << c.what;
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->text(), c.error) << c.what;
    }
}

TEST_F(OpenSaved, WithoutXdgOpenTheAnswerSaysSo) {
    ScopedEnv path("PATH", dir_.file("empty"));
    Status result = platformOpenSaved(out() + "/contrato_assinado.pdf", false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), "Nenhum programa para abrir arquivos foi encontrado neste computador (xdg-open).");
}

TEST_F(OpenSaved, TheOperationReadsPathAndFolder) {
    const std::string file = dir_.file("opened-op");
    ScopedEnv record("TAVRIN_TEST_OPENED", file);
    // The path is pasted into the JSON unescaped, which holds only while the temporary folder's
    // name has no quote or backslash.
    std::string frame = R"({"operation":"open_saved","path":")" + out() + R"(/contrato_assinado.pdf","folder":true})";
    EXPECT_EQ(*encodeEnvelope(dispatch(frame)), R"({"ok":true})");
    EXPECT_EQ(recorded(file), "1\n" + fs::canonical(out()).string() + "\n");
    // The same refusal through the operation, with "folder" left out: the platform's text arrives
    // unchanged as the answer's error.
    frame = R"({"operation":"open_saved","path":")" + dir_.file("segredo.pdf") + R"("})";
    EXPECT_EQ(*encodeEnvelope(dispatch(frame)),
              R"({"error":"Só é possível abrir os PDFs que o Tavrin Sign Host salvou na pasta )" + out() +
                  R"(.","ok":false})");
}

}  // namespace
}  // namespace tavrin
