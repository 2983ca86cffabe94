// Reconnector: runs a connect operation and repeats it when it fails, within
// an attempt budget and with a wait before every repeated attempt.
//
// The operation only has to start the work: an attempt succeeds when the
// operation returns and fails when it throws. reconnect() makes the first
// attempt, and the repeats it needs, on the caller's thread; reconnectRequest()
// asks for another attempt when a failure is noticed elsewhere, made on the
// reconnector's own thread ("Reconnector") unless a loop is running,
// which then makes one more turn. The budget counts every call of the
// operation, the first one included, until reset(); a negative budget never
// runs out. Waits are measured on the monotonic clock and end at once on
// reset().
//
// Thread safety: every operation may be called from any thread, the
// operation itself included (reset() there only requests the stop; the loop
// restores the budget as it ends). Loops never overlap.
#pragma once

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class Reconnector
{
public:
    using ConnectHandler = std::function<void(Reconnector&)>;

    // attempts: the budget (negative: unlimited); waitSeconds: the wait
    // before every repeated attempt. Logs through logger (not owned; null:
    // nowhere) under facility (not owned; null: lines without a source).
    // The thread is not started.
    Reconnector(std::int32_t attempts, std::uint32_t waitSeconds, Logging::Logger* logger,
        const Logging::LogFacility* facility);
    // Resets (waiting for any loop to end) and joins the thread.
    ~Reconnector();

    Reconnector(const Reconnector&) = delete;
    Reconnector& operator=(const Reconnector&) = delete;

    // Stores handler as the operation and runs attempts on this thread until
    // one succeeds; firstAttempt: the first turn neither waits nor uses the
    // "Reconnecting..." text. Throws Quarn::DomainException "Connection
    // handler is empty. Please try to connect before reconnect request" for
    // an empty handler, and the last failure once the budget is used up
    // (the operation's own exception, or DomainException "There are no
    // connection attempts left. Reconnect is failed").
    void reconnect(const ConnectHandler& handler, bool firstAttempt);
    // Asks for one more attempt with the stored operation.
    void reconnectRequest();
    // Abandons any loop and wait, waits for the loop to end, restores the
    // budget and forgets pending requests. The operation stays stored.
    void reset();
    // Abandons any loop and wait without waiting for them: a loop ends at
    // its next decision. Requests made until the next reset() are not
    // served; reset() restores the budget.
    void interrupt();

    // Tests: called on the loop's thread after every attempt, before the
    // loop decides whether to go on.
    void setTurnEndHook(const std::function<void()>& hook);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}
}
}
