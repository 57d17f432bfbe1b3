// Files and folders on Windows, every path handed over in UTF-16. The
// signed file, written before it has a name, is the Windows backend's
// (platform/windows/pendingfile.h), which reaches the system through the
// table of Windows calls.
#include "platform/files.h"

#include <windows.h>

#include "common/text.h"
#include "platform/tempname.h"
#include "platform/windows/system/wide.h"

namespace tavrin {

namespace {

using winsys::failureText;
using winsys::widen;

// WriteFile moves at most this much in one call.
constexpr std::size_t kMaxChunk = 1u << 30;

Error lastError(const char* op, const std::string& path) { return Error(failureText(op, path, GetLastError())); }

// Closes a handle once, on whichever way the owner ends.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    bool close() {
        const bool ok = !valid() || CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

Status writeAll(HANDLE h, std::string_view bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t chunk = bytes.size() - done < kMaxChunk ? bytes.size() - done : kMaxChunk;
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(chunk), &written, nullptr)) {
            return lastError("write", path);
        }
        if (written == 0) return Error(failureText("write", path, ERROR_WRITE_FAULT));
        done += written;
    }
    return std::nullopt;
}

// A hidden name beside the file it will replace.
std::string tempName(const std::string& folder) { return platformJoinPath(folder, randomTempFileName()); }

class HandleAppendFile final : public AppendFile {
public:
    explicit HandleAppendFile(HANDLE h) : h_(h) {}
    bool append(std::string_view line) override {
        DWORD written = 0;
        return WriteFile(h_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
               written == line.size();
    }
    std::optional<std::uint64_t> size() override {
        LARGE_INTEGER n{};
        if (!GetFileSizeEx(h_.get(), &n)) return std::nullopt;
        return static_cast<std::uint64_t>(n.QuadPart);
    }
    bool isAt(const std::string& path) override {
        Handle named(CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION a{}, b{};
        if (!named.valid() || !GetFileInformationByHandle(h_.get(), &a) ||
            !GetFileInformationByHandle(named.get(), &b)) {
            return false;
        }
        return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
               a.nFileIndexLow == b.nFileIndexLow;
    }
    bool exclusively(const std::function<void()>& work) override {
        // One byte far past any end the file reaches, so that the lock
        // never stands in the way of a write.
        OVERLAPPED at{};
        at.Offset = 0xFFFFFFFE;
        at.OffsetHigh = 0x7FFFFFFF;
        const bool locked = LockFileEx(h_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
        work();
        if (locked) UnlockFileEx(h_.get(), 0, 1, 0, &at);
        return locked;
    }

private:
    Handle h_;
};

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

char platformPathSeparator() { return '\\'; }

std::string platformJoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (isSeparator(folder.back())) return folder + name;
    return folder + '\\' + name;
}

Status platformMakeFolders(const std::string& folder) {
    const DWORD attributes = GetFileAttributesW(widen(folder).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
        return Error(failureText("mkdir", folder, ERROR_DIRECTORY));
    }
    std::size_t end = folder.size();
    while (end > 0 && isSeparator(folder[end - 1])) end--;
    const std::size_t cut = folder.find_last_of("\\/", end == 0 ? 0 : end - 1);
    // Stop at a drive ("C:") or the root of a share; Windows made those.
    if (cut != std::string::npos && cut > 0 && folder[cut - 1] != ':' && !isSeparator(folder[cut - 1])) {
        if (Status err = platformMakeFolders(folder.substr(0, cut))) return err;
    }
    if (!CreateDirectoryW(widen(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return lastError("mkdir", folder);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> platformFileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool platformRemoveFile(const std::string& path) { return DeleteFileW(widen(path).c_str()) != 0; }

bool platformRenameReplacing(const std::string& from, const std::string& to) {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

Result<std::string> platformReadFile(const std::string& path) {
    // Others may go on writing it (a log) while it is read.
    Handle h(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return lastError("open", path);
    std::string bytes;
    char buf[1 << 16];
    while (true) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return lastError("read", path);
        if (n == 0) return bytes;
        bytes.append(buf, n);
    }
}

Result<std::string> platformTempDir() {
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return Error(failureText("GetTempPath", "", GetLastError()));
    std::string dir = winsys::narrow(std::wstring_view(buf, n));
    while (dir.size() > 3 && isSeparator(dir.back())) dir.pop_back();
    return dir;
}

Status platformReplaceFile(const std::string& path, std::string_view bytes) {
    const std::size_t cut = path.find_last_of("\\/");
    const std::string temp = tempName(cut == std::string::npos ? "." : path.substr(0, cut));
    Handle h(CreateFileW(widen(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return lastError("open", temp);
    Status failure = writeAll(h.get(), bytes, temp);
    if (!h.close() && !failure) failure = lastError("close", temp);
    if (!failure && !MoveFileExW(widen(temp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        failure = lastError("rename", path);
    }
    if (failure) DeleteFileW(widen(temp).c_str());
    return failure;
}

// The temporary folder of Windows is the user's own: the log folder needs
// no check beyond the ordinary ones.
Status platformMakeLogFolder(const std::string& folder) { return platformMakeFolders(folder); }

std::unique_ptr<AppendFile> platformOpenAppend(const std::string& path) {
    // Appending access, with no right to write elsewhere: every write lands
    // at the end, whoever else appends. Reading rights let the file be
    // locked. Others may read, append and rotate (rename or delete) the
    // file meanwhile.
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<HandleAppendFile>(h);
}

}  // namespace tavrin
