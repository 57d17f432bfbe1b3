// The host's tests draw pages in their own process, away from the folder of
// the host program where the drawing module is found.
#include "platform/linux/render_module.h"

namespace {

const bool kModuleNamed = (tavrin::setRenderModuleForTesting(TAVRIN_RENDER_MODULE), true);

}  // namespace
