// LookedGapCheck: when a live feed's timed check may give up a hole: only on
// a look at the socket that began after the hole fell due (internal).
//
// The receiver calls the feed's timed check after a look at its socket (a
// read until empty before a wake-up, or a look that found nothing before a
// silence report), and the check then reads the clock. A thread preempted
// between the two reads a clock at which the hole is due although it was not
// when the socket was last found empty: a datagram that came meanwhile, one
// that fills the hole, would be given up unread. So a check remembers its
// clock reading; the look before the next check began after it. A hole due
// by now is given up only when it was due by the previous check's reading;
// otherwise the check asks for one more look at once and decides then.
//
// Times are milliseconds on the clock of the feed's timed checks. Values
// only; not thread-safe (the feed's thread).
#pragma once

#include <cstdint>
#include <limits>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class LookedGapCheck
{
public:
    enum class Verdict
    {
        // Not due yet: wait until the due time.
        Wait,
        // Due, but perhaps not when the socket was last found empty: look
        // once more at once, then check again.
        LookAgain,
        // Due since before the last look: give the hole up.
        GiveUp
    };

    // A check at nowMs, made after a look that began after the previous
    // check, of a hole due at dueMs (the first time at which it may be
    // given up).
    Verdict check(std::int64_t dueMs, std::int64_t nowMs) noexcept
    {
        const std::int64_t previous = lastCheckMs_;
        lastCheckMs_ = nowMs > previous ? nowMs : previous;
        if (nowMs < dueMs)
            return Verdict::Wait;
        return previous >= dueMs ? Verdict::GiveUp : Verdict::LookAgain;
    }

    // Forgets the checks made so far (the next due hole is looked at again).
    void reset() noexcept { lastCheckMs_ = std::numeric_limits<std::int64_t>::min(); }

private:
    std::int64_t lastCheckMs_ = std::numeric_limits<std::int64_t>::min();
};

}
}
}
}
