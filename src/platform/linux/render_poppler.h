// Test seams of the Linux page renderer, which draws with Poppler in a
// separate process. The program itself never sets them.
#pragma once

#include <chrono>

namespace tavrin {

// Runs inside the renderer process before each band it draws (a kept
// process draws several), given the write end of the channel to the host:
// tests make the renderer crash, hang or answer garbage through it. nullptr
// removes the hook; a process already running keeps the hook it started with.
using RenderChildHook = void (*)(int channelFd);
void setRenderChildHookForTesting(RenderChildHook hook);

// Replaces the renderer's time limit; zero restores the normal one.
void setRenderTimeoutForTesting(std::chrono::milliseconds timeout);

// Draws every page in this many bands, one process each, whatever the
// processors and the page; zero restores the normal choice.
void setRenderBandsForTesting(int bands);

}  // namespace tavrin
