#include "host/savefile.h"

#include <cctype>
#include <vector>

#include "common/graphemes.h"
#include "common/text.h"
#include "common/unicode_props.h"
#include "platform/files.h"

namespace tavrin {

namespace {

// At most this many names are tried for one document.
constexpr int kMaxCounter = 999;
// Longest base name, in characters, before "_assinado.pdf" is added.
constexpr std::size_t kMaxBaseChars = 120;
// Longest file name the file systems take: 255 bytes (Linux) or 255 UTF-16
// units (Windows; never more units than UTF-8 bytes).
constexpr std::size_t kMaxNameBytes = 255;
// Longest base name in UTF-8 bytes, so that the longest candidate,
// "<base>_assinado (999).pdf", still fits.
constexpr std::size_t kMaxBaseBytes = kMaxNameBytes - (sizeof("_assinado (999).pdf") - 1);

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

// Format characters (general category Cf) are invisible, and some turn the
// text around them (U+202E shows "gpj.exe" as "exe.jpg"): a name keeps none
// but the zero-width joiner that joins two emoji into one (the joined
// family, the profession with a skin tone).
bool joinsEmoji(char32_t c, const GraphemeScanner& before, std::string_view after) {
    if (c != 0x200D || !before.endsInPictographic()) return false;
    const Utf8Rune next = decodeUtf8(after);
    return next.len != 0 && charProps(next.cp).extendedPictographic;
}

std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Windows opens these as devices whatever extension follows them, so
// "nul.txt_assinado.pdf" is the NUL device.
bool isDeviceName(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : devices) {
        if (stem == d) return true;
    }
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
    // COM1 … COM9 and LPT1 … LPT9, and the superscript digits ¹ ² ³.
    const std::string_view digit = std::string_view(stem).substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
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

    // One pass by whole clusters, so that no accent, skin tone or joined
    // emoji is cut from its character: leading clusters that begin with a
    // space or a full stop are dropped, then clusters are kept while they
    // fit in 120 characters and kMaxBaseBytes bytes (one byte kept for the
    // "_" of a device name).
    GraphemeScanner scanner;
    std::u32string chars;
    std::vector<std::size_t> clusterStarts;  // in chars
    std::size_t bytes = 0;
    bool leading = true, dropping = false;
    std::string_view rest = base;
    while (!rest.empty()) {
        const Utf8Rune r = decodeUtf8(rest);
        char32_t c = r.len == 0 ? 0xFFFD : r.cp;
        rest.remove_prefix(r.len == 0 ? 1 : r.len);
        if (charProps(c).format && !joinsEmoji(c, scanner, rest)) continue;
        if (isReplaced(c)) c = U'_';
        if (scanner.startsCluster(c)) {
            dropping = leading && isTrimmed(c);
            if (dropping) continue;
            leading = false;
            clusterStarts.push_back(chars.size());
        } else if (dropping) {
            continue;
        }
        chars.push_back(c);
        bytes += utf8Length(c);
        if (chars.size() > kMaxBaseChars || bytes > kMaxBaseBytes - 1) {
            chars.resize(clusterStarts.back());
            clusterStarts.pop_back();
            break;
        }
    }
    // Trailing spaces and full stops, by clusters too.
    while (!chars.empty() && isTrimmed(chars.back())) {
        chars.resize(clusterStarts.back());
        clusterStarts.pop_back();
    }
    std::string result = chars.empty() ? std::string("documento") : encode(chars);

    if (isDeviceName(result)) return "_" + result;
    return result;
}

Result<SavedFile> saveSigned(const std::string& folder, std::string_view requestedName, std::string_view bytes) {
    if (Status err = platformMakeFolders(folder)) return *err;
    const std::string base = sanitizeFileName(requestedName);

    SavedFile saved;
    saved.folder = folder;
    while (saved.folder.size() > 1 && saved.folder.back() == platformPathSeparator()) saved.folder.pop_back();

    // The bytes are on disk before any name is taken, and a name is given
    // only to the whole file: a host ended at any moment leaves the whole
    // file or nothing.
    Result<std::unique_ptr<PendingFile>> pending = platformWritePending(saved.folder, bytes);
    if (!pending) return pending.error();
    for (int i = 1; i <= kMaxCounter; i++) {
        saved.name = i == 1 ? base + "_assinado.pdf" : strprintf("%s_assinado (%d).pdf", base.c_str(), i);
        Result<bool> published = (*pending)->publish(saved.name);
        if (!published) return published.error();
        if (*published) {
            saved.path = platformJoinPath(saved.folder, saved.name);
            return saved;
        }
    }
    return Error("há arquivos demais com o mesmo nome na pasta de saída");
}

}  // namespace tavrin
