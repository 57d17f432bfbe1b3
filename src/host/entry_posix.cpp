// Entry point on Linux: arguments are UTF-8 already.
#include <csignal>
#include <string>
#include <vector>

#include "host/main.h"

int main(int argc, char** argv) {
    // A browser that goes away must end the loop through a failed write,
    // not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    return tavrin::hostMain(std::vector<std::string>(argv + 1, argv + argc));
}
