// ChannelModel (ChannelModel.h), first of two files: construction and
// destruction, the configuration calls, start and stop. The feeds are in
// ChannelModelFeeds.cpp, replay and the replay of a log in LogPlayer.cpp, the
// road of a gap and the recoveries in ChannelRecovery.cpp.
#include "cme/channel/ChannelModel.h"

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
    lock_.bindDestruction([](void* channel) noexcept { delete static_cast<ChannelModel*>(channel); });
    const auto serve = [](void* channel) noexcept { static_cast<ChannelModel*>(channel)->lock_.serveHanded(); };
    for (SharedReceiver* receiver : std::initializer_list<SharedReceiver*> {
             &receivers.incremental, &receivers.instrument, &receivers.mbpSnapshot, &receivers.mboSnapshot})
        receiver->watchHanded(lock_.word(), ChannelLock::handedBit, serve, this);
}

ChannelModel::~ChannelModel()
{
    // A doomed channel is destroyed by its last holder, which keeps the
    // lock. Otherwise the owner closed it already, and this takes a free lock.
    if (!lock_.doomed())
        close();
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
    // An instrument recovery reports its end only on the thread that holds
    // the lock: any other thread is refused at once, without waiting. A
    // recovery is Completing from the walk of its last packet until its end
    // is handled, and the callbacks of that packet and of the handling come
    // around the report: only the report itself may select.
    if (!lock_.held() || !recovery_.reportingInstrumentEnd()
        || (recovery_.instrumentRecovery().state() != RecoveryState::Completing
            && recovery_.cachedInstrumentRecovery().state() != RecoveryState::Completing))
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
    return begin(session, nullptr);
}

bool ChannelModel::startDetached(const SessionSettings& session, const std::vector<ConnectionInfo>& historical)
{
    return begin(session, &historical);
}

bool ChannelModel::begin(const SessionSettings& session, const std::vector<ConnectionInfo>* detached)
{
    if (refuseReentry("start", Issue::StartOrTcpRecoveryFailure, s_startFailure))
        return false;
    if (!claimState(State::Stopped, State::Starting))
        return false;
    // A stopped channel's lock is held at most by a thread letting it go,
    // which runs no callback of it: the wait is short, also from a callback
    // of another channel. A stop asked by a callback of the start is
    // finished as the hold ends.
    ChannelLock::Hold hold(lock_);
    try
    {
        prepareToProcessing(session);
        if (detached == nullptr)
        {
            engineDecides_ = true;
            constructFeeds();
        }
        else
            constructTcpFeeds(*detached);
        beginProcessing(State::Processing);
        return true;
    }
    catch (const std::exception& e)
    {
        handleStartFailure(e.what());
    }
    catch (...)
    {
        handleStartFailure(nullptr);
    }
    return false;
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
    endRun();
}

void ChannelModel::endRun() noexcept
{
    // Stopping while onStopped runs: a start or replay it asks is refused
    // and told there (refuseReentry), never after it.
    state_.store(State::Stopping, std::memory_order_release);
    events_.raise(&HandlerListener::onStopped);
    state_.store(State::Stopped, std::memory_order_release);
}

void ChannelModel::close() noexcept
{
    // A listener that stopped the channel from inside a callback leaves the
    // worker that called it unwinding through the channel: wait until it has
    // given the lock back.
    ChannelLock::Hold hold(lock_);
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
    // To the holder, which ends the run at its next packet (right here when
    // the lock is free).
    lock_.handOver();
    // A callback of another channel never waits: its thread holds that
    // channel's lock, and the holder of this one may be a callback waiting
    // for it. Any other thread waits for the holder to let the lock go,
    // which it does only after the stop has been served.
    if (!ChannelLock::anyHeld())
    {
        ChannelLock::Hold hold(lock_);
    }
    return true;
}

void ChannelModel::doom() noexcept
{
    const bool stopping = claimState(State::Processing, State::Stopping);
    if (lock_.held())
    {
        // From a callback of this channel: nothing more of it, from now on,
        // reaches the client, whose handler is going.
        if (stopping)
            stopHeld();
        events_.silence();
    }
    lock_.doom();
}

void ChannelModel::stopHeld() noexcept
{
    haltRun();
    // Torn down as the frames below return: at the next packet, or as the
    // lock is let go.
    lock_.handOver();
}

void ChannelModel::haltRun() noexcept
{
    events_.halt();
    recovery_.stop();
    engineDecides_ = false;
    // A join or a leave of feeds may run below: it stops joining, and the
    // teardown, which destroys the feeds, waits for the frames below.
    for (MulticastFeedCluster* cluster :
         {clusters_.incremental.get(), clusters_.instrument.get(), clusters_.snapshot.get(),
          clusters_.mboSnapshot.get()})
    {
        if (cluster != nullptr)
            cluster->stopJoining();
    }
}

void ChannelModel::tearDown() noexcept
{
    // A doomed channel tells nothing: its handler, listeners and logger may
    // be gone.
    if (lock_.doomed())
        events_.silence();
    ChannelEvents::notify([&] { events_.logText(LogSeverity::Important, LogCategory::Info, "Stopping market data processing. "); });
    destructFeeds();
    ChannelEvents::notify([&] { events_.flushIssueLog(); });
    ChannelEvents::notify([&] { events_.logText(LogSeverity::Important, LogCategory::Info, "Market data processing stopped. "); });
    endRun();
}

void ChannelModel::finishHandedStop() noexcept
{
    if (state() != State::Stopping)
        return;
    if (!events_.halted())
        haltRun();
    tearDown();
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
