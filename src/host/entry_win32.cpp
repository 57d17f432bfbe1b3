// Entry point on Windows: UTF-16 arguments turned into UTF-8, and the
// standard streams switched to binary, since frames are raw bytes and the C
// runtime would otherwise translate line ends.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/main.h"
#include "platform/windows/ownerwindow.h"
#include "platform/windows/renderchild.h"
#include "platform/windows/utf16.h"

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == tavrin::win::kRenderChildWord) return tavrin::win::renderChildMain();
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // The command line writes UTF-8; a console shows it as such.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(tavrin::win::fromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
    }
    // Chrome and Edge name their window; the arguments stay as they are.
    tavrin::win::setParentWindow(tavrin::win::parentWindowArgument(args));
    return tavrin::hostMain(args);
}
