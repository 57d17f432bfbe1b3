// The native-messaging loop: length-prefixed JSON frames on standard input,
// one framed answer each on standard output.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "host/envelope.h"
#include "host/request.h"

namespace tavrin {

// Serves frames from inFd, answering on outFd, until the input ends (no
// failure) or the stream breaks (the failure that stopped it).
Status serve(int inFd, int outFd);

// The answer to the bytes of one frame. Never fails.
Envelope dispatch(std::string_view frame);
// The same, and the request may take the PDF out of the frame (see
// takePDF): the frame is then left empty, else as it was read or partly
// overwritten. Its owner wipes it either way.
Envelope dispatch(std::string& frame);

// Routes a decoded request, logs the operation with its duration.
Envelope handle(request& req);

// Tests replace the router to reach paths no real operation takes (an
// unexpected failure, an answer of an exact size). Null restores route().
using RouteFn = Envelope (*)(request&);
void setRouteForTesting(RouteFn fn);

}  // namespace tavrin
