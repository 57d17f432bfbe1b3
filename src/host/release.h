// Runs a signer's release action exactly once, on whichever way the code
// that made the signer ends, an exception included.
#pragma once

#include <functional>
#include <utility>

namespace tavrin {

class ReleaseOnExit {
public:
    explicit ReleaseOnExit(std::function<void()> release) : release_(std::move(release)) {}
    ~ReleaseOnExit() {
        if (release_) release_();
    }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    std::function<void()> release_;
};

}  // namespace tavrin
