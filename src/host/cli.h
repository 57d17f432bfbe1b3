// Command-line mode: help, diagnosis and signing from a terminal.
#pragma once

#include <string>
#include <vector>

namespace tavrin {

// args[0] is the command ("--diag", "--assinar" or a help switch). Returns
// the exit code.
int runCLI(const std::vector<std::string>& args);

// The help text, exactly as printed.
extern const char* const kHelpText;

}  // namespace tavrin
