// LogRateLimiter: how often one repeated log line of one source may be
// written: at most a few lines per window; the occurrences beyond that are
// counted, and their count is written as one line, either before the next
// line the limiter lets through or once the flood has stopped (a window
// ended with occurrences held back). A line that floods the log (an error
// per bad datagram, at the rate the network delivers them) then costs a few
// lines a second whatever the rate, and no occurrence goes uncounted.
//
// The limiter decides; the caller writes. Time is the caller's, in
// milliseconds on any monotonic clock, so tests drive it by hand. One
// limiter per (source, kind of line): a source with two kinds keeps two.
//
// Values only; not thread-safe (the thread of the source that logs).
#pragma once

#include <cstdint>
#include <limits>

namespace Quarn
{
namespace Util
{

class LogRateLimiter
{
public:
    // Lines let through per window, and the window's length.
    static constexpr std::uint32_t defaultLinesPerWindow_ = 5;
    static constexpr std::int64_t defaultWindowMs_ = 1000;

    // linesPerWindow 0 is taken as 1: the first occurrence of a flood is
    // always written.
    explicit LogRateLimiter(
        std::uint32_t linesPerWindow = defaultLinesPerWindow_, std::int64_t windowMs = defaultWindowMs_) noexcept
        : linesPerWindow_(linesPerWindow == 0 ? 1 : linesPerWindow)
        , windowMs_(windowMs < 1 ? 1 : windowMs)
    {
    }

    // One occurrence at nowMs: true when its line is to be written (first
    // write takeHeldBack()'s count, when not zero); false when it is only
    // counted.
    bool admit(std::int64_t nowMs) noexcept
    {
        if (windowEnded(nowMs))
        {
            windowStartMs_ = nowMs;
            writtenInWindow_ = 0;
        }
        if (writtenInWindow_ < linesPerWindow_)
        {
            ++writtenInWindow_;
            return true;
        }
        ++heldBack_;
        return false;
    }

    // Whether occurrences were held back and the window in which they came
    // has ended by nowMs: the flood stopped, their count is to be written.
    bool heldBackDue(std::int64_t nowMs) const noexcept { return heldBack_ != 0 && windowEnded(nowMs); }

    // The occurrences not written since the last count was taken; zero
    // afterwards.
    std::uint64_t takeHeldBack() noexcept
    {
        const std::uint64_t held = heldBack_;
        heldBack_ = 0;
        return held;
    }

    std::uint32_t linesPerWindow() const noexcept { return linesPerWindow_; }
    std::int64_t windowMs() const noexcept { return windowMs_; }

private:
    bool windowEnded(std::int64_t nowMs) const noexcept
    {
        // A clock read on another thread may lie a little behind the last
        // reading: a time before the window's start is still inside it.
        return windowStartMs_ == std::numeric_limits<std::int64_t>::min() || nowMs - windowStartMs_ >= windowMs_;
    }

    const std::uint32_t linesPerWindow_;
    const std::int64_t windowMs_;
    std::int64_t windowStartMs_ = std::numeric_limits<std::int64_t>::min();
    std::uint32_t writtenInWindow_ = 0;
    std::uint64_t heldBack_ = 0;
};

}
}
