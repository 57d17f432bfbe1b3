// "open_saved": a PDF the host saved, or its folder, opened with the
// system's default program.
#pragma once

#include "host/envelope.h"
#include "host/request.h"

namespace tavrin {

Envelope handleOpenSaved(request& req);

}  // namespace tavrin
