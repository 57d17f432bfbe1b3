// The program's modes: a command word selects the command line or the
// version; anything else is host mode, serving the browser on standard
// input and output.
#pragma once

#include <string>
#include <vector>

namespace tavrin {

// args are the program's arguments in UTF-8, without the program itself.
// Returns the exit code.
int hostMain(const std::vector<std::string>& args);

}  // namespace tavrin
