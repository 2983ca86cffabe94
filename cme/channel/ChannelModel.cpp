// ChannelModel (ChannelModel.h), first of two files: construction and
// destruction, the configuration calls, start, stop and replay. The feeds
// are in ChannelModelFeeds.cpp, the replay of a log in LogPlayer.cpp, the
// road of a gap and the recoveries in ChannelRecovery.cpp.
#include "cme/channel/ChannelModel.h"

#include "cme/channel/LogPlayer.h"
#include "cme/protocol/Version.h"

#include <algorithm>
#include <stdexcept>


namespace Quarn::CME::Telq
{

ChannelModel::ChannelModel(Handler& handler, const HandlerSettings& settings)
    : resources_(handler, settings)
    , events_(handler, resources_.settings, resources_.channelId)
    , books_(resources_.settings, sessionSettings_, *resources_.memoryPool, events_)
    , recovery_(*this, resources_, events_, sessionSettings_, dispatcher_, realtime_)
    , dispatcher_(events_, books_, sessionSettings_, recovery_.marketRecovery().mbo().cutOff(),
                  recovery_.marketRecovery().mbp().cutOff())
    , realtime_(events_, dispatcher_, settings.recoveryQueueMaxSize)
    , feedEvents_(events_, resources_.settings)
    , receivers {{*this, events_, settings.feedSettings.incrementalFeeds},
                 {*this, events_},
                 {*this, events_},
                 {*this, events_}}
{
    lock_.bindHandedWork([](void* channel) noexcept { static_cast<ChannelModel*>(channel)->finishHandedStop(); },
                         this);
}

ChannelModel::~ChannelModel()
{
    // A listener that stopped the channel from inside a callback leaves the
    // worker that called it unwinding through the channel: wait until it has
    // given the lock back.
    try
    {
        ChannelLock::Hold hold(lock_);
    }
    catch (...)
    {
    }
    // A thread that gave the lock back may still be inside its release.
    lock_.awaitReleases();
    receivers.incremental.reset();
    realtime_.reset();
    recovery_.marketRecovery().reset();
    dispatcher_.giveUpProcessor();
    resources_.packetFactory.clearCache();
    clusters_.mboSnapshot.reset();
    clusters_.snapshot.reset();
    clusters_.incremental.reset();
    clusters_.instrument.reset();
    destructFeeds();
}

bool ChannelModel::claimState(State::Enum from, State::Enum to) noexcept
{
    std::int64_t expected = from;
    return state_.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
}

namespace
{

const char* const s_startFailure = "Cannot start market data processing. ";

// The refusal of a start or a replay asked from a callback of the channel:
// the frames that delivered the callback would go on with the old run
// inside the new one.
std::string reentryRefusal(const char* operation, const std::string& channelId)
{
    std::string text = operation;
    text += "() was called from a callback of channel [";
    text += channelId;
    text += "] while the frames that delivered the callback still run; call it once the callback has returned. ";
    return text;
}

[[noreturn]] void throwConfigurationRefused(const std::string& channelId, const char* action)
{
    std::string text = "Cannot ";
    text += action;
    text += " because market data processing for channel [";
    text += channelId;
    text += "] is already in active phase or being configured from the other thread.";
    throw std::runtime_error(text);
}

void logInstrumentSelection(ChannelEvents& events, const InstrumentSelection& selection)
{
    events.log(LogSeverity::Important, LogCategory::Info, events.source(), [&](std::string& message) {
        message += "Selected instruments ";
        toStr(message, selection);
        message += ". ";
    });
}

// The lines that open a run: version, settings, session settings, the
// engine and the selection of instruments.
void logPrimaryInfo(ChannelEvents& events, const HandlerSettings& settings, const SessionSettings& session,
                    MulticastFeedEngine* engine, SecurityProcessor& processor)
{
    const LogSeverity::Enum important = LogSeverity::Important;
    events.log(important, LogCategory::Info, events.source(), [](std::string& message) {
        message += "Version ";
        toStr(message, Version::current());
        message += ". ";
    });
    events.log(important, LogCategory::Info, events.source(), [&](std::string& message) {
        message += "Settings ";
        toStr(message, settings);
        message += ". ";
    });
    events.log(important, LogCategory::Info, events.source(), [&](std::string& message) {
        message += "Session settings ";
        toStr(message, session);
        message += ". ";
    });
    if (engine != nullptr)
    {
        events.log(important, LogCategory::Info, events.source(), [&](std::string& message) {
            message += "Feed Engine details ";
            engine->info(message);
            message += ". ";
        });
    }
    InstrumentSelection selection;
    processor.selectedSecurities(selection);
    logInstrumentSelection(events, selection);
}

}

template <typename Work>
bool ChannelModel::tryConfigure(Work&& work)
{
    if (!claimState(State::Stopped, State::Configuring))
        return false;
    struct Restore
    {
        ~Restore() { state.store(State::Stopped, std::memory_order_release); }
        std::atomic<std::int64_t>& state;
    } restore {state_};
    work();
    return true;
}

template <typename Work>
void ChannelModel::configure(const char* action, Work&& work)
{
    if (!tryConfigure(std::forward<Work>(work)))
        throwConfigurationRefused(resources_.channelId, action);
}

void ChannelModel::listener(HandlerListener& listener)
{
    configure("register Handler event listener instance", [&] { events_.listener(listener); });
}

void ChannelModel::feedListener(FeedListener& listener)
{
    configure("register feed listener instance", [&] { events_.feedListener(listener); });
}

void ChannelModel::marketDataListener(MarketDataListener& listener)
{
    configure("register market data listener instance", [&] { events_.marketDataListener(listener); });
}

void ChannelModel::securityListener(SecurityListener& listener)
{
    configure("register security listener instance", [&] {
        dispatcher_.replaceSecurityProcessor(books_);
        events_.securityListener(listener);
    });
}

void ChannelModel::feedEngine(MulticastFeedEngine& engine)
{
    configure("bind feed engine", [&] {
        feedEngine_ = &engine;
        events_.watch(engine.settings().watch);
    });
}

void ChannelModel::tcpRecovery(TcpRecoveryService& service)
{
    configure("bind TCP recovery service", [&] { recovery_.tcpService(&service); });
}

void ChannelModel::logger(Logger& logger)
{
    configure("bind logger", [&] { events_.logger(logger); });
}

void ChannelModel::clearInstrumentCache()
{
    configure("clear instrument cache", [&] { recovery_.clearInstrumentCache(); });
}

void ChannelModel::selectInstruments(const InstrumentSelection& selection)
{
    if (tryConfigure([&] { dispatcher_.securityProcessor().selectSecurities(selection); }))
        return;
    ChannelLock::Hold hold(lock_);
    if (recovery_.instrumentRecovery().state() != RecoveryState::Completing
        && recovery_.cachedInstrumentRecovery().state() != RecoveryState::Completing)
        throw std::runtime_error("Instrument filtering can be applied only when market data processing is not "
                                 "performed or only upon instrument recovery completion. ");
    dispatcher_.securityProcessor().selectSecurities(selection);
    logInstrumentSelection(events_, selection);
}

bool ChannelModel::refuseReentry(const char* operation, Issue::Enum issue, const char* prefix)
{
    if (!lock_.held())
        return false;
    // Told only when the call would otherwise have begun a run: the
    // channel is stopped, or a stop from this callback is being finished.
    const State::Enum now = state();
    if (now == State::Stopped || now == State::Stopping)
        events_.raiseError(issue, prefix + reentryRefusal(operation, resources_.channelId));
    return true;
}

bool ChannelModel::start(const SessionSettings& session)
{
    if (refuseReentry("start", Issue::StartOrTcpRecoveryFailure, s_startFailure))
        return false;
    if (!claimState(State::Stopped, State::Starting))
        return false;
    try
    {
        ChannelLock::Hold hold(lock_);
        prepareToProcessing(session);
        engineDecides_ = true;
        constructFeeds();
        beginProcessing(State::Processing);
    }
    catch (const std::exception& e)
    {
        handleStartFailure(e.what());
        return false;
    }
    catch (...)
    {
        handleStartFailure(nullptr);
        return false;
    }
    return true;
}

bool ChannelModel::startDetached(const SessionSettings& session, const std::vector<ConnectionInfo>& historical)
{
    if (refuseReentry("start", Issue::StartOrTcpRecoveryFailure, s_startFailure))
        return false;
    if (!claimState(State::Stopped, State::Starting))
        return false;
    try
    {
        ChannelLock::Hold hold(lock_);
        prepareToProcessing(session);
        constructTcpFeeds(historical);
        beginProcessing(State::Processing);
    }
    catch (const std::exception& e)
    {
        handleStartFailure(e.what());
        return false;
    }
    return true;
}

void ChannelModel::beginProcessing(State::Enum state)
{
    state_.store(state, std::memory_order_release);
    events_.raise(&HandlerListener::onStarted);
    // A callback may have stopped the channel (on this thread, under this
    // hold); then its feeds are gone and nothing is joined.
    if (state != State::Processing || this->state() != State::Processing || !clusters_.incremental)
        return;
    std::string failures;
    feedEvents_.collectJoinFailures(&failures);
    joinFeeds(NetFeedType::Incremental);
    feedEvents_.collectJoinFailures(nullptr);
    // A callback of the join may have stopped the channel as well (its
    // teardown ran as the join returned).
    if (this->state() != State::Processing || !clusters_.incremental)
        return;
    const MulticastFeedCluster& cluster = *clusters_.incremental;
    for (std::size_t i = 0; i < cluster.feedCount(); ++i)
    {
        if (cluster.feed(i).connectionState() == MulticastFeedConnectionState::Connected)
            return;
    }
    // Nothing would ever arrive: the start has failed.
    std::string text = "Not one incremental feed could be joined: ";
    text += failures.empty() ? std::string("no join was made") : failures;
    text += ". ";
    throw std::runtime_error(text);
}

void ChannelModel::handleStartFailure(const char* reason)
{
    std::string text = s_startFailure;
    text += reason != nullptr ? reason : "Unidentified error caught. ";
    ChannelLock::Hold hold(lock_);
    events_.raiseError(Issue::StartOrTcpRecoveryFailure, text);
    destructFeeds();
    events_.flushIssueLog();
    state_.store(State::Stopped, std::memory_order_release);
    events_.raise(&HandlerListener::onStopped);
}

bool ChannelModel::stop()
{
    if (!claimState(State::Processing, State::Stopping))
        return false;
    if (lock_.held())
    {
        stopHeld();
        return true;
    }
    // A callback of another channel: its thread holds that channel's lock,
    // and the holder of this one may be a callback waiting for it.
    if (ChannelLock::anyHeld())
    {
        lock_.handOver();
        return true;
    }
    ChannelLock::Hold hold(lock_);
    stopHeld();
    return true;
}

void ChannelModel::stopHeld() noexcept
{
    events_.halt();
    recovery_.stop();
    engineDecides_ = false;
    // The frame that joins or leaves the feeds still uses them: it tears
    // the run down as the join returns.
    if (feedWork_)
    {
        for (MulticastFeedCluster* cluster :
             {clusters_.incremental.get(), clusters_.instrument.get(), clusters_.snapshot.get(),
              clusters_.mboSnapshot.get()})
        {
            if (cluster != nullptr)
                cluster->stopJoining();
        }
        teardownDeferred_ = true;
        return;
    }
    tearDown();
}

void ChannelModel::tearDown() noexcept
{
    ChannelEvents::notify([&] { events_.logText(LogSeverity::Important, LogCategory::Info, "Stopping market data processing. "); });
    destructFeeds();
    ChannelEvents::notify([&] { events_.flushIssueLog(); });
    ChannelEvents::notify([&] { events_.logText(LogSeverity::Important, LogCategory::Info, "Market data processing stopped. "); });
    events_.raise(&HandlerListener::onStopped);
    state_.store(State::Stopped, std::memory_order_release);
}

void ChannelModel::finishHandedStop() noexcept
{
    if (state() == State::Stopping && !teardownDeferred_)
        stopHeld();
}

ChannelModel::FeedWork::FeedWork(ChannelModel& channel) noexcept
    : channel_(channel)
{
    channel_.feedWork_ = true;
}

ChannelModel::FeedWork::~FeedWork()
{
    channel_.feedWork_ = false;
    if (!channel_.teardownDeferred_)
        return;
    channel_.teardownDeferred_ = false;
    channel_.tearDown();
}

bool ChannelModel::replay(const ReplaySettings& settings)
{
    if (refuseReentry("replay", Issue::ReplayFailure, "Cannot replay market data. "))
        return false;
    if (!claimState(State::Stopped, State::Starting))
        return false;
    const auto fail = [this](const char* reason) {
        std::string text = "Cannot replay market data. ";
        text += reason != nullptr ? reason : "Unidentified error caught. ";
        ChannelLock::Hold hold(lock_);
        recovery_.chooseTcpRecovery(nullptr);
        events_.raiseError(Issue::ReplayFailure, text);
        events_.raise(&HandlerListener::onStopped);
        state_.store(State::Stopped, std::memory_order_release);
    };
    try
    {
        LogPlayer player(*this);
        player.run(settings);
        return true;
    }
    catch (const std::exception& e)
    {
        fail(e.what());
    }
    catch (...)
    {
        fail(nullptr);
    }
    return false;
}

bool ChannelModel::tryAcquire()
{
    return lock_.tryAcquire();
}

void ChannelModel::release()
{
    lock_.release();
}

void ChannelModel::prepareToProcessing(const SessionSettings& session)
{
    sessionSettings_ = session;
    // Only start() has the engine decide the give-ups of its run.
    engineDecides_ = false;
    logPrimaryInfo(events_, resources_.settings, session, feedEngine_, dispatcher_.securityProcessor());
    const BookManagement& books = resources_.settings.bookManagement;
    const bool mbpBooks = books.directBooks.maintain || books.impliedBooks.maintain || books.consolidatedBooks.maintain;
    if (ChannelRecovery::marketRecoveryCanHappen(session))
    {
        const char* refused = nullptr;
        if (session.marketRecovery == MarketRecoveryOptions::MboOnly && mbpBooks)
            refused = "MBP";
        else if (session.marketRecovery == MarketRecoveryOptions::MbpOnly && books.mboBooks.maintain)
            refused = "MBO";
        if (refused != nullptr)
            throw std::runtime_error(std::string("Handler is configured to maintain ") + refused
                                     + " books, while processing session settings don't assume performing market "
                                       "recovery for given type of books. ");
    }
    receivers.incremental.reset();
    realtime_.reset();
    recovery_.prepare(session);
    // What the last run held (its recovery queue, the packets behind a hole)
    // has just come back to the cache: freed, or run after run the cache
    // would creep up to the most any run held.
    resources_.packetFactory.clearCache();
    events_.beginRun();
    if (mbpBooks || books.mboBooks.maintain)
        dispatcher_.replaceSecurityProcessor(books_);
    dispatcher_.securityProcessor().configure(session);
}


}
