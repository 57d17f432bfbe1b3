/*
 * Opens a PDF, or its folder, through the Windows shell, but only when it lies inside the output
 * folder. The text of the path is checked first, before the file system is touched. Then finalPath
 * resolves both the requested path and the output folder through open handles, and the two
 * resolved names are compared. What reaches shellOpen is the resolved name, never the string the
 * caller gave.
 */
#include "platform/windows/opensaved.h"

#include <optional>
#include <string_view>

#include "common/text.h"
#include "platform/windows/utf16.h"

namespace tavrin::win {

namespace {

bool isSlash(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:\..." or "\\server\share\...", no part "." or "..", and no colon but
// the drive's (a colon names a file's alternate stream): the path says
// plainly where it goes.
bool plainAbsolute(const std::string& path) {
    std::size_t start;
    // start skips the prefix: 3 for "C:\a.pdf", 2 for "\\server\share". A third slash in a row, or
    // a relative or drive-relative path such as "C:a.pdf", is refused.
    if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSlash(path[2])) {
        start = 3;
    } else if (path.size() >= 3 && isSlash(path[0]) && isSlash(path[1]) && !isSlash(path[2])) {
        start = 2;
    } else {
        return false;
    }
    // The search begins after the prefix, so the drive's own colon is not found, while
    // "C:\a.pdf:x" is refused.
    if (path.find(':', start) != std::string::npos) return false;
    for (std::size_t end; start <= path.size(); start = end + 1) {
        end = start;
        while (end < path.size() && !isSlash(path[end])) end++;
        const std::string_view part(path.data() + start, end - start);
        // Refusing "?" and "." as parts also shuts out the "\\?\" and "\\.\" device prefixes,
        // which otherwise look like a server name. Empty parts from doubled slashes pass.
        if (part == "." || part == ".." || part == "?") return false;
    }
    return true;
}

bool endsWithPDF(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".pdf";
}

// "\\?\C:\x" is "C:\x", "\\?\UNC\server\x" is "\\server\x".
std::string withoutLongPrefix(std::string path) {
    // The UNC form is tested first because the shorter prefix matches it too, and would leave
    // "UNC\server\x".
    if (path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + path.substr(8);
    if (path.rfind("\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

Status shellOpen(Calls& calls, const std::string& target) {
    std::optional<std::u16string> wide = toUtf16(target);
    if (!wide) return Error("Não foi possível abrir o arquivo.");
    const std::intptr_t result =
        calls.ShellExecuteW(0, u"open", wide->c_str(), nullptr, nullptr, kSwShowNormal);
    // ShellExecuteW reports success as a value above 32; lower values are error codes.
    if (result > 32) return std::nullopt;
    if (result == kSeErrNoAssoc) return Error("Nenhum programa está associado a arquivos PDF neste computador.");
    return Error(strprintf("Não foi possível abrir o arquivo (0x%08X).", static_cast<unsigned>(result)));
}

}  // namespace

Result<std::string> finalPath(Calls& calls, const std::string& path, bool folderToo, std::uint32_t* code) {
    *code = 0;
    std::optional<std::u16string> wide = toUtf16(path);
    if (!wide) return Error("caminho inválido");
    std::uint32_t lastError = 0;
    // No access asked: only the name is wanted, and no one is kept out.
    const FileHandle h = calls.CreateFileW(wide->c_str(), 0, kFileShareReadWriteDelete, kOpenExisting,
                                           folderToo ? kFileFlagBackupSemantics : 0, lastError);
    if (h == kInvalidFile) {
        *code = lastError;
        return Error(strprintf("(0x%08X)", lastError));
    }
    std::u16string buffer(260, u'\0');
    std::uint32_t n = 0;
    // When the buffer is too small the call returns the size needed with the terminator, otherwise
    // the length without it. A 300-character path gives 301 against 260, the buffer grows to 301,
    // and the next call gives 300, which fits. A result of 0 also leaves the loop and is handled
    // below.
    for (int tries = 0; tries < 3; ++tries) {
        n = calls.GetFinalPathNameByHandleW(h, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                            kFileNameNormalized, lastError);
        if (n < buffer.size()) break;
        buffer.assign(n, u'\0');
    }
    std::uint32_t closeError = 0;
    // Closing has its own error variable so that lastError still describes the name lookup.
    calls.CloseHandle(h, closeError);
    if (n == 0 || n >= buffer.size()) {
        *code = n == 0 ? lastError : 0;
        return Error(strprintf("(0x%08X)", *code));
    }
    return withoutLongPrefix(fromUtf16(std::u16string_view(buffer.data(), n)));
}

Status openSaved(Calls& calls, const std::string& outputDir, const std::string& path, bool folder) {
    if (path.empty()) return Error("Nenhum arquivo foi informado.");
    const Error outside("Só é possível abrir os PDFs que o Tavrin Sign Host salvou na pasta " + outputDir + ".");
    if (!plainAbsolute(path)) return outside;
    std::uint32_t code = 0;
    Result<std::string> target = finalPath(calls, path, folder, &code);
    if (!target) {
        // Only a missing file gets its own message; other failures to resolve are answered like a
        // path outside the folder.
        if (code == kErrorFileNotFound || code == kErrorPathNotFound) {
            return Error("O arquivo \"" + path + "\" não existe mais.");
        }
        return outside;
    }
    // The root is resolved the same way as the target, so an output folder reached through a
    // junction still matches.
    Result<std::string> root = finalPath(calls, outputDir, true, &code);
    if (!root) return outside;
    if (folder && *target == *root) return shellOpen(calls, *root);
    // The separator test stops siblings that share a prefix: with root "C:\Out", "C:\Out2\a.pdf"
    // has "2" at index 6 and is refused.
    const bool inside = target->size() > root->size() + 1 && target->compare(0, root->size(), *root) == 0 &&
                        (*target)[root->size()] == '\\';
    if (!inside || !endsWithPDF(*target)) return outside;
    // For a folder request the file name is cut off, so "C:\Out\a.pdf" opens "C:\Out".
    return shellOpen(calls, folder ? target->substr(0, target->rfind('\\')) : *target);
}

}  // namespace tavrin::win
