/*
 * Builds the path of the output folder from the Downloads known folder, falling back to the user's
 * profile folder, and touches nothing on disk.
 */
#include "platform/windows/outputdir.h"

#include "platform/windows/utf16.h"
#include "platform/windows/winerror.h"

namespace tavrin::win {

namespace {

// The home folder as Windows programs know it.
Result<std::string> homeDir(Calls& calls) {
    std::optional<std::u16string> profile = calls.GetEnvironmentVariableW(u"USERPROFILE");
    if (!profile || profile->empty()) return Error("a variável de ambiente USERPROFILE não está definida");
    return fromUtf16(*profile);
}

}  // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // A folder that already ends in either slash gets no second one, so "C:\" and "x" give "C:\x".
    if (folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + '\\' + name;
}

Result<std::string> platformOutputDir(Calls& calls) {
    char16_t* path = nullptr;
    const HResult hr = calls.SHGetKnownFolderPath(kFolderIdDownloads, 0, nullptr, &path);
    std::string downloads;
    if (!hrFailed(hr)) downloads = utf16PtrToString(path);
    // Windows may hand memory over even with a failing result.
    if (path != nullptr) calls.CoTaskMemFree(path);
    // An empty string stands for a failed lookup as well as an empty answer, so both take the
    // fallback.
    if (downloads.empty()) {
        Result<std::string> home = homeDir(calls);
        if (!home) return home.error();
        downloads = joinPath(*home, "Downloads");
    }
    return joinPath(downloads, "TavrinSign");
}

}  // namespace tavrin::win
