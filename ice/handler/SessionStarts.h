// SessionStarts: the session starts of one handler start, repeated within the
// connectivity file's budget (internal).
//
// run() makes start's own first session start on the client's thread and
// repeats it there, after the file's wait, while it fails and attempts are
// left. request() asks for one more after a failure that was noticed
// elsewhere (a failed definition pass, a feed handler that stopped); the
// reconnector makes it on its own thread ("Reconnector"). Every
// session start made counts against the budget (count()), a restart's
// included; a negative budget never runs out.
//
// Each failure that another start follows is told to the client as a
// warning (source "Handler"): "Session start <k> failed: <why>. Session start
// <k+1> follows in <w> s (reconnectTimeoutInSeconds <w>,
// maximumNumberOfReconnectAttempts <n>).", or for the last one the budget
// allows "... It was the last that maximumNumberOfReconnectAttempts <n>
// allows.". A later start's last failure is an error instead: "The session
// could not be started again: <why>". Nothing is told once a stop has been
// requested.
//
// Thread safety: every operation may be called from any thread; run() and
// the starts it makes run on the caller's thread.
#pragma once

#include "ice/handler/HandlerLifecycle.h"

#include "ice/feeds/ListenerHolder.h"

#include "ice/handler-core/Logger.h"
#include "ice/handler-core/Reconnector.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class SessionStarts
{
public:
    // `budget` attempts (negative: unlimited) with `waitSeconds` before each
    // repeated one. The listeners and the lifecycle (whose stop request
    // silences the warnings) are not owned.
    SessionStarts(std::int32_t budget, std::uint32_t waitSeconds, Logging::Logger* logger,
        ListenerHolderBase& listeners, const HandlerLifecycle& lifecycle);

    SessionStarts(const SessionStarts&) = delete;
    SessionStarts& operator=(const SessionStarts&) = delete;

    // Restores the budget and makes the first session start (`sessionStart`,
    // kept for the later ones) on this thread, repeating it as said above.
    // Throws the last failure once the budget is used up (see Reconnector).
    void run(const std::function<void()>& sessionStart);
    // A session start is being made: one attempt less.
    void count();
    // Asks for another session start after a failure reported as an error,
    // warning that it follows. Returns true when none is left (the caller
    // reports that); false when one follows or a stop was requested.
    bool request();
    // Abandons any session start pending or being repeated, waiting for a
    // repeat in progress on the reconnector's thread to end.
    void cancel();
    // The same without waiting: a loop ends at its next decision (cancel()
    // must follow before the next session start).
    void interrupt() { reconnector_.interrupt(); }

private:
    // One session start of the reconnector's: start's own (on the client's
    // thread) or a later one.
    void attempt(const std::function<void()>& sessionStart, bool onClientThread);
    // The warning that session start `attempt` failed for `why` (empty: an
    // error of its own was reported) and what follows.
    void warnFailed(std::uint32_t attempt, const std::string& why);

    ListenerHolderBase& listeners_;
    const HandlerLifecycle& lifecycle_;
    HandlerCore::Common::Reconnector reconnector_;
    // The policy as the reconnector holds it (setTcpSettings does not
    // change it).
    const std::int32_t budget_;
    const std::uint32_t waitSeconds_;
    // Session starts since the last run, its own first included: written and
    // read by the threads that make them.
    std::atomic<std::uint32_t> attempts_;
    // Attempts the reconnector has left, as it counts them: written by the
    // session starts, read by the threads that ask for another.
    std::atomic<std::int32_t> attemptsLeft_;
    // Guards the two flags: whether run's loop still runs on the client's
    // thread, and whether another start was asked for meanwhile.
    std::mutex mutex_;
    bool loopRunning_ = false;
    bool deferred_ = false;
};

}
}
}
}
