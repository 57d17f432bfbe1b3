#include "platform/windows/pendingfile.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "common/text.h"
#include "platform/tempname.h"
#include "platform/windows/outputdir.h"
#include "platform/windows/utf16.h"

namespace tavrin::win {

namespace {

// WriteFile moves at most this much in one call.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// "<op> <path>: <the system's text for the code, in the user's language>".
Error fileFailure(Calls& calls, const char* op, const std::string& path, std::uint32_t code) {
    std::u16string text = calls.FormatMessageW(code, kLangNeutral);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' ||
                             text.back() == u'.')) {
        text.pop_back();
    }
    const std::string reason = text.empty() ? strprintf("erro %u", code) : fromUtf16(text);
    return Error(strprintf("%s %s: %s", op, path.c_str(), reason.c_str()));
}

bool nameTaken(std::uint32_t code) { return code == kErrorAlreadyExists || code == kErrorFileExists; }

// A path as Windows takes it; a path holding U+0000 names no file.
std::u16string widePath(const std::string& path) { return toUtf16(path).value_or(std::u16string()); }

// Closes a file handle once, on whichever way the owner ends.
class FileCloser {
public:
    FileCloser(Calls& calls, FileHandle h) : calls_(calls), h_(h) {}
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    ~FileCloser() {
        std::uint32_t ignored = 0;
        close(ignored);
    }
    FileHandle get() const { return h_; }
    bool open() const { return h_ != kInvalidFile; }
    // False with the last error when Windows reports a failure.
    bool close(std::uint32_t& lastError) {
        if (!open()) return true;
        const FileHandle h = h_;
        h_ = kInvalidFile;
        return calls_.CloseHandle(h, lastError);
    }

private:
    Calls& calls_;
    FileHandle h_;
};

Status writeAll(Calls& calls, FileHandle h, std::string_view bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t chunk = bytes.size() - done < kMaxChunk ? bytes.size() - done : kMaxChunk;
        std::uint32_t written = 0, err = 0;
        if (!calls.WriteFile(h, bytes.data() + done, static_cast<std::uint32_t>(chunk), &written, err)) {
            return fileFailure(calls, "write", path, err);
        }
        if (written == 0) return fileFailure(calls, "write", path, kErrorWriteFault);
        done += written;
    }
    return std::nullopt;
}

enum class Mark {
    onClose,  // deleted when the handle closes; an ordinary file until then
    pending,  // delete pending from now on
};

bool setMark(Calls& calls, FileHandle h, Mark mark, bool remove, std::uint32_t& err) {
    if (mark == Mark::onClose) {
        const FileDispositionInfoEx info{(remove ? kFileDispositionFlagDelete : kFileDispositionFlagDoNotDelete) |
                                         kFileDispositionFlagOnClose};
        return calls.SetFileInformationByHandle(h, kFileDispositionInfoEx, &info, sizeof info, err);
    }
    const FileDispositionInfo info{static_cast<std::uint8_t>(remove ? 1 : 0)};
    return calls.SetFileInformationByHandle(h, kFileDispositionInfo, &info, sizeof info, err);
}

bool setAttributes(Calls& calls, FileHandle h, std::uint32_t attributes, std::uint32_t& err) {
    const FileBasicInfo info{0, 0, 0, 0, attributes};
    return calls.SetFileInformationByHandle(h, kFileBasicInfo, &info, sizeof info, err);
}

// Renames the open file, never replacing one.
bool renameTo(Calls& calls, FileHandle h, const std::u16string& target, std::uint32_t& err) {
    const std::size_t nameBytes = target.size() * sizeof(char16_t);
    std::vector<std::uint8_t> buf(sizeof(FileRenameInfo) + nameBytes);
    FileRenameInfo header{};
    header.replaceIfExists = 0;
    header.rootDirectory = nullptr;
    header.fileNameLength = static_cast<std::uint32_t>(nameBytes);
    std::memcpy(buf.data(), &header, offsetof(FileRenameInfo, fileName));
    std::memcpy(buf.data() + offsetof(FileRenameInfo, fileName), target.data(), nameBytes);
    return calls.SetFileInformationByHandle(h, kFileRenameInfo, buf.data(), static_cast<std::uint32_t>(buf.size()),
                                            err);
}

const char* const kSpent = "o arquivo assinado já foi gravado ou descartado";

// The bytes in a hidden file marked for deletion, kept so until the file has
// its final name: renamed hidden and marked, then shown, then kept. A host
// ended before the last of these steps leaves nothing.
class MarkedFile final : public PendingFile {
public:
    MarkedFile(Calls& calls, FileHandle h, Mark mark, std::string folder, std::string temp)
        : calls_(calls), h_(calls, h), mark_(mark), folder_(std::move(folder)), temp_(std::move(temp)) {}

    ~MarkedFile() override {
        // A temporary whose mark could not be put back is removed by name
        // once closed.
        if (unmarkedTemp_) {
            std::uint32_t ignored = 0;
            h_.close(ignored);
            calls_.DeleteFileW(widePath(temp_).c_str(), ignored);
        }
    }

    Result<bool> publish(const std::string& name) override {
        if (!h_.open()) return Error(kSpent);
        const std::string path = joinPath(folder_, name);
        Result<bool> named = rename(path);
        if (!named || !*named) return named;

        std::uint32_t err = 0;
        // On a failure from here on the file is still marked: closing the
        // handle removes it under its final name.
        if (!setAttributes(calls_, h_.get(), kFileAttributeArchive, err)) return discard("attrib", path, err);
        if (!setMark(calls_, h_.get(), mark_, false, err)) return discard("rename", path, err);
        if (!h_.close(err)) {
            std::uint32_t ignored = 0;
            calls_.DeleteFileW(widePath(path).c_str(), ignored);
            return fileFailure(calls_, "close", path, err);
        }
        return true;
    }

private:
    // Gives the hidden, marked file the name: false when it is taken.
    Result<bool> rename(const std::string& path) {
        const std::u16string target = widePath(path);
        std::uint32_t err = 0;
        if (renameTo(calls_, h_.get(), target, err)) return true;
        if (nameTaken(err)) return false;
        if (mark_ == Mark::onClose) return discard("rename", path, err);

        // Some file systems refuse to rename a file whose deletion is
        // pending: unmarked for the rename alone, still hidden, and marked
        // again at once when it fails.
        if (!setMark(calls_, h_.get(), mark_, false, err)) return discard("rename", path, err);
        if (renameTo(calls_, h_.get(), target, err)) {
            // The mark comes back under the final name, for the steps left.
            if (!setMark(calls_, h_.get(), mark_, true, err)) return removeNamed(path, err);
            return true;
        }
        const std::uint32_t renameError = err;
        if (!setMark(calls_, h_.get(), mark_, true, err)) {
            unmarkedTemp_ = true;
            return discard("rename", temp_, err);
        }
        if (nameTaken(renameError)) return false;
        return discard("rename", path, renameError);
    }

    // Ends the file: closing the handle deletes it.
    Error discard(const char* op, const std::string& path, std::uint32_t code) {
        Error failure = fileFailure(calls_, op, path, code);
        std::uint32_t ignored = 0;
        h_.close(ignored);
        return failure;
    }

    // The file under its final name could not be marked again: removed by
    // name.
    Error removeNamed(const std::string& path, std::uint32_t code) {
        Error failure = fileFailure(calls_, "rename", path, code);
        std::uint32_t ignored = 0;
        h_.close(ignored);
        calls_.DeleteFileW(widePath(path).c_str(), ignored);
        return failure;
    }

    Calls& calls_;
    FileCloser h_;
    Mark mark_;
    std::string folder_;
    std::string temp_;
    bool unmarkedTemp_ = false;
};

// The bytes under a hidden temporary name (for file systems that refuse any
// mark), moved to the final name without replacing, then shown; the
// temporary is removed on every other way out.
class HiddenFile final : public PendingFile {
public:
    HiddenFile(Calls& calls, std::string folder, std::string temp)
        : calls_(calls), folder_(std::move(folder)), temp_(std::move(temp)) {}
    ~HiddenFile() override {
        std::uint32_t ignored = 0;
        if (!temp_.empty()) calls_.DeleteFileW(widePath(temp_).c_str(), ignored);
    }

    Result<bool> publish(const std::string& name) override {
        if (temp_.empty()) return Error(kSpent);
        const std::string path = joinPath(folder_, name);
        const std::u16string target = widePath(path);
        std::uint32_t err = 0;
        if (!calls_.MoveFileExW(widePath(temp_).c_str(), target.c_str(), kMoveFileWriteThrough, err)) {
            if (nameTaken(err)) return false;
            return fileFailure(calls_, "rename", path, err);
        }
        temp_.clear();
        if (!calls_.SetFileAttributesW(target.c_str(), kFileAttributeArchive, err)) {
            Error failure = fileFailure(calls_, "attrib", path, err);
            std::uint32_t ignored = 0;
            calls_.DeleteFileW(target.c_str(), ignored);
            return failure;
        }
        return true;
    }

private:
    Calls& calls_;
    std::string folder_;
    std::string temp_;
};

}  // namespace

Result<std::unique_ptr<PendingFile>> writePending(Calls& calls, const std::string& folder, std::string_view bytes) {
    const std::string temp = joinPath(folder, randomTempFileName());
    std::uint32_t err = 0;
    const FileHandle h = calls.CreateFileW(widePath(temp).c_str(), kGenericWrite | kDeleteAccess, 0, kCreateNew,
                                           kFileAttributeHidden, err);
    if (h == kInvalidFile) return fileFailure(calls, "open", temp, err);

    std::optional<Mark> mark;
    for (Mark m : {Mark::onClose, Mark::pending}) {
        if (setMark(calls, h, m, true, err)) {
            mark = m;
            break;
        }
    }
    if (mark) {
        auto file = std::make_unique<MarkedFile>(calls, h, *mark, folder, temp);
        if (Status failure = writeAll(calls, h, bytes, temp)) return *failure;
        if (!calls.FlushFileBuffers(h, err)) return fileFailure(calls, "flush", temp, err);
        return std::unique_ptr<PendingFile>(std::move(file));
    }

    // No mark: a named temporary, removed on every way out once closed.
    auto file = std::make_unique<HiddenFile>(calls, folder, temp);
    FileCloser handle(calls, h);
    if (Status failure = writeAll(calls, h, bytes, temp)) return *failure;
    if (!calls.FlushFileBuffers(h, err)) return fileFailure(calls, "flush", temp, err);
    if (!handle.close(err)) return fileFailure(calls, "close", temp, err);
    return std::unique_ptr<PendingFile>(std::move(file));
}

}  // namespace tavrin::win
