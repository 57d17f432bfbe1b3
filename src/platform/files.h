// Files and folders as the portable core uses them. Paths are UTF-8 texts;
// each backend hands them to its system in the system's own form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tavrin {

// The separator the platform writes between folder names ('/' or '\\').
char platformPathSeparator();

// folder + separator + name, without doubling a separator the folder ends in.
std::string platformJoinPath(const std::string& folder, const std::string& name);

// Creates the folder and any missing parents (0755 where the platform has
// permission bits). An existing folder is a success.
Status platformMakeFolders(const std::string& folder);

// The size of a file; none when it does not exist or cannot be asked.
std::optional<std::uint64_t> platformFileSize(const std::string& path);

// Removes a file; false when it could not be removed.
bool platformRemoveFile(const std::string& path);

// Renames a file, replacing the target when it exists.
bool platformRenameReplacing(const std::string& from, const std::string& to);

// The whole file; the failure reads "open <path>: <reason>" or
// "read <path>: <reason>".
Result<std::string> platformReadFile(const std::string& path);

// The system's temporary folder.
Result<std::string> platformTempDir();

// Writes the bytes to a new file of the same folder readable by the owner
// only, then puts it in place of path (replacing what is there, never
// writing through it). Nothing but path is left behind.
Status platformReplaceFile(const std::string& path, std::string_view bytes);

// Bytes written and flushed to disk in a folder, but not yet under a name:
// a process ended at any moment leaves nothing of it behind.
class PendingFile {
public:
    virtual ~PendingFile() = default;
    // Gives the file its name in the folder, never replacing a file: false
    // when the name is taken (try another), a failure on any other error.
    // After a success the object is spent.
    virtual Result<bool> publish(const std::string& name) = 0;
};

// Writes the bytes to a file of the folder that has no visible name yet
// (0644 where the platform has permission bits). The folder must exist.
Result<std::unique_ptr<PendingFile>> platformWritePending(const std::string& folder, std::string_view bytes);

// Creates the folder that holds the log, with any missing parents. Made
// inside a folder that every user may write in (the shared temporary folder,
// when the user has no folder of their own), it is made for the owner alone
// and used only when it is a real folder, not a link, that belongs to the
// process's user and that no one else may write in; inside a folder of
// another user (root aside) it is not used at all. A failure means there is
// no safe place for the log.
Status platformMakeLogFolder(const std::string& folder);

// A file that lines are appended to, each with one write at the end, from
// any number of processes.
class AppendFile {
public:
    virtual ~AppendFile() = default;
    // False when the write failed or was cut short.
    virtual bool append(std::string_view line) = 0;
    // The size of the open file itself, which another process may have
    // renamed away from the path it was opened at; none when it cannot be
    // asked.
    virtual std::optional<std::uint64_t> size() = 0;
    // Whether path still names this very file (no process has renamed it
    // away or put another file there).
    virtual bool isAt(const std::string& path) = 0;
    // Runs work while holding the file's lock, which every process that
    // has the same file open takes the same way: one at a time. False when
    // the lock could not be taken; the work has run all the same.
    virtual bool exclusively(const std::function<void()>& work) = 0;
};

// Opens (creating it, readable and writable by the owner only) a file for
// appending; none when it cannot be opened. A link at path is never
// followed where the platform has them.
std::unique_ptr<AppendFile> platformOpenAppend(const std::string& path);

}  // namespace tavrin
