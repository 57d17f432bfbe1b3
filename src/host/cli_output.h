// Helpers shared by the command-line commands.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tavrin::cli {

// Writes the text as it is and flushes, so that lines reach a terminal or a
// pipe before a renderer process or a PIN dialog starts.
void write(std::FILE* out, std::string_view text);

// The whole file; the failure reads "open <path>: <reason>" or
// "read <path>: <reason>".
Result<std::string> readWholeFile(const std::string& path);

}  // namespace tavrin::cli
