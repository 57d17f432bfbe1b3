#include "host/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace tavrin {

namespace {

// At most this many names are tried for one document.
constexpr int kMaxCounter = 999;
// Longest base name, in characters, before "_assinado.pdf" is added.
constexpr std::size_t kMaxBaseChars = 120;

Error systemError(const char* op, const std::string& path, int err) {
    return Error(strprintf("%s %s: %s", op, path.c_str(), std::strerror(err)));
}

// mkdir -p with mode 0755 for what it creates.
Status makeFolders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::nullopt;
        return systemError("mkdir", folder, ENOTDIR);
    }
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (Status err = makeFolders(folder.substr(0, slash))) return err;
    }
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return systemError("mkdir", folder, errno);
    return std::nullopt;
}

bool isTrimmed(char32_t c) { return c == ' ' || c == '.'; }

bool isReplaced(char32_t c) {
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
           c == '?' || c == '*';
}

std::string encode(const std::u32string& chars) {
    std::string out;
    for (char32_t c : chars) appendUtf8(out, c);
    return out;
}

void trimEnd(std::u32string& s) {
    while (!s.empty() && isTrimmed(s.back())) s.pop_back();
}

}  // namespace

std::string sanitizeFileName(std::string_view name) {
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    const std::size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    if (base.size() > 3) {
        std::string ext = base.substr(base.size() - 4);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".pdf") base.resize(base.size() - 4);
    }

    std::u32string chars;
    std::string_view rest = base;
    while (!rest.empty()) {
        const Utf8Rune r = decodeUtf8(rest);
        const char32_t c = r.len == 0 ? 0xFFFD : r.cp;
        rest.remove_prefix(r.len == 0 ? 1 : r.len);
        chars.push_back(isReplaced(c) ? U'_' : c);
    }

    std::size_t first = 0;
    while (first < chars.size() && isTrimmed(chars[first])) first++;
    chars.erase(0, first);
    trimEnd(chars);
    if (chars.size() > kMaxBaseChars) {
        chars.resize(kMaxBaseChars);
        trimEnd(chars);
    }
    std::string result = chars.empty() ? std::string("documento") : encode(chars);

    std::string upper = result;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const reserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                           "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    for (const char* r : reserved) {
        if (upper == r) return "_" + result;
    }
    return result;
}

Result<SavedFile> saveSigned(const std::string& folder, std::string_view requestedName, std::string_view bytes) {
    if (Status err = makeFolders(folder)) return *err;
    const std::string base = sanitizeFileName(requestedName);

    SavedFile saved;
    saved.folder = folder;
    while (saved.folder.size() > 1 && saved.folder.back() == '/') saved.folder.pop_back();
    int fd = -1;
    for (int i = 1; i <= kMaxCounter && fd < 0; i++) {
        saved.name = i == 1 ? base + "_assinado.pdf" : strprintf("%s_assinado (%d).pdf", base.c_str(), i);
        saved.path = saved.folder + "/" + saved.name;
        fd = ::open(saved.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return systemError("open", saved.path, errno);
    }
    if (fd < 0) return Error("há arquivos demais com o mesmo nome na pasta de saída");

    Status writeErr;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeErr = systemError("write", saved.path, n < 0 ? errno : EIO);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const int closeResult = ::close(fd);
    const int closeErrno = errno;
    if (writeErr || closeResult != 0) {
        ::unlink(saved.path.c_str());
        return writeErr ? *writeErr : systemError("close", saved.path, closeErrno);
    }
    return saved;
}

}  // namespace tavrin
