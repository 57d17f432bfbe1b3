#include "host/log.h"

#include <cstdarg>
#include <ctime>
#include <memory>
#include <mutex>

#include "common/limits.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace tavrin {

namespace {

std::mutex logLock;
std::unique_ptr<AppendFile> logFile;  // opened by initLog, reopened only after a rotation
std::string openPath;                 // where logFile was opened

// Longest message written into one line; a longer one is cut.
constexpr std::size_t kMaxMessageBytes = 4096;

std::string localTimestamp() {
    const LocalTime t = platformLocalTime(static_cast<std::int64_t>(std::time(nullptr)));
    return strprintf("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The log to write next: the file held, or, once it has passed the
// threshold, the file at the path, after the full one has been rotated to
// "<path>.1" (replacing the old log). Several hosts may hold the full file
// and notice together; under its lock, only the first that still finds it
// at the path renames it, and the others take the new log without rotating
// that one in turn. Failures are ignored.
std::unique_ptr<AppendFile> moveOnIfFull(std::unique_ptr<AppendFile> file, const std::string& path) {
    const std::optional<std::uint64_t> size = file->size();
    if (!size || *size <= limits::kLogRotateAbove) return file;
    file->exclusively([&] {
        if (!file->isAt(path)) return;  // rotated by another host already
        const std::string old = path + ".1";
        platformRemoveFile(old);
        platformRenameReplacing(path, old);
    });
    return platformOpenAppend(path);
}

}  // namespace

std::string logPath() { return platformJoinPath(platformDataDir(), "host.log"); }

void initLog() {
    const std::string folder = platformDataDir();
    if (platformMakeLogFolder(folder)) return;
    const std::string path = logPath();
    std::unique_ptr<AppendFile> file = platformOpenAppend(path);
    if (file) file = moveOnIfFull(std::move(file), path);
    if (!file) return;
    std::lock_guard<std::mutex> guard(logLock);
    logFile = std::move(file);
    openPath = path;
}

void logf(const char* fmt, ...) {
    std::lock_guard<std::mutex> guard(logLock);
    if (!logFile) return;

    va_list args;
    va_start(args, fmt);
    const std::string message = vstrprintf(fmt, args);
    va_end(args);

    // A host that stays connected rotates the log it writes as well, not
    // only at start. The size asked is the open file's: when another host
    // rotated it, the path names a new log while this handle still writes
    // the old one, which has passed the threshold too.
    logFile = moveOnIfFull(std::move(logFile), openPath);
    if (!logFile) return;

    // Messages carry texts of requests and documents (operation names,
    // failure texts quoting a PDF's names): escaped, none of their bytes can
    // end the line or start another.
    const std::string line = localTimestamp() + " [" + std::to_string(platformProcessId()) + "] " +
                             clipText(escapeText(message, kMaxMessageBytes), kMaxMessageBytes) + "\n";
    // One write per line; a failed or partial write is not retried.
    logFile->append(line);
}

}  // namespace tavrin
