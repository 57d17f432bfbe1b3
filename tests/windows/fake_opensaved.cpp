// The scripted Windows' side of opening a saved file: files and folders
// that exist with their final paths, and ShellExecuteW recorded.
#include <stdexcept>

#include "common/text.h"
#include "platform/windows/utf16.h"
#include "windows/fake_windows.h"

namespace tavrin::wintest {

namespace {

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;

}  // namespace

// Reads the scripted table existing, not files. The caller has already logged the call and passes
// the scripted fault, which takes precedence over the checks here.
win::FileHandle FakeWindows::openExisting(const std::string& path, std::uint32_t flags, std::uint32_t fault,
                                          std::uint32_t& lastError) {
    const auto it = existing.find(path);
    std::uint32_t err = fault;
    if (err == 0 && it == existing.end()) err = win::kErrorFileNotFound;
    // Windows opens a folder just when backup semantics are asked for. The err test also keeps it
    // from being dereferenced when the path was not found.
    if (err == 0 && it->second.folder && (flags & win::kFileFlagBackupSemantics) == 0) err = kErrorAccessDenied;
    if (err != 0) {
        lastError = err;
        return win::kInvalidFile;
    }
    fileHandles_.push_back(std::make_unique<int>(0));
    const auto h = reinterpret_cast<win::FileHandle>(fileHandles_.back().get());
    track(fileHandles_.back().get(), "existing");
    openExisting_[h] = path;
    return h;
}

// False means the handle belongs to the other table and nothing was logged or released. Since the
// entry is erased, a second close of the same handle also gives false and ends in CloseHandle's
// branch for unknown handles.
bool FakeWindows::closeExisting(win::FileHandle h) {
    const auto it = openExisting_.find(h);
    if (it == openExisting_.end()) return false;
    log.push_back("CloseHandle(" + nameOf(reinterpret_cast<void*>(h)) + ")");
    release(reinterpret_cast<void*>(h), "CloseHandle");
    openExisting_.erase(it);
    return true;
}

std::uint32_t FakeWindows::GetFinalPathNameByHandleW(win::FileHandle file, char16_t* buffer, std::uint32_t size,
                                                     std::uint32_t flags, std::uint32_t& lastError) {
    log.push_back(strprintf("GetFinalPathNameByHandleW(%s, %u, 0x%X)", nameOf(reinterpret_cast<void*>(file)).c_str(),
                            size, flags));
    const auto it = openExisting_.find(file);
    if (it == openExisting_.end()) {
        lastError = 6;  // ERROR_INVALID_HANDLE
        return 0;
    }
    const std::u16string name = *win::toUtf16(existing.at(it->second).finalPath);
    // The two results count differently. For an 8-character path, a buffer of 8 fails and returns
    // 9, terminator included; a buffer of 9 succeeds and returns 8, without it. A result below
    // size thus means success.
    if (name.size() + 1 > size) {
        lastError = kErrorInsufficientBuffer;
        return static_cast<std::uint32_t>(name.size() + 1);
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = u'\0';
    return static_cast<std::uint32_t>(name.size());
}

std::intptr_t FakeWindows::ShellExecuteW(win::WindowHandle window, const char16_t* operation, const char16_t* file,
                                         const char16_t* parameters, const char16_t* directory, std::int32_t show) {
    const std::string line = strprintf("%s %s %d", win::utf16PtrToString(operation).c_str(),
                                       win::utf16PtrToString(file).c_str(), show);
    log.push_back("ShellExecuteW(" + line + ")");
    // The call is already in the log when this throws, but shellOpened receives just the calls
    // that pass.
    if (window != 0 || parameters != nullptr || directory != nullptr) {
        throw std::logic_error("ShellExecuteW with a window, parameters or a folder");
    }
    shellOpened.push_back(line);
    return shellExecuteResult;
}

}  // namespace tavrin::wintest
