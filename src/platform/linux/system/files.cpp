// Files and folders on Linux. A signed file is written to an unnamed file
// (O_TMPFILE) of its folder, flushed, and only then linked under its name:
// linkat never replaces a file, and a process ended before that leaves
// nothing behind. File systems without O_TMPFILE get a hidden temporary
// name that is removed on every way out.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "platform/tempname.h"

namespace tavrin {

namespace {

Error systemError(const char* op, const std::string& path, int err) {
    return Error(strprintf("%s %s: %s", op, path.c_str(), std::strerror(err)));
}

// Writes all bytes to fd; the failure names the operation and the path.
Status writeAll(int fd, std::string_view bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return systemError("write", path, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::string hiddenTempName(const std::string& folder) { return platformJoinPath(folder, randomTempFileName()); }

// Closes a descriptor once, on whichever way the owner ends.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    int get() const { return fd_; }
    // The close's own result, for files whose data must be known to be saved.
    int close() {
        const int r = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// The bytes in an O_TMPFILE file: no name until linkat gives it one.
class UnnamedFile final : public PendingFile {
public:
    UnnamedFile(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}

    Result<bool> publish(const std::string& name) override {
        const std::string path = platformJoinPath(folder_, name);
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) return false;
        return systemError("link", path, errno);
    }

private:
    Fd fd_;
    std::string folder_;
};

// The bytes under a hidden temporary name, hard-linked under the final name
// (which fails instead of replacing) and removed in any case.
class HiddenFile final : public PendingFile {
public:
    HiddenFile(std::string temp, std::string folder) : temp_(std::move(temp)), folder_(std::move(folder)) {}
    ~HiddenFile() override { ::unlink(temp_.c_str()); }

    Result<bool> publish(const std::string& name) override {
        const std::string path = platformJoinPath(folder_, name);
        if (::link(temp_.c_str(), path.c_str()) == 0) return true;
        if (errno == EEXIST) return false;
        return systemError("link", path, errno);
    }

private:
    std::string temp_;
    std::string folder_;
};

Result<std::unique_ptr<PendingFile>> writeHidden(const std::string& folder, std::string_view bytes) {
    const std::string temp = hiddenTempName(folder);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) return systemError("open", temp, errno);
    auto file = std::make_unique<HiddenFile>(temp, folder);  // removes temp on every way out
    if (Status err = writeAll(fd.get(), bytes, temp)) return *err;
    if (::fsync(fd.get()) != 0) return systemError("fsync", temp, errno);
    if (fd.close() != 0) return systemError("close", temp, errno);
    return std::unique_ptr<PendingFile>(std::move(file));
}

class FdAppendFile final : public AppendFile {
public:
    explicit FdAppendFile(int fd) : fd_(fd) {}
    bool append(std::string_view line) override {
        const ssize_t n = ::write(fd_.get(), line.data(), line.size());
        return n == static_cast<ssize_t>(line.size());
    }
    std::optional<std::uint64_t> size() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }
    bool isAt(const std::string& path) override {
        struct stat open {}, named {};
        if (::fstat(fd_.get(), &open) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
        return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    }
    bool exclusively(const std::function<void()>& work) override {
        // An advisory lock of the open file: it goes with the file, not its
        // name, and ends with the process however it ends.
        int r;
        while ((r = ::flock(fd_.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        work();
        if (r == 0) ::flock(fd_.get(), LOCK_UN);
        return r == 0;
    }

private:
    Fd fd_;
};

// Someone besides the owner may add or remove names in the folder.
bool othersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string parentFolder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

char platformPathSeparator() { return '/'; }

std::string platformJoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + '/' + name;
}

Status platformMakeFolders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::nullopt;
        return systemError("mkdir", folder, ENOTDIR);
    }
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (Status err = platformMakeFolders(folder.substr(0, slash))) return err;
    }
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return systemError("mkdir", folder, errno);
    return std::nullopt;
}

std::optional<std::uint64_t> platformFileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool platformRemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool platformRenameReplacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

Result<std::string> platformReadFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return systemError("open", path, errno);
    std::string bytes;
    char buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("read", path, errno);
        if (n == 0) return bytes;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
}

Result<std::string> platformTempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t != nullptr && t[0] == '/' ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

Status platformReplaceFile(const std::string& path, std::string_view bytes) {
    const std::string temp = hiddenTempName(parentFolder(path));
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return systemError("open", temp, errno);
    Status failure = writeAll(fd.get(), bytes, temp);
    if (fd.close() != 0 && !failure) failure = systemError("close", temp, errno);
    if (!failure && ::rename(temp.c_str(), path.c_str()) != 0) failure = systemError("rename", path, errno);
    if (failure) ::unlink(temp.c_str());
    return failure;
}

Result<std::unique_ptr<PendingFile>> platformWritePending(const std::string& folder, std::string_view bytes) {
    const int raw = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (raw < 0) {
        // File systems without unnamed files, or a kernel without them.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return writeHidden(folder, bytes);
        return systemError("open", folder, errno);
    }
    auto file = std::make_unique<UnnamedFile>(raw, folder);
    if (Status err = writeAll(raw, bytes, folder)) return *err;
    if (::fsync(raw) != 0) return systemError("fsync", folder, errno);
    return std::unique_ptr<PendingFile>(std::move(file));
}

Status platformMakeLogFolder(const std::string& folder) {
    const std::string parent = parentFolder(folder);
    struct stat parentStat {};
    if (::stat(parent.c_str(), &parentStat) != 0) return platformMakeFolders(folder);
    // Whoever owns the folder it is made in may swap what it holds at will.
    if (parentStat.st_uid != ::geteuid() && parentStat.st_uid != 0) {
        return Error(strprintf("mkdir %s: a pasta %s pertence a outro usuário", folder.c_str(), parent.c_str()));
    }
    if (!othersMayWrite(parentStat)) return platformMakeFolders(folder);

    // A folder every user writes in, such as /tmp: another user may have
    // made our folder first, or put a link in its place. Without the sticky
    // bit they could even swap a checked folder for their own afterwards.
    if ((parentStat.st_mode & S_ISVTX) == 0) {
        return Error(strprintf("mkdir %s: a pasta %s aceita que outros usuários troquem seus itens", folder.c_str(),
                               parent.c_str()));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return systemError("mkdir", folder, errno);
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return systemError("open", folder, errno);  // a link or a file
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return systemError("stat", folder, errno);
    if (st.st_uid != ::geteuid()) return Error(strprintf("pasta %s: pertence a outro usuário", folder.c_str()));
    // Others may already have put files or links in it.
    if (othersMayWrite(st)) return Error(strprintf("pasta %s: outros usuários podem gravar nela", folder.c_str()));
    // Ours and closed to writers, but still readable by others (made by an
    // older version): the log is for the owner only.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return systemError("chmod", folder, errno);
    return std::nullopt;
}

std::unique_ptr<AppendFile> platformOpenAppend(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return std::make_unique<FdAppendFile>(fd);
}

}  // namespace tavrin
