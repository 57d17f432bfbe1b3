// A signed file written before it has a name, on Windows: the bytes go to a
// hidden temporary file of the output folder that is marked for deletion
// when its handle closes, and it keeps both until it has its final name. A
// host ended at any moment leaves the whole file under its name or nothing
// visible.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/files.h"
#include "platform/windows/calls.h"

namespace tavrin::win {

// Writes and flushes the bytes into "<folder>\.<16 hex digits>.tmp", made
// new and hidden. The deletion mark is, in order of preference: deletion at
// close (FileDispositionInfoEx, Windows 10 1607 and later), which a rename
// keeps; a pending deletion (FileDispositionInfo); and, on a file system
// that refuses both, none: then the hidden temporary is removed on every
// way out instead.
Result<std::unique_ptr<PendingFile>> writePending(Calls& calls, const std::string& folder, std::string_view bytes);

}  // namespace tavrin::win
