// The scripted Windows' files: a few folders held in memory, files with
// their attributes and deletion marks, handles opened without sharing, and
// after every call a record of what a host ended at that moment would leave
// behind (the files whose deletion is not due when its handles close).
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "common/text.h"
#include "platform/windows/utf16.h"
#include "windows/fake_windows.h"

namespace tavrin::wintest {

namespace {

// These are Windows' own error numbers. The calls below put them in lastError when they fail and
// leave lastError untouched when they succeed.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorInvalidParameter = 87;

// Cuts at the last backslash and drops it, so "C:\docs\a.txt" gives "C:\docs". A path without a
// backslash gives an empty string, which is then looked up in folders like any other name.
std::string folderOf(const std::string& path) {
    const std::size_t cut = path.find_last_of('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

// Either deletion mark is enough to leave a file out, even while its handle is open, because
// Windows closes a process's handles when the process ends. The result is a copy, so later calls
// do not alter a snapshot already taken.
std::map<std::string, FakeWindows::FakeFile> FakeWindows::leftIfEndedNow() const {
    std::map<std::string, FakeFile> left;
    for (const auto& [path, f] : files) {
        if (!f.deletePending && !f.deleteOnClose) left[path] = f;
    }
    return left;
}

// Logs the call before anything can fail, then returns the scripted error for it, or 0 to let it
// go ahead.
std::uint32_t FakeWindows::fileFault(const std::string& line) {
    log.push_back(line);
    for (FileFault& f : fileFaults) {
        // An entry counts the calls that match its prefix and fires once. With prefix "WriteFile"
        // and nth 2, the first write brings seen to 1 and passes, the second brings it to 2 and
        // fails, the third passes again. A firing entry ends the loop, so entries after it do not
        // count that call.
        if (line.compare(0, f.callPrefix.size(), f.callPrefix) == 0 && ++f.seen == f.nth) return f.code;
    }
    return 0;
}

// Pairs the snapshot with the newest log line. A call must therefore have logged itself through
// fileFault, finished its changes and logged nothing else before it comes here.
void FakeWindows::fileCallDone() { leftAfterEachFileCall.emplace_back(log.back(), leftIfEndedNow()); }

// The pointer reaches into openFiles_, so a rename can store the new path through it. It dangles
// once the handle's entry is erased. Null means the handle is not open in this table.
std::string* FakeWindows::openPath(win::FileHandle h) {
    auto it = openFiles_.find(h);
    return it == openFiles_.end() ? nullptr : &it->second;
}

win::FileHandle FakeWindows::CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t shareMode,
                                         std::uint32_t creation, std::uint32_t flagsAndAttributes,
                                         std::uint32_t& lastError) {
    const std::string path = win::utf16PtrToString(name);
    const std::uint32_t fault = fileFault(strprintf("CreateFileW(%s, 0x%X, %u, %u, 0x%X)", path.c_str(), access,
                                                    shareMode, creation, flagsAndAttributes));
    // Opening an existing file uses a separate table. The fault is handed on because the call has
    // already been logged and counted, and this way takes no snapshot.
    if (creation == win::kOpenExisting) return openExisting(path, flagsAndAttributes, fault, lastError);
    std::uint32_t err = fault;
    // The first error found wins: the scripted fault, then a missing folder, then a name already
    // taken.
    if (err == 0 && folders.count(folderOf(path)) == 0) err = kErrorPathNotFound;
    if (err == 0 && files.count(path) != 0) {
        // A file waiting for deletion still occupies its name, and Windows reports that as access
        // denied rather than as an existing file.
        err = files[path].deletePending ? kErrorAccessDenied : win::kErrorFileExists;
    }
    // Checked after the errors above, so another creation mode throws just when the call would
    // otherwise have succeeded.
    if (err == 0 && creation != win::kCreateNew) throw std::logic_error("only CREATE_NEW is scripted");
    if (err != 0) {
        fileCallDone();
        lastError = err;
        return win::kInvalidFile;
    }
    FakeFile& f = files[path];
    f.attributes = flagsAndAttributes;
    // shareMode is logged but not consulted. A second handle is kept out because CREATE_NEW fails
    // above while the name is taken.
    f.openHandles = 1;
    // The address of this int serves as the handle. fileHandles_ keeps it after the handle is
    // closed, so a later handle cannot get the same address and a stale one stays recognisable.
    fileHandles_.push_back(std::make_unique<int>(0));
    const auto h = reinterpret_cast<win::FileHandle>(fileHandles_.back().get());
    track(fileHandles_.back().get(), "file");
    openFiles_[h] = path;
    fileCallDone();
    return h;
}

// Appends to the file's bytes, as no file position is kept. On a scripted fault or a handle that
// is not open, nothing is stored and *written stays 0.
bool FakeWindows::WriteFile(win::FileHandle file, const void* data, std::uint32_t size, std::uint32_t* written,
                            std::uint32_t& lastError) {
    const std::uint32_t fault =
        fileFault(strprintf("WriteFile(%s, %u)", nameOf(reinterpret_cast<void*>(file)).c_str(), size));
    std::string* path = openPath(file);
    *written = 0;
    const std::uint32_t err = fault != 0 ? fault : path == nullptr ? kErrorInvalidHandle : 0;
    if (err == 0) {
        files[*path].bytes.append(static_cast<const char*>(data), size);
        *written = size;
    }
    fileCallDone();
    if (err != 0) lastError = err;
    return err == 0;
}

bool FakeWindows::FlushFileBuffers(win::FileHandle file, std::uint32_t& lastError) {
    const std::uint32_t fault = fileFault("FlushFileBuffers(" + nameOf(reinterpret_cast<void*>(file)) + ")");
    const std::uint32_t err = fault != 0 ? fault : openPath(file) == nullptr ? kErrorInvalidHandle : 0;
    fileCallDone();
    if (err != 0) lastError = err;
    return err == 0;
}

bool FakeWindows::CloseHandle(win::FileHandle file, std::uint32_t& lastError) {
    // Handles from openExisting are tried first. When closeExisting returns false it has logged
    // nothing, so the call still appears once in the log.
    if (closeExisting(file)) return true;
    const std::uint32_t fault = fileFault("CloseHandle(" + nameOf(reinterpret_cast<void*>(file)) + ")");
    std::string* path = openPath(file);
    if (path == nullptr) {
        unknownReleases_.push_back("CloseHandle of a file that is not open");
        fileCallDone();
        lastError = kErrorInvalidHandle;
        return false;
    }
    // A failing close closes the handle all the same.
    release(reinterpret_cast<void*>(file), "CloseHandle");
    FakeFile& f = files[*path];
    // A marked file disappears with its last handle. This comes before the erase from openFiles_,
    // because path points into that entry.
    if (--f.openHandles == 0 && (f.deletePending || f.deleteOnClose)) files.erase(*path);
    openFiles_.erase(file);
    fileCallDone();
    if (fault != 0) lastError = fault;
    return fault == 0;
}

// Works in two passes: the first switch checks the structure and builds the log line, the second
// changes the file. fileFault needs the finished line and may forbid the change, so the passes
// cannot be merged. Malformed input throws instead of returning an error.
bool FakeWindows::SetFileInformationByHandle(win::FileHandle file, std::uint32_t infoClass, const void* info,
                                             std::uint32_t size, std::uint32_t& lastError) {
    const std::string handle = nameOf(reinterpret_cast<void*>(file));
    std::string line;
    std::string renameTarget;
    switch (infoClass) {
    case win::kFileBasicInfo:
        if (size != sizeof(win::FileBasicInfo)) throw std::logic_error("tamanho de FileBasicInfo");
        line = strprintf("SetFileInformationByHandle(%s, Basic, 0x%X)", handle.c_str(),
                         static_cast<const win::FileBasicInfo*>(info)->attributes);
        break;
    case win::kFileDispositionInfo:
        if (size != sizeof(win::FileDispositionInfo)) throw std::logic_error("tamanho de FileDispositionInfo");
        line = strprintf("SetFileInformationByHandle(%s, Disposition, %u)", handle.c_str(),
                         static_cast<const win::FileDispositionInfo*>(info)->deleteFile);
        break;
    case win::kFileDispositionInfoEx:
        if (size != sizeof(win::FileDispositionInfoEx)) throw std::logic_error("tamanho de FileDispositionInfoEx");
        line = strprintf("SetFileInformationByHandle(%s, DispositionEx, 0x%X)", handle.c_str(),
                         static_cast<const win::FileDispositionInfoEx*>(info)->flags);
        break;
    case win::kFileRenameInfo: {
        win::FileRenameInfo header;
        const std::size_t at = offsetof(win::FileRenameInfo, fileName);
        // The name has a variable length and starts at fileName's offset, so just the fields
        // before it are copied here and the name is copied separately.
        std::memcpy(&header, info, at);
        // fileNameLength counts bytes: 24 bytes hold 12 UTF-16 units, and an odd count cannot be a
        // name.
        if (size < at + header.fileNameLength || header.fileNameLength % 2 != 0) {
            throw std::logic_error("tamanho de FileRenameInfo");
        }
        std::u16string name(header.fileNameLength / 2, u'\0');
        std::memcpy(name.data(), static_cast<const std::uint8_t*>(info) + at, header.fileNameLength);
        renameTarget = win::fromUtf16(name);
        line = strprintf("SetFileInformationByHandle(%s, Rename, %s, %u)", handle.c_str(), renameTarget.c_str(),
                         header.replaceIfExists & 0xFF);
        break;
    }
    default:
        throw std::logic_error("classe de informação não roteirizada");
    }
    std::uint32_t err = fileFault(line);
    std::string* path = openPath(file);
    if (err == 0 && path == nullptr) err = kErrorInvalidHandle;
    if (err == 0) {
        FakeFile& f = files[*path];
        switch (infoClass) {
        case win::kFileBasicInfo: {
            const std::uint32_t a = static_cast<const win::FileBasicInfo*>(info)->attributes;
            // Zero attributes mean "leave them as they are", as in Windows.
            if (a != 0) f.attributes = a;
            break;
        }
        case win::kFileDispositionInfo:
            if (!dispositionSupported) {
                err = kErrorInvalidParameter;
            } else {
                f.deletePending = static_cast<const win::FileDispositionInfo*>(info)->deleteFile != 0;
            }
            break;
        case win::kFileDispositionInfoEx: {
            const std::uint32_t flags = static_cast<const win::FileDispositionInfoEx*>(info)->flags;
            if (!dispositionExSupported) {
                err = kErrorInvalidParameter;
            } else if (flags & win::kFileDispositionFlagOnClose) {
                // With the on-close flag the call sets or clears deleteOnClose and leaves
                // deletePending alone; without it, the other way round. On-close without the
                // delete flag therefore takes the on-close mark away.
                f.deleteOnClose = (flags & win::kFileDispositionFlagDelete) != 0;
            } else {
                f.deletePending = (flags & win::kFileDispositionFlagDelete) != 0;
            }
            break;
        }
        case win::kFileRenameInfo:
            if (renameRefusedWhilePending && f.deletePending) {
                err = kErrorAccessDenied;
            } else if (files.count(renameTarget) != 0) {
                // A taken target refuses the rename whatever replaceIfExists holds, and so does
                // the file's own current name.
                err = win::kErrorAlreadyExists;
            } else if (folders.count(folderOf(renameTarget)) == 0) {
                err = kErrorPathNotFound;
            } else {
                // The copy carries the bytes, attributes, marks and handle count along. f refers
                // to the old entry and must not be used after the erase; storing the new path then
                // keeps the open handle attached to the file.
                files[renameTarget] = f;
                files.erase(*path);
                *path = renameTarget;
            }
            break;
        }
    }
    fileCallDone();
    if (err != 0) lastError = err;
    return err == 0;
}

bool FakeWindows::DeleteFileW(const char16_t* name, std::uint32_t& lastError) {
    const std::string path = win::utf16PtrToString(name);
    std::uint32_t err = fileFault("DeleteFileW(" + path + ")");
    if (err == 0 && files.count(path) == 0) err = kErrorFileNotFound;
    // The existence check must come first, since files[path] would insert an entry for a missing
    // name. An open handle blocks the deletion.
    if (err == 0 && files[path].openHandles > 0) err = kErrorSharingViolation;
    if (err == 0) files.erase(path);
    fileCallDone();
    if (err != 0) lastError = err;
    return err == 0;
}

bool FakeWindows::MoveFileExW(const char16_t* from, const char16_t* to, std::uint32_t flags,
                              std::uint32_t& lastError) {
    const std::string source = win::utf16PtrToString(from), target = win::utf16PtrToString(to);
    std::uint32_t err = fileFault(strprintf("MoveFileExW(%s, %s, 0x%X)", source.c_str(), target.c_str(), flags));
    if (err == 0 && files.count(source) == 0) err = kErrorFileNotFound;
    if (err == 0 && files[source].openHandles > 0) err = kErrorSharingViolation;
    // An existing target is refused whatever flags says; flags is just logged.
    if (err == 0 && files.count(target) != 0) err = win::kErrorAlreadyExists;
    if (err == 0) {
        files[target] = files[source];
        files.erase(source);
    }
    fileCallDone();
    if (err != 0) lastError = err;
    return err == 0;
}

bool FakeWindows::SetFileAttributesW(const char16_t* name, std::uint32_t attributes, std::uint32_t& lastError) {
    const std::string path = win::utf16PtrToString(name);
    std::uint32_t err = fileFault(strprintf("SetFileAttributesW(%s, 0x%X)", path.c_str(), attributes));
    if (err == 0 && files.count(path) == 0) err = kErrorFileNotFound;
    // Replaces the attributes outright, zero included, unlike the FileBasicInfo case above. An
    // open handle is no obstacle.
    if (err == 0) files[path].attributes = attributes;
    fileCallDone();
    if (err != 0) lastError = err;
    return err == 0;
}

}  // namespace tavrin::wintest
