// The bridge to the PDF renderer that comes with Windows (Windows.Data.Pdf):
// the PDF handed over through in-memory streams, the asynchronous operations
// polled until done, one page drawn as a PNG at a given width and decoded.
// Nothing is written to disk, and every failure comes back as a text.
#pragma once

#include <chrono>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/image.h"
#include "platform/windows/calls.h"

namespace tavrin::win {

// Time as the bridge sees it while it waits, so that tests can move it.
class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleep(std::chrono::milliseconds d) = 0;
};

// The steady clock and a real sleep.
Clock& systemClock();

// How often an asynchronous operation's status is asked for.
inline constexpr std::chrono::milliseconds kAsyncPollInterval{3};

// A COM interface pointer released exactly once: when the holder goes, or
// earlier through reset().
class ComRef {
public:
    explicit ComRef(Calls& calls, ComObj obj = nullptr) : calls_(&calls), obj_(obj) {}
    ComRef(ComRef&& other) noexcept : calls_(other.calls_), obj_(std::exchange(other.obj_, nullptr)) {}
    ComRef& operator=(ComRef&&) = delete;
    ComRef(const ComRef&) = delete;
    ~ComRef() { reset(); }

    ComObj get() const { return obj_; }
    // For a call that hands an object over; the holder must be empty.
    ComObj* put() { return &obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    void reset() noexcept;

private:
    Calls* calls_;
    ComObj obj_;
};

// A Windows Runtime string, deleted when the holder goes.
class HStringRef {
public:
    HStringRef(Calls& calls, HString s) : calls_(&calls), s_(s) {}
    HStringRef(HStringRef&& other) noexcept : calls_(other.calls_), s_(std::exchange(other.s_, nullptr)) {}
    HStringRef& operator=(HStringRef&&) = delete;
    HStringRef(const HStringRef&) = delete;
    ~HStringRef();

    HString get() const { return s_; }

private:
    Calls* calls_;
    HString s_;
};

// The Windows Runtime string of a UTF-8 text. Fails on U+0000 or when
// WindowsCreateString fails ("WindowsCreateString (0x%08X)").
Result<HStringRef> newHString(Calls& calls, std::string_view text);

// Render options with their destination width set, or none (width not
// positive, or anything on the way failing): drawing then goes without.
ComRef newRenderOptions(Calls& calls, int width);

// Polls an asynchronous operation every 3 ms until it completes, fails or
// 60 s pass. The label names the operation in the failure texts. The
// operation is never cancelled.
Status waitAsync(Calls& calls, Clock& clock, ComObj operation, std::string_view label);

// Page pageIndex (from 0) drawn `width` pixels wide and decoded. Every
// object obtained is released before returning, in reverse order; an
// unexpected failure reads "falha no renderizador: %v".
Result<Image> platformRenderPage(Calls& calls, Clock& clock, std::string_view pdf, int pageIndex, int width);

}  // namespace tavrin::win
