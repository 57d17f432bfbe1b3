/*
 * Picks the mode from the first argument alone, lower-cased before it is compared with the command
 * words. With no match, control falls through to host mode: the log is opened first, because logf
 * writes nothing before that, then serve runs until input ends or fails.
 */
#include "host/main.h"

#include <cstdio>

#include "common/text.h"
#include "host/cli.h"
#include "host/handlers.h"
#include "host/log.h"
#include "host/loop.h"
#include "host/session.h"
#include "platform/process.h"

namespace tavrin {

int hostMain(const std::vector<std::string>& args) {
    if (!args.empty()) {
        const std::string first = toLowerUnicode(args[0]);
        if (first == "-h" || first == "/?" || first == "--help" || first == "--ajuda" || first == "--diag" ||
            first == "--assinar" || first == "--verificar" || first == "--carimbar") {
            return runCLI(args);
        }
        if (first == "-v" || first == "--version" || first == "--versao") {
            std::printf("Tavrin Sign Host %s\n", kHostVersion);
            return 0;
        }
    }

    initLog();
    // Kept instead of returned at once, so that open sessions end after a clean finish and a
    // failure alike.
    const Status err = serve(0, platformProtocolOutput());
    // A key kept open for a session is released before the host goes.
    signingSessions().endAll(SessionEnd::HostExit);
    if (err) {
        logf("encerrando com erro: %s", err->text().c_str());
        return 1;
    }
    return 0;
}

}  // namespace tavrin
