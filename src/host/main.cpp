// Entry point: a command word selects the command-line mode or the version;
// anything else is host mode, serving the browser on standard input/output.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "common/text.h"
#include "host/cli.h"
#include "host/handlers.h"
#include "host/log.h"
#include "host/loop.h"

int main(int argc, char** argv) {
    using namespace tavrin;
    if (argc > 1) {
        const std::string first = toLowerUnicode(argv[1]);
        if (first == "-h" || first == "/?" || first == "--help" || first == "--ajuda" || first == "--diag" ||
            first == "--assinar") {
            return runCLI(std::vector<std::string>(argv + 1, argv + argc));
        }
        if (first == "-v" || first == "--version" || first == "--versao") {
            std::printf("Tavrin Sign Host %s\n", kHostVersion);
            return 0;
        }
    }

    // A browser that goes away must end the loop through a failed write,
    // not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    initLog();
    if (Status err = serve(0, 1)) {
        logf("encerrando com erro: %s", err->text().c_str());
        return 1;
    }
    return 0;
}
