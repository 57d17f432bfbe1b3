// Finding and loading the renderer's drawing module, once per host.
#pragma once

#include <string>

#include "common/error.h"
#include "platform/linux/render_channel.h"

namespace tavrin {

// The module's drawing function: the module beside the host program, else
// in the program's private library folder. Loaded at the first call (with
// Poppler and what it links), kept for the life of the host.
Result<render::DrawBandFn> loadDrawingModule();

// Test programs are not beside the module: they name it. Call before the
// first drawing.
void setRenderModuleForTesting(std::string path);

}  // namespace tavrin
