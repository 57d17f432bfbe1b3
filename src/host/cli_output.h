// Helpers shared by the command-line commands.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>


namespace tavrin::cli {

// Writes the text as it is and flushes, so that lines reach a terminal or a
// pipe before a renderer process or a PIN dialog starts.
void write(std::FILE* out, std::string_view text);

}  // namespace tavrin::cli
