// The Linux data and output folders, from the environment and the user's
// folder settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/nssdb.h"
#include "platform/platform.h"
#include "support/tempdir.h"
#include "support/tokens.h"

namespace tavrin {
namespace {

using testtokens::ScopedEnv;
using Env = std::optional<std::string>;  // nullopt: the variable is unset

// The output folder test compares this with the error text byte for byte, so the wording and
// accents must match the message that platformOutputDir gives.
constexpr const char* kNoHome = "a pasta pessoal do usuário não é conhecida ($HOME não definido)";

// Each "@" in s becomes folder.
std::string at(std::string s, const std::string& folder) {
    // The search resumes behind the inserted folder, so an "@" inside the folder's own path is not
    // replaced again and the loop ends. With the folder "/tmp/a", "@/home/" becomes
    // "/tmp/a/home/".
    for (std::size_t i = s.find('@'); i != std::string::npos; i = s.find('@', i + folder.size())) {
        s.replace(i, 1, folder);
    }
    return s;
}

// Each row sets HOME and XDG_CONFIG_HOME, may write a settings file, and compares either the
// folder or the failure text with want. Without a usable download setting the folder is Downloads
// under HOME.
TEST(PlatformOutputDir, HomeAndUserFolderSettings) {
    struct Case {
        Env home;
        Env configHome;
        const char* settingsFile;  // user-dirs.dirs below "@", or nullptr for none
        const char* downloadDir;   // its XDG_DOWNLOAD_DIR value, quotes included
        const char* want;          // the folder, or the failure text
    };
    // Trailing slashes of HOME are dropped before joining, yet "/" stays the root: "/home/u///"
    // gives "/home/u/Downloads/TavrinSign" and "/" gives "/Downloads/TavrinSign", with no doubled
    // slash. A relative download folder such as "docs" is ignored, while an absolute one works
    // even when HOME is unknown.
    const Case cases[] = {
        {"/home/u", "@/cfg", nullptr, nullptr, "/home/u/Downloads/TavrinSign"},
        {"/home/u/", "@/cfg", nullptr, nullptr, "/home/u/Downloads/TavrinSign"},
        {"/home/u///", "@/cfg", nullptr, nullptr, "/home/u/Downloads/TavrinSign"},
        {"/", "@/cfg", nullptr, nullptr, "/Downloads/TavrinSign"},
        {"home/u", "@/cfg", nullptr, nullptr, kNoHome},
        {"", "@/cfg", nullptr, nullptr, kNoHome},
        {std::nullopt, "@/cfg", nullptr, nullptr, kNoHome},
        {"/home/u/", "@/cfg", "cfg/user-dirs.dirs", "\"$HOME/Baixados\"", "/home/u/Baixados/TavrinSign"},
        {"/", "@/cfg", "cfg/user-dirs.dirs", "\"$HOME/Baixados\"", "/Baixados/TavrinSign"},
        {"/home/u//", "@/cfg", "cfg/user-dirs.dirs", "\"$HOME\"", "/home/u/TavrinSign"},
        {"/home/u", "@/cfg", "cfg/user-dirs.dirs", "\"$HOME/\"", "/home/u/TavrinSign"},
        {"/", "@/cfg", "cfg/user-dirs.dirs", "\"$HOME\"", "/TavrinSign"},
        // A relative HOME is unknown, also to the settings that name it.
        {"home/u", "@/cfg", "cfg/user-dirs.dirs", "\"$HOME/Baixados\"", kNoHome},
        {"home/u", "@/cfg", "cfg/user-dirs.dirs", "\"/srv/docs//\"", "/srv/docs/TavrinSign"},
        {"/home/u", "@/cfg", "cfg/user-dirs.dirs", "\"docs\"", "/home/u/Downloads/TavrinSign"},
        // A relative XDG_CONFIG_HOME falls back to HOME/.config.
        {"@/home/", "cfg", "home/.config/user-dirs.dirs", "\"$HOME/Baixados\"", "@/home/Baixados/TavrinSign"},
        {"@/home", std::nullopt, "home/.config/user-dirs.dirs", "\"/srv/docs\"", "/srv/docs/TavrinSign"},
    };
    for (const Case& c : cases) {
        // A new folder for each row keeps the settings file of one row from being found by the
        // next.
        test::TempDir dir;
        // An unset variable stays nullopt rather than becoming an empty string, because the rows
        // test the two states separately.
        const auto value = [&](const Env& e) { return e ? Env(at(*e, dir.path())) : std::nullopt; };
        SCOPED_TRACE("HOME=" + c.home.value_or("(unset)") + " XDG_CONFIG_HOME=" + c.configHome.value_or("(unset)") +
                     " XDG_DOWNLOAD_DIR=" + (c.downloadDir ? c.downloadDir : "(none)"));
        // The file has to exist before platformOutputDir is called. Its parent is created first,
        // since a row may place it deeper, as in "home/.config/user-dirs.dirs".
        if (c.settingsFile) {
            const std::string file = dir.file(c.settingsFile);
            std::filesystem::create_directories(std::filesystem::path(file).parent_path());
            dir.write(c.settingsFile, std::string("XDG_DOWNLOAD_DIR=") + c.downloadDir + "\n");
        }
        ScopedEnv home("HOME", value(c.home));
        ScopedEnv config("XDG_CONFIG_HOME", value(c.configHome));
        const Result<std::string> got = platformOutputDir();
        // One column serves both outcomes: a success compares its path, a failure its text.
        // kNoHome holds no "@", so at() leaves it unchanged.
        EXPECT_EQ(got.ok() ? *got : got.error().text(), at(c.want, dir.path()));
    }
}

// The order is LOCALAPPDATA, XDG_CACHE_HOME, HOME with .cache, TMPDIR, then /tmp. Empty values are
// passed over like unset ones, and so are relative ones after the first variable.
TEST(PlatformDataDir, FirstUsableBaseFolder) {
    struct Case {
        Env localAppData, cacheHome, home, tmpDir;
        const char* want;
    };
    // In the row with an empty XDG_CACHE_HOME, HOME is "home/u" and TMPDIR is "/t//": the first
    // two give nothing usable, so the result is "/t/TavrinSign".
    const Case cases[] = {
        {"/dados//", "/c", "/home/u", "/t", "/dados/TavrinSign"},
        // The host's own setting is taken as given, relative or not.
        {"dados/", "/c", "/home/u", "/t", "dados/TavrinSign"},
        {"", "/c/", "/home/u", "/t", "/c/TavrinSign"},
        {std::nullopt, "c", "/home/u/", "/t", "/home/u/.cache/TavrinSign"},
        {std::nullopt, std::nullopt, "/", "/t", "/.cache/TavrinSign"},
        {std::nullopt, "", "home/u", "/t//", "/t/TavrinSign"},
        {std::nullopt, std::nullopt, std::nullopt, "t", "/tmp/TavrinSign"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/TavrinSign"},
    };
    // All four variables are set or unset in every row, so that the environment the tests were
    // started in cannot decide the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        ScopedEnv local("LOCALAPPDATA", c.localAppData);
        ScopedEnv cache("XDG_CACHE_HOME", c.cacheHome);
        ScopedEnv home("HOME", c.home);
        ScopedEnv tmp("TMPDIR", c.tmpDir);
        EXPECT_EQ(platformDataDir(), c.want);
    }
}

// A missing, empty or relative HOME yields an empty string here, not an error and not a path below
// the current folder.
TEST(UserNssDb, FollowsAnAbsoluteHomeOnly) {
    const struct {
        Env home;
        const char* want;
    } cases[] = {
        {"/home/u", "/home/u/.pki/nssdb"},
        {"/home/u//", "/home/u/.pki/nssdb"},
        {"/", "/.pki/nssdb"},
        {"home/u", ""},
        {"", ""},
        {std::nullopt, ""},
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(p11::userNssDbDir(), c.want) << c.home.value_or("(unset)");
    }
}

}  // namespace
}  // namespace tavrin
