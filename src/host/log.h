// The host's diagnostic log: "host.log" in the data folder, one line per
// event, rotated when it has grown too large (at start and while writing). No failure of the log
// ever reaches the user.
#pragma once

#include <string>

#include "common/text.h"

namespace tavrin {

// The data folder joined with "host.log".
std::string logPath();

// Creates the folder (only where it is safe: see platformMakeLogFolder),
// rotates an oversized log and opens it for appending.
// Called once, at the start of host mode; without it logf does nothing.
void initLog();

// Writes "date time [pid] message\n" with one write, under the log lock.
// The message is written with the escapes of escapeText (line breaks,
// other controls, backslashes, bytes that are not UTF-8), so that it stays
// on its line; above 4 KiB it is cut and ends in an ellipsis. Before writing, when
// the open file has grown beyond the threshold (here or in another host that
// shares it), it is rotated unless another host already did, and the log at
// the path is opened anew.
void logf(const char* fmt, ...) TAVRIN_PRINTF(1, 2);

}  // namespace tavrin
