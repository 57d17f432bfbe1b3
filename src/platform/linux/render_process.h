// A renderer process as the host sees it: forked from the host with the
// document already in its memory, cut off from the host's channels and
// resources, drawing bands of pages with the drawing module and sending them
// through its channel. A one-shot process ends after its band; a kept one
// then waits for further jobs on the same document.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "common/error.h"
#include "platform/linux/render_channel.h"

namespace tavrin::render {

class RendererProcess {
public:
    RendererProcess(pid_t pid, int channel, int jobs) : pid_(pid), channel_(channel), jobs_(jobs) {}
    // Kills the process if it still runs, and reaps it.
    ~RendererProcess();
    RendererProcess(const RendererProcess&) = delete;
    RendererProcess& operator=(const RendererProcess&) = delete;

    // The read end of the channel the pictures come through.
    int channel() const { return channel_; }
    // True for a process that waits for further jobs after each band.
    bool kept() const { return jobs_ >= 0; }
    bool exited() const { return pid_ <= 0; }
    // The status waitpid gave, once exited.
    int waitStatus() const { return status_; }

    void closeChannel();
    void kill();
    // Reaps the process if it has ended (flags WNOHANG) or waits for it (0).
    void reap(int flags);
    // A kept process has sent its band and waits from now on.
    void markIdle() { idleSince_ = std::chrono::steady_clock::now(); }
    // Hands a kept process its next job; false when it has gone away, or
    // has waited so long that it may be ending on its own.
    bool send(const Job& job);

private:
    pid_t pid_;
    int channel_;
    int jobs_;
    int status_ = 0;
    std::chrono::steady_clock::time_point idleSince_;
};

// Forks a renderer process that draws the job from the PDF (which it sees
// in the memory it shares with the host at the fork). With keep, it then
// waits for further jobs instead of ending.
Result<std::unique_ptr<RendererProcess>> startRendererProcess(DrawBandFn draw, std::string_view pdf, const Job& job,
                                                              bool keep);

}  // namespace tavrin::render
