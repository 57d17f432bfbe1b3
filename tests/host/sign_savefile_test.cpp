// The saved file: safe names from what the user called the document, names
// that never replace a file, and nothing half-written left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

#include "common/text.h"
#include "host/savefile.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Sorting makes the result comparable with a literal list, because a directory iterator gives
// entries in no fixed order. Subfolders are listed by name but not entered, and a folder that does
// not exist throws instead of looking empty.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The mask drops the file-type bits and keeps the permission bits, so the result compares directly
// with a value such as 0644. The struct starts zeroed, so a failed stat gives 0 and the caller's
// comparison fails.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Sets the process's file-creation mask for one test.
class MaskFor {
public:
    // umask sets the new mask and returns the old one in the same call. The mask belongs to the
    // whole process, so the destructor must put it back or later tests would create files with
    // this one.
    explicit MaskFor(mode_t mask) : old_(umask(mask)) {}
    ~MaskFor() { umask(old_); }

private:
    mode_t old_;
};

TEST(SanitizeFileName, NamesAsUsersGiveThem) {
    // 200 letters plus the extension go over the limit of 120 characters while staying under the
    // byte limit, so this input shows the character limit alone.
    const std::string twoHundred(200, 'a');
    std::string accented;
    for (int i = 0; i < 130; i++) accented += "é";
    struct Case {
        std::string in, out;
    };
    // The rows pin an order of steps: keep what follows the last slash or backslash, drop one
    // ".pdf" in either case, then trim spaces and full stops. That is why "nome.pdf " keeps its
    // extension: the space hides it when the suffix is looked for. A result left empty becomes
    // "documento". Device names reserved by Windows get "_" in front, judged by the part before
    // the first full stop with its trailing spaces ignored, so "Aux .tar.gz" is caught and "x.nul"
    // is not.
    const Case cases[] = {
        {"C:\\pasta\\Contrato.PDF", "Contrato"},
        {"/home/maria/Documentos/Relatório final.pdf", "Relatório final"},
        {"C:\\a/b\\c.pdf", "c"},
        {"pasta\\", "documento"},
        {"", "documento"},
        {".pdf", "documento"},
        {".PdF", "documento"},
        {"pdf", "pdf"},
        {" . .. ", "documento"},
        {"  . nome . .pdf", "nome"},
        {"nome.pdf.pdf", "nome.pdf"},
        {"nome.pdf ", "nome.pdf"},
        {"a?b\tc.pdf", "a_b_c"},
        {"x<y>z:\"q|w*e.pdf", "x_y_z__q_w_e"},
        {std::string("a\x01\x1f\x7f", 4) + "b", std::string("a__\x7f", 4) + "b"},
        {"nota\xff\xfe.pdf", "nota\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"NUL.pdf", "_NUL"},
        {"nul", "_nul"},
        {"Com1.PDF", "_Com1"},
        {"lpt3", "_lpt3"},
        {"COM9.pdf", "_COM9"},
        {"LPT4", "_LPT4"},
        {"CON.txt.pdf", "_CON.txt"},
        {"nul.txt.pdf", "_nul.txt"},
        {"Aux .tar.gz", "_Aux .tar.gz"},
        {"com\xC2\xB9.pdf", "_com\xC2\xB9"},
        {"AUX ", "_AUX"},
        {"NUL1", "NUL1"},
        {"COM0", "COM0"},
        {"COM10.txt", "COM10.txt"},
        {"LPT", "LPT"},
        {"nula.txt", "nula.txt"},
        {"x.nul", "x.nul"},
        {twoHundred + ".pdf", std::string(120, 'a')},
        {std::string(119, 'b') + " .x", std::string(119, 'b')},
        // 117 × "é" is 234 bytes: with "_assinado (999).pdf" 253.
        {accented, [] {
             std::string s;
             for (int i = 0; i < 117; i++) s += "é";
             return s;
         }()},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitizeFileName(c.in), c.out) << "input: " << c.in;
}

// Format characters are invisible, and some turn the text around them; a
// cut or a trim never takes part of a character as a reader sees it.
TEST(SanitizeFileName, InvisibleCharactersGoAndCharactersStayWhole) {
    // The limit of 120 counts code points, and these lengths put the cut at a chosen place. With
    // 119 letters, "e" and its accent would make 121, so both go; with 118 they end exactly at 120
    // and stay.
    const std::string a117(117, 'a'), a118(118, 'a'), a119(119, 'a');
    // Five code points that a reader sees as one character. The joiner is itself a format
    // character, so it must survive between emoji although it is dropped between letters.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // man ZWJ woman ZWJ girl
    const std::string thumbsTone = "\U0001F44D\U0001F3FD";                      // thumbs up, medium skin tone
    // A flag is a pair of regional indicators, and two flags in a row are four of them with
    // nothing between. After 117 letters the first pair ends at 119 and the second would end at
    // 121, so the cut must fall between the pairs.
    const std::string brazil = "\U0001F1E7\U0001F1F7", portugal = "\U0001F1F5\U0001F1F9";
    std::string thumbs40;
    // Each thumb is two code points and 8 bytes. "abcde" with 40 of them is 85 code points, inside
    // the limit of 120, but 325 bytes, so the byte limit does the cutting here.
    for (int i = 0; i < 40; i++) thumbs40 += thumbsTone;
    std::string thumbs28;
    // 28 thumbs after "abcde" make 229 bytes. One more would make 237, and the 19 bytes of
    // "_assinado (999).pdf" would bring the name to 256, one over what the file system takes.
    for (int i = 0; i < 28; i++) thumbs28 += thumbsTone;
    struct Case {
        // The label is printed on failure in place of the input, which may hold characters that
        // cannot be seen.
        const char* what;
        std::string in, out;
    };
    const Case cases[] = {
        {"right-to-left override", "rlo\u202Egpj.exe.pdf", "rlogpj.exe"},
        {"byte order mark", "\uFEFFContrato.pdf", "Contrato"},
        {"zero-width space", "Con\u200Btrato", "Contrato"},
        {"bidi isolates and marks", "a\u2066b\u2069c\u2067d\u2068e\u200Ef\u200Fg\u061Ch", "abcdefgh"},
        {"soft hyphen, word joiner, language tag", "x\u00AD\u2060\U000E0001y", "xy"},
        {"only format characters", "\u202E\u200B\uFEFF.pdf", "documento"},
        {"spaces around a format character", " \u200B nome \u200B .pdf", "nome"},
        {"joiner between letters", "a\u200Db\u200Cc", "abc"},
        {"joined emoji", family + ".pdf", family},
        {"joiner after an emoji, before a letter", "\U0001F468\u200Dx", "\U0001F468x"},
        {"accent cut off by 120", a119 + "e\u0301", a119},
        {"skin tone cut off by 120", a119 + thumbsTone, a119},
        {"variation selector cut off by 120", a119 + "\u2764\uFE0F", a119},
        {"joined emoji cut off by 120", a118 + family, a118},
        {"flags cut between, not inside", a117 + brazil + portugal, a117 + brazil},
        {"Hangul jamo cut off by 120", a119 + "\u1100\u1161\u11A8", a119},
        {"accent kept when it fits", a118 + "e\u0301", a118 + "e\u0301"},
        {"skin tone cut off by the byte limit", "abcde" + thumbs40, "abcde" + thumbs28},
        {"leading space with an accent", " \u0301abc", "abc"},
        {"trailing full stop with an accent stays", "abc.\u0301", "abc.\u0301"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitizeFileName(c.in), c.out) << c.what;
}

// Names whose characters take several bytes each: every name tried fits
// the file system's 255 bytes, so the 999th copy is still saved.
TEST(SaveSigned, LongNamesFitUpToTheLastCounter) {
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += s;
        return out;
    };
    // The first three names have at most 120 characters but 240 bytes or more, so the byte limit
    // must cut them. The last is 121 characters in 125 bytes, so there the character limit does
    // it.
    const std::string cases[] = {
        repeat("\xE6\x96\x87", 81),      // CJK, 3 bytes each
        repeat("\xF0\x9F\x98\x80", 60),  // emoji, 4 bytes each
        repeat("é", 120),
        repeat("é", 130),
        "NUL." + repeat("é", 130),  // the "_" in front still fits
        repeat("a", 119) + "\xE6\x96\x87\xE6\x96\x87",
    };
    for (const std::string& name : cases) {
        // The expected base comes from the function itself, so this test checks that the names fit
        // and are used, while the tables above check where the cut falls.
        const std::string base = sanitizeFileName(name + ".pdf");
        EXPECT_LE(base.size() + std::string("_assinado (999).pdf").size(), 255u) << name;
        EXPECT_EQ(toValidUtf8(base), base) << "cut inside a character: " << name;

        test::TempDir dir;
        // The first name has no number and the counter starts at 2, so these two are made apart
        // from the loop below.
        for (const std::string& taken : {base + "_assinado.pdf", base + "_assinado (2).pdf"}) {
            test::writeFile(dir.file(taken), "");
        }
        // The loop ends at 998, which leaves 999 as the one free name. Any name over 255 bytes
        // would fail to be created here or in the save that follows.
        for (int i = 3; i < 999; i++) test::writeFile(dir.file(base + strprintf("_assinado (%d).pdf", i)), "");
        Result<SavedFile> f = saveSigned(dir.path(), name + ".pdf", "assinado");
        ASSERT_TRUE(f) << name << ": " << f.error().text();
        EXPECT_EQ(f->name, base + "_assinado (999).pdf");
    }
}

TEST(SaveSigned, CountersFillTheFirstFreeName) {
    // The modes checked below depend on the mask. With 022, a file asked for as 0666 becomes 0644
    // and a folder asked for as 0777 becomes 0755.
    const MaskFor mask(022);
    test::TempDir dir;
    // Neither "Downloads" nor the folder inside it exists yet, so the first save has to make both
    // levels.
    const std::string folder = dir.path() + "/Downloads/TavrinSign";
    std::vector<std::string> saved;
    for (int i = 0; i < 3; i++) {
        Result<SavedFile> f = saveSigned(folder, "C:\\pasta\\Contrato.pdf", "pdf " + std::to_string(i));
        ASSERT_TRUE(f.ok()) << f.error().text();
        EXPECT_EQ(f->folder, folder);
        EXPECT_EQ(f->path, f->folder + "/" + f->name);
        EXPECT_EQ(test::readFile(f->path), "pdf " + std::to_string(i));
        EXPECT_EQ(modeOf(f->path), 0644u);
        saved.push_back(f->name);
    }
    EXPECT_EQ(saved, (std::vector<std::string>{"Contrato_assinado.pdf", "Contrato_assinado (2).pdf",
                                               "Contrato_assinado (3).pdf"}));
    EXPECT_EQ(modeOf(dir.path() + "/Downloads"), 0755u);
    EXPECT_EQ(modeOf(folder), 0755u);

    // A gap is filled before the counter goes on.
    fs::remove(folder + "/Contrato_assinado (2).pdf");
    // The slash at the end must not be doubled in the returned path, and a name without an
    // extension must lead to the same base as "Contrato.pdf" did.
    Result<SavedFile> gap = saveSigned(folder + "/", "Contrato", "x");
    ASSERT_TRUE(gap.ok());
    EXPECT_EQ(gap->name, "Contrato_assinado (2).pdf");
    EXPECT_EQ(gap->path, folder + "/Contrato_assinado (2).pdf");

    // No name at all.
    Result<SavedFile> unnamed = saveSigned(folder, "", "x");
    ASSERT_TRUE(unnamed.ok());
    EXPECT_EQ(unnamed->name, "documento_assinado.pdf");
    // Existing files are never changed.
    EXPECT_EQ(test::readFile(folder + "/Contrato_assinado.pdf"), "pdf 0");
}

TEST(SaveSigned, AllNamesTakenIsAFailure) {
    test::TempDir dir;
    test::writeFile(dir.file("doc_assinado.pdf"), "1");
    // Together with the unnumbered file this takes 1 + 998 = 999 names, which is every name a save
    // may try.
    for (int i = 2; i <= 999; i++) test::writeFile(dir.file("doc_assinado (" + std::to_string(i) + ").pdf"), "n");
    Result<SavedFile> f = saveSigned(dir.path(), "doc.pdf", "novo");
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().text(), "há arquivos demais com o mesmo nome na pasta de saída");
    // The count is unchanged, so the failed save left no temporary file beside the others.
    EXPECT_EQ(listing(dir.path()).size(), 999u);
}

TEST(SaveSigned, FolderThatCannotBeMadeLeavesNothing) {
    test::TempDir dir;
    test::writeFile(dir.file("arquivo"), "not a folder");
    // The plain file stands in the way as the folder itself, as its parent and as its grandparent.
    // In the first case the path does exist, yet the message must still say that it is not a
    // directory.
    for (const std::string& folder : {dir.file("arquivo"), dir.file("arquivo/TavrinSign"), dir.file("arquivo/a/b")}) {
        Result<SavedFile> f = saveSigned(folder, "doc.pdf", "bytes");
        ASSERT_FALSE(f.ok()) << folder;
        EXPECT_NE(f.error().text().find("Not a directory"), std::string::npos) << f.error().text();
    }
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"arquivo"});
    EXPECT_EQ(test::readFile(dir.file("arquivo")), "not a folder");
}

TEST(SaveSigned, FileThatCannotBeWrittenWholeIsRemoved) {
    test::TempDir dir;
    // A file-size limit makes the write stop part way; run it in a child so
    // the limit stays there.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an
        // error that saveSigned can report and clean up after.
        signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes against a body of 100000, so the write starts and cannot finish.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        Result<SavedFile> f = saveSigned(dir.path(), "grande.pdf", std::string(100000, 'x'));
        // The exit code carries the result to the parent: 1 for a save that claimed success, 2 for
        // an unexpected message. _exit ends the child at once, without going on with the test in a
        // second process or flushing output buffers copied from the parent.
        if (f.ok()) _exit(1);
        if (f.error().text().find("File too large") == std::string::npos) _exit(2);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit code means something only if the child ended by itself, so a death by signal must
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Parent and child see the same folder, so whatever the child left behind would show here.
    EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(SaveSigned, SimultaneousSavesTakeDifferentNames) {
    test::TempDir dir;
    constexpr int kWriters = 8;
    std::vector<std::string> names(kWriters);
    std::vector<std::thread> writers;
    // 1 MiB plus the writer's number at the end: a file cut short or mixed with another's text
    // would not match.
    const std::string body(1 << 20, 'z');
    for (int i = 0; i < kWriters; i++) {
        // The index is copied because the loop variable changes while the thread runs. Each thread
        // writes its own element, so the vector needs no lock, and a failed save leaves that
        // element empty.
        writers.emplace_back([&, i] {
            Result<SavedFile> f = saveSigned(dir.path(), "mesmo.pdf", body + std::to_string(i));
            if (f.ok()) names[i] = f->name;
        });
    }
    // The names may be read only after every thread has ended.
    for (auto& t : writers) t.join();
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters));
    // One failed save would pass the count above: seven names and one empty string are still eight
    // distinct values.
    EXPECT_EQ(distinct.count(""), 0u);
    for (int i = 0; i < kWriters; i++) EXPECT_EQ(test::readFile(dir.file(names[i])), body + std::to_string(i));
}

}  // namespace
}  // namespace tavrin
