#include "ice/handler/SessionStarts.h"

#include "ice/protocol/Error.h"

#include <exception>
#include <thread>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

SessionStarts::SessionStarts(std::int32_t budget, std::uint32_t waitSeconds, Logging::Logger* logger,
    ListenerHolderBase& listeners, const HandlerLifecycle& lifecycle)
    : listeners_(listeners)
    , lifecycle_(lifecycle)
    , reconnector_(budget, waitSeconds, logger, nullptr)
    , budget_(budget)
    , waitSeconds_(waitSeconds)
    , attempts_(0)
    , attemptsLeft_(budget)
{
}

void SessionStarts::run(const std::function<void()>& sessionStart)
{
    reconnector_.reset();
    attemptsLeft_.store(budget_, std::memory_order_seq_cst);
    attempts_.store(0, std::memory_order_seq_cst);
    const std::thread::id client = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loopRunning_ = true;
        deferred_ = false;
    }
    try
    {
        reconnector_.reconnect([this, client, sessionStart](HandlerCore::Common::Reconnector&)
            { attempt(sessionStart, std::this_thread::get_id() == client); },
            true);
    }
    catch (...)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loopRunning_ = false;
        throw;
    }
    // A session that failed while the first attempt's loop still ran gets
    // its next start now, from the reconnector's own thread.
    std::lock_guard<std::mutex> lock(mutex_);
    loopRunning_ = false;
    if (deferred_)
        reconnector_.reconnectRequest();
}

void SessionStarts::count()
{
    if (attemptsLeft_.load(std::memory_order_seq_cst) > 0)
        attemptsLeft_.fetch_sub(1, std::memory_order_seq_cst);
}

bool SessionStarts::request()
{
    if (lifecycle_.stopRequested())
        return false;
    const bool last = budget_ >= 0 && attemptsLeft_.load(std::memory_order_seq_cst) == 0;
    // The failure itself was reported as an error; that another session
    // start follows (without end, with a negative budget) is told here.
    if (!last)
        warnFailed(attempts_.load(std::memory_order_seq_cst), std::string());
    {
        // The loop of run would serve the request itself, on the client's
        // thread, and throw out of start when no attempt is left; the
        // request waits for the loop's end instead.
        std::lock_guard<std::mutex> lock(mutex_);
        if (loopRunning_)
            deferred_ = true;
        else
            reconnector_.reconnectRequest();
    }
    return last;
}

void SessionStarts::cancel()
{
    reconnector_.reset();
}

void SessionStarts::attempt(const std::function<void()>& sessionStart, bool onClientThread)
{
    const std::uint32_t attempt = attempts_.fetch_add(1, std::memory_order_seq_cst) + 1;
    try
    {
        sessionStart();
    }
    catch (const std::exception& e)
    {
        const bool last = attemptsLeft_.load(std::memory_order_seq_cst) == 0;
        // With no budget the failure of start's own leaves start as it is.
        if (!onClientThread && last && !lifecycle_.stopRequested())
            listeners_.invokeError(Error(
                "Handler", KnownErrors::Generic, std::string("The session could not be started again: ") + e.what()));
        if (budget_ != 0 && (onClientThread || !last))
        {
            const std::string text = e.what();
            warnFailed(attempt, text.substr(0, text.find('\n')));
        }
        throw;
    }
}

void SessionStarts::warnFailed(std::uint32_t attempt, const std::string& why)
{
    if (lifecycle_.stopRequested())
        return;
    std::string text = "Session start " + std::to_string(attempt) + " failed"
        + (why.empty() ? std::string(" (reported as an error)") : ": " + why);
    if (!text.empty() && text.back() != '.')
        text += '.';
    if (budget_ < 0 || attemptsLeft_.load(std::memory_order_seq_cst) > 0)
        text += " Session start " + std::to_string(attempt + 1) + " follows in " + std::to_string(waitSeconds_)
            + " s (reconnectTimeoutInSeconds " + std::to_string(waitSeconds_) + ", maximumNumberOfReconnectAttempts "
            + std::to_string(budget_) + ").";
    else
        text += " It was the last that maximumNumberOfReconnectAttempts " + std::to_string(budget_) + " allows.";
    listeners_.invokeWarning(Warning("Handler", KnownWarnings::Generic, text));
}

}
}
}
}
