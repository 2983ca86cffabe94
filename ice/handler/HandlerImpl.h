// HandlerImpl: the handler's coordinator (internal), behind the client's
// Handler (Handler.h), which holds it under the public header's name
// Handler::Implementation (Handler.cpp) and forwards every call to it.
//
// Made of:
//   - the client's side: the listeners (listenerHolder_), the handler's
//     logger and its source "Handler" (facility_), the settings and the
//     connectivity configuration;
//   - lifecycle_ (HandlerLifecycle): the state and the table of what each
//     start, stop, session start, end of the definitions, feed report,
//     failure and end of a replay leads to. Every report below is applied to
//     it first; this class then does the actions the table gives;
//   - the product-definition session (securityDbProcessor_), started by each
//     session start; its thread reports the markets of each subscription
//     (onNewMarketIds) and the end of the pass (onSecuritiesProcessingDone);
//   - the multicast feed handler (multicastFeedHandler_), started once the
//     definitions are complete; its thread makes one feed client per used
//     book slot (startFeeds, through feeds_, the FeedRegistry), whose state
//     reports (onFeedStateChanged) drive the books-resynchronisation states;
//   - sessionStarts_ (SessionStarts), which repeats a failed session start
//     within the connectivity file's budget and warns of each failure that
//     another start follows;
//   - the replay (replay_, a ReplayDriver, null when live), which reports
//     its errors and its end (onReplayError, onReplayEnded). When its input
//     is used up, a pass still waiting for recorded TCP bytes fails at once;
//     such a pass is reported (source "LogReplay", naming the input and
//     why) and ends the replay instead of asking for a reconnect, as does a
//     failed pass with no attempt left. At the end of a replay, every feed
//     client still waiting for snapshot data is warned about;
//   - control_ (ControlThread), the handler's control thread: it runs the
//     client's starts and stops and the restarts that a change of the
//     exchange's session number asks for, one at a time in the order asked,
//     and tells the client every change of state in the order the state
//     word made them, with no lock of the handler held.
//
//   Stopped --start--> Started --session start--> SecurityDefinitionsRecoveryStarted
//     --definitions received--> SecurityDefinitionsRecoveryFinished
//     --a feed client recovers--> BooksResynchronizationStarted
//     --every client of the session Ready--> BooksResynchronizationFinished
//   any --stop--> Stopping --> Stopped
//
// The client's calls decide under the control thread's mutex and queue a
// command: start() takes the number of stops asked (its ticket) and is
// refused there while a run is wanted; stop() counts itself in the state
// word, raises the stop request and abandons any reconnect wait at once, so
// that nothing of the library moves the state along or starts a session
// afterwards. A start whose ticket a later stop changed ends at its Start
// step (one compare-and-swap on the word): a stop always wins over a start
// it follows. Outside every callback the caller waits for its command (and
// for the state changes it made to be told); from a callback (of this
// handler or of another) the call returns once queued, and a start's
// failure is reported as an error. A register... call outside every
// callback likewise waits for a stop under way (ControlThread::waitLocked),
// so that a thread that heard Stopped finds the handler stopped; from a
// callback it is refused instead. Session starts (start's own, a
// reconnect's, a restart's) and teardowns take sessionMutex_, so a
// reconnect never interleaves with a teardown; a session start applies its
// event under it, and runs the session once that change is told.
//
// A library thread that changes the state (the session's, the feed
// handler's, the reconnector's) waits, with no lock held, until the change
// is told before it goes on (ControlThread::settle), so the client hears
// SecurityDefinitionsRecoveryFinished before the feeds start and the books'
// states before the books that follow them, as when the change was told on
// that thread. A stop ends such waits: its teardown waits for those threads.
//
// Destroyed from inside a callback (doom), the handler is silenced at once
// (listenerHolder_), its final stop is queued, and the process's teardown
// thread (TeardownThread) closes it (close: the final stop, the joins) and
// then runs the destructor; outside every callback the client's thread does
// both. Nothing is freed before the client's start() and stop() calls still
// waiting for their commands have returned (ControlThread::awaitCallers), so
// a callback that such a call brought may destroy the handler.
//
// Threads: the client's, the control thread, the session's, the feed
// handler's (the log player's in replay) and the reconnector's; the
// teardown thread is the process's.
#pragma once

#include "ice/handler/ConnectivityConfiguration.h"
#include "ice/handler/ControlThread.h"
#include "ice/handler/FeedRegistry.h"
#include "ice/handler/HandlerLifecycle.h"
#include "ice/handler/ReplayDriver.h"
#include "ice/handler/SecurityDbProcessor.h"
#include "ice/handler/SessionStarts.h"
#include "ice/handler/TeardownThread.h"

#include "ice/feeds/ExchangeListener.h"
#include "ice/feeds/FeedClient.h"
#include "ice/feeds/FeedClientListener.h"
#include "ice/feeds/ListenerHolder.h"
#include "ice/feeds/Listeners.h"
#include "ice/feeds/MulticastMessageDispatcher.h"
#include "ice/feeds/PoolManager.h"

#include "ice/settings/HandlerSettings.h"
#include "ice/settings/HandlerStates.h"
#include "ice/settings/TcpSettings.h"

#include "ice/protocol/MarketSubscription.h"

#include "foundation/Exception.h"
#include "foundation/Export.h"

#include "ice/handler-core/GenericFeedHandler.h"
#include "ice/handler-core/HandlerLogger.h"
#include "ice/handler-core/LogFacility.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// Adds the frame of `function` to an exception on its way out of the
// handler's implementation.
inline void addFrame(Quarn::Exception& e, const char* function)
{
    e.frames.push_back(ExceptionInfo(function, "", -1));
}

class QUARN_LOCAL HandlerImpl : public SecurityDbProcessorListener,
                                public FeedClientListener,
                                private ReplayDriver::Host,
                                private TeardownThread::Item
{
public:
    static const std::string version_;

    class MulticastFeedHandler : public HandlerCore::MarketData::GenericFeedHandler
    {
    public:
        MulticastFeedHandler(
            std::uint64_t maxMessageSize, const Logging::LogFacility* parent, const Config& config, HandlerImpl& owner);
        ~MulticastFeedHandler() override;

    protected:
        void onPrepareFeeds() override;
        void onPrepareLogPlayer(HandlerCore::Common::LogPlayer* player) override;
        void onStateChanged(State::Enum state) override;

    private:
        HandlerImpl& owner_;
    };

    explicit HandlerImpl(const HandlerSettings& settings);
    // Stops the handler (telling Stopping and Stopped), waits for the
    // client's start() and stop() calls still waiting for their commands,
    // and ends and joins every thread that may call into the handler (the
    // control thread, the session's, the feed handler's, the reconnector's
    // loop, the log player's). Called once, before the destructor: a
    // destructor that has begun rewrites the object's virtual table pointers
    // and then destroys its members, so a thread still able to call into
    // the handler (the listener interfaces above) must be gone by then, not
    // merely stopped by the destructor's own body. Later calls do nothing.
    // Not from inside a callback: doom() then.
    void close() noexcept override;
    // Frees everything; close() must have returned (it is called here
    // otherwise, too late for the threads above, but so that none outlives
    // the handler).
    ~HandlerImpl() override;
    // The destructor asked from inside a callback (of this handler or of
    // another), where the caller may be a thread that the teardown waits
    // for: silences the listeners at once (see ListenerHolderBase), asks the
    // final stop, and hands the handler over to the teardown thread, which
    // closes and destroys it. Never waits; the caller touches nothing of it
    // afterwards.
    void doom() noexcept;

    HandlerImpl(const HandlerImpl&) = delete;
    HandlerImpl& operator=(const HandlerImpl&) = delete;

    void log(Logging::LogLevel level, const std::string& text);

    // Stores the listener unless active, or a start or stop asked has not
    // finished (its Stopped callback included); `operation` names the frame
    // added to the exception. Outside every callback a stop under way (the
    // last thing asked) is waited for, so that a thread that heard Stopped
    // finds the handler stopped; inside one nothing is waited for.
    template <typename Listener> void registerListener(Listener* listener, const char* operation)
    {
        try
        {
            std::unique_lock<std::mutex> lock(control_.mutex());
            if (!ListenerHolderBase::insideCallback())
                control_.waitLocked(
                    lock, [this] { return wanted_ != Wanted::None || closing_ || control_.idleLocked(); });
            const bool idle = control_.idleLocked();
            const HandlerStates::Enum now = state();
            const std::string stateText = std::string(" (state ") + HandlerStates::toString(now) + ")";
            if (!idle && wanted_ == Wanted::None)
                throw DomainException("Can't register listener because Handler is active: a stop asked has not "
                                      "finished yet"
                    + stateText
                    + ". From inside a callback, register once the callback has returned: outside every "
                      "callback the call waits for the stop to finish.");
            if (now != HandlerStates::Stopped)
                throw DomainException("Can't register listener because Handler is active" + stateText
                    + ". Listeners are registered while the handler is stopped: call stop() first.");
            if (!idle)
                throw DomainException("Can't register listener because Handler is active: a start has not finished "
                                      "yet"
                    + stateText + ". Listeners are registered while the handler is stopped: call stop() first.");
            listenerHolder_.set(listener);
        }
        catch (Quarn::Exception& e)
        {
            addFrame(e, operation);
            throw;
        }
    }

    void start(const std::vector<MarketSubscription>& subscriptions);
    void stop();
    bool active() const noexcept { return state() != HandlerStates::Stopped; }
    HandlerStates::Enum state() const noexcept { return lifecycle_.state(); }
    void setTcpSettings(const TcpSettings& settings);
    TcpSettings getTcpSettings() const;

private:
    // Does what the lifecycle asked for, in the order of the Action bits;
    // the actions that need the caller's context (RefuseStart, StartSession,
    // StartFeedHandler, ReportFeedHandlerFailure) are the caller's.
    void perform(std::uint32_t actions);

    void checkSubscriptions(const std::vector<MarketSubscription>& subscriptions);

    // SecurityDbProcessorListener, on the session's thread.
    void onNewMarketIds(std::int16_t marketType, MarketSubType::Enum marketSubType, SecurityType::Enum securityType,
        BookDepth::Enum bookDepth, const MarketDescs& markets) override;
    void onSecuritiesProcessingDone(bool isSuccessfull) override;
    // Starts the multicast feed handler (and, in replay, the feeds).
    void startFeedHandler();

    // Makes the feed clients: on the feed handler's thread, or in replay on
    // the session's.
    void startFeeds();
    // FeedClientListener.
    void onFeedStateChanged(FeedId feedId, FeedState::Enum feedState) override;
    // The feed handler's thread has ended.
    void onFeedHandlerStopped();

    // What the client wants last: a run (a start asked) or none (a stop
    // asked, or the start failed). Guarded by control_.mutex().
    enum class Wanted
    {
        None,
        Run
    };
    using Completion = ControlThread::Done;
    // Queues a final stop: counted in the state word and raised at once, run
    // by the control thread; `done` (null: nobody waits) once Stopped is told.
    // `awaited`: the caller will wait with control_.await() (a client's
    // stop(), not the destructor's own).
    void askStop(const Completion& done, bool awaited = false);
    // The commands.
    void runStart(const std::vector<MarketSubscription>& subscriptions, std::uint32_t ticket, std::uint64_t intent,
        bool handedOver);
    void startRun(const std::vector<MarketSubscription>& subscriptions, std::uint32_t ticket);
    void runStop();
    void runRestart(std::uint32_t ticket);

    // A session start, in two steps under sessionMutex_: the session's
    // settings and the SessionStart event (null: no session start), then,
    // once that change is told (without the lock), the session itself.
    void startImpl();
    std::unique_ptr<SecurityDbProcessor::Settings> prepareSession();
    void runSession(const SecurityDbProcessor::Settings& settings);

    // Ends the session and removes the feeds of the current session.
    void teardown();
    void stopFeeds();
    // The restart callback of every feed client: queues a restart.
    void restartAsync();

    // ReplayDriver::Host, on the replay thread.
    void onReplayError(const std::string& text) override;
    void onReplayEnded() override;
    // Runs the replay (see ReplayDriver::start) unless a stop was requested;
    // false then. Under playerStartMutex_.
    bool startReplay(MulticastFeedHandler* feedHandler);

    void reportError(const std::string& text);

    // The fixed numbers of the handler's progress lines: "<operation>(<number>)",
    // for instance "start(524)" when a start fails. They are not source
    // lines: a log reader finds a step by its number, so a number stays
    // with its step whatever the code around it becomes.
    struct TraceMarkers
    {
        enum Enum : std::int32_t
        {
            StartBegun = 500,
            SubscriptionsChecked = 504,
            StateStarted = 509,
            SubscriptionsCopied = 515,
            StartDone = 520,
            StartFailed = 524,
            SessionStartBegun = 543,
            SessionSettingsBuilt = 552,
            Restart = 666,
            RestartAsync = 721,
            // At Debug level, with " isSuccessfull=" and "true" or "false".
            SecuritiesProcessingDone = 1005
        };
    };
    // Logs "<operation>(<marker>)" at Trace level.
    void marker(const char* operation, TraceMarkers::Enum number);

    template <typename Chain> void logChain(const Chain& message)
    {
        if (logger_ != nullptr)
            logger_->log(message);
    }

    // The source "Handler" of every line of this class, and the parent of the
    // feed clients' and the feed handler's own sources.
    Logging::LogFacility facility_;
    ListenerHolder listenerHolder_;
    HandlerCore::Common::HandlerLogger handlerLogger_;
    Logging::Logger* logger_;
    // The client's settings as given to the constructor.
    const HandlerSettings settings_;
    ConnectivityConfiguration configuration_;
    // Guards the TCP settings of configuration_ against a session start's
    // copy of them.
    mutable std::mutex tcpMutex_;
    std::vector<MarketSubscription> subscriptions_;
    HandlerLifecycle lifecycle_;

    // Start's own session starts and the reconnects that repeat them.
    SessionStarts sessionStarts_;

    // Null unless the settings name a replay input.
    std::unique_ptr<ReplayDriver> replay_;
    std::unique_ptr<SecurityDbProcessor> securityDbProcessor_;
    FeedRegistry feeds_;
    PoolManagerPtr poolManager_;
    std::unique_ptr<MulticastFeedHandler> multicastFeedHandler_;
    MulticastMessageDispatcher dispatcher_;

    // Set by restartAsync on a feed thread, cleared by the restart; read
    // by restartAsync.
    std::atomic<bool> restartInProgress_;
    // Set by a restart around its own stop, read by the player's end-of-replay
    // slot: that stop does not end the client's replay.
    std::atomic<bool> suppressReplayFinished_;
    // Serialises session starts and teardowns.
    std::mutex sessionMutex_;
    // Orders the starts of the log player against stops: a stop's command
    // raises the stop request under it before it stops the player, and the
    // player is started (by a session start or by the multicast feed
    // handler) only under it and only while no stop is requested. A replay
    // that a stop ended, and whose end the client was told, does not run
    // again.
    std::mutex playerStartMutex_;
    // Guarded by control_.mutex(): what the client wants last, the number of
    // its starts and stops asked so far (a failed start gives the run up
    // only when nothing was asked after it), and whether the destructor
    // runs (no start then).
    Wanted wanted_ = Wanted::None;
    std::uint64_t intents_ = 0;
    bool closing_ = false;
    // close() has run; used by the destroying thread only.
    bool closed_ = false;
    // Declared last: its thread runs the commands above, and ends first.
    ControlThread control_;
};

}
}
}
}
