// The Windows PDF renderer runs in a child process of the host (the same
// program, started with kRenderChildWord), inside a job that caps its
// memory and ends it with the host: a PDF that crashes or hangs the system's
// renderer, or a system without one, costs the preview only.
#pragma once

#include <string_view>

#include "common/error.h"
#include "common/image.h"

namespace tavrin::win {

// The first argument that makes the program a renderer child. Not a word a
// person or a browser passes.
inline constexpr wchar_t kRenderChildWord[] = L"--tavrin-render-child";

// The child's whole run: the request on standard input, the picture or the
// failure on standard output. Returns the exit code.
int renderChildMain();

// Starts a child, hands it the page to draw and waits for its picture.
Result<Image> renderInChild(std::string_view pdf, int pageIndex, int width);

}  // namespace tavrin::win
