/*
 * Drives a live and a snapshot feed through recovery and passes their decoded messages to the
 * order books or to the listeners. Feed errors, timeouts, session changes and completed books lead
 * to setMode, which stores the new mode and then runs the step for it; the step moves the feeds,
 * their queue modes and the state reported to listeners. A step can re-enter setMode, because
 * completing the books reports back to this client through onBooksStateChanged. Code that follows
 * such a call must therefore expect the mode to have moved on.
 */
#include "ice/feeds/FeedClient.h"

#include "foundation/Exception.h"
#include "foundation/TextBuilder.h"
#include "system/Timestamp.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

using Levels = Logging::LogLevels;

// A free function, because the text is needed for the LogFacility base before any member of the
// client exists. The same name later labels the book processor and the warnings sent to listeners.
std::string facilityNameOf(const FeedAddressPair& addresses)
{
    Util::TextBuilder text;
    text << "Message processor for Live Feed '" << addresses.live.ip << ':' << addresses.live.port
         << "' and Snapshot Feed '" << addresses.snapshot.ip << ':' << addresses.snapshot.port << '\'';
    return text.text();
}

// The handlers catch by reference, add their frame here and rethrow the same object, so frames
// gather from the inside out: a failure in setMode called by onFeedError carries "setMode" first
// and "onFeedError" second.
void addFrame(Quarn::Exception& e, const char* function)
{
    e.frames.push_back(ExceptionInfo(function, "", -1));
}

std::string unknownDepthText(BookDepth::Enum depth)
{
    Util::TextBuilder text;
    text << "Unknown book depth " << static_cast<std::int32_t>(depth);
    return text.text();
}

// The levels of a book of the depth; 0 for a depth of no book kind.
std::uint64_t levelsOf(BookDepth::Enum depth) noexcept
{
    // There is no default label: a value outside the four kinds drops out of the switch and
    // reaches the 0 below, which callers treat as an unknown depth.
    switch (depth)
    {
    case BookDepth::FOD:
        return FeedClient::FULL_ORDER_DEPTH_LEVELS;
    case BookDepth::TOP5PL:
        return 5;
    case BookDepth::TOP10PL:
        return 10;
    case BookDepth::TOB:
        return 1;
    }
    return 0;
}

}

// Returns string literals, so the result is never null and needs no release; a value outside the
// enumeration gives "Unknown" instead of failing inside a log line.
const char* FeedState::toString(Enum state) noexcept
{
    switch (state)
    {
    case Stopped:
        return "Stopped";
    case SnapshotInProgress:
        return "SnapshotInProgress";
    case Ready:
        return "Ready";
    }
    return "Unknown";
}

FeedClientListener::~FeedClientListener() = default;

// The feeds and the processor receive a reference to this client while later members, such as the
// mode and the clock, are not yet initialized. Nothing may be started before the constructor body,
// where all members exist. The listener holder is kept by reference and the client listener by
// pointer, so both must outlive the client.
FeedClient::FeedClient(FeedId feedId, HandlerCore::MarketData::GenericFeedHandler& feedHandler,
    MulticastMessageDispatcher& dispatcher, const PoolManagerPtr& poolManager, const SnapshotRecoveryOptions& options,
    const FeedAddressPair& addresses, const MarketDescs& markets, BookDepth::Enum bookDepth,
    std::int64_t heartbeatIntervalMs, std::uint64_t sequenceGapMargin, std::uint64_t gapTimeoutMs,
    ListenerHolder& listenerHolder, Logging::Logger* logger, const Logging::LogFacility* parentFacility,
    FeedClientListener* feedClientListener, DatagramSource* source, bool trackTopOfTheBookOnly,
    const RestartCallback& restartCallback, const Clock& clock)
try : LogFacility(facilityNameOf(addresses), parentFacility)
    , FeedOwner(feedId, logger, this)
    , feedId_(feedId)
    , listenerHolder_(listenerHolder)
    , feedClientListener_(feedClientListener)
    , logger_(logger)
    , options_(options)
    , liveFeed_(*this, feedHandler, dispatcher, poolManager, addresses.live, FeedType::Live, listenerHolder, logger,
          source, heartbeatIntervalMs, sequenceGapMargin, gapTimeoutMs, options.maximumSizeOfLiveMessageQueue)
    , snapshotFeed_(*this, feedHandler, dispatcher, poolManager, addresses.snapshot, FeedType::Snapshot,
          listenerHolder, logger, source, heartbeatIntervalMs, sequenceGapMargin, gapTimeoutMs,
          options.maximumSizeOfSnapshotMessageQueue)
    , bookProcessor_(name().c_str(), listenerHolder, *this, markets.size(), trackTopOfTheBookOnly)
    , snapshotRecoveryStartMs_(0)
    , mode_(FeedMode::Stopped)
    , state_(FeedState::Stopped)
    , bookDepth_(bookDepth)
    , snapshotAttemptsLeft_(options.maximumNumberOfSnaphotRecoveryAttempts)
    , snapshotBlockInfo_(nullptr)
    , liveBlockInfo_(nullptr)
    , restartCallback_(restartCallback)
    , clock_(clock ? clock : Clock(&System::Timestamp::currentTimeMillis))
    , completingWithoutSnapshot_(false)
{
    // Checked here and not left to createBook, because with an empty market list createBook is not
    // called and an unknown depth would go unnoticed.
    if (levelsOf(bookDepth) == 0)
        throw DomainException(unknownDepthText(bookDepth));
    marketIds_.reserve(markets.size());
    for (const MarketDesc& market : markets)
    {
        // Passes false for touch, as no message block is being processed during construction;
        // addNewMarket passes true.
        createBook(market.marketId, static_cast<std::uint32_t>(market.orderPriceDenominator), false);
        marketIds_.push_back(market.marketId);
    }
    // A timeout of 0 means no snapshot recovery. Clearing the attempts left sends the start below
    // straight to LiveOnly, and clearing the configured maximum as well keeps
    // startSnapshotRecovery from warning that attempts were used up.
    if (options_.snapshotRecoveryTimeoutInMilliseconds == 0)
    {
        snapshotAttemptsLeft_ = 0;
        options_.maximumNumberOfSnaphotRecoveryAttempts = 0;
    }
    // Comes last because it can call listeners before the constructor has returned: leaving
    // Stopped reports the feed start with marketIds_, which must be complete by then. No force is
    // needed, since mode_ is still Stopped.
    setMode(FeedMode::SnapshotInProgress, false);
}
catch (Quarn::Exception& e)
{
    // The handler of a constructor's function try block rethrows by itself at its end, so no throw
    // is written. Bases and members are already destroyed here, so only the exception may be
    // touched.
    addFrame(e, "FeedClient");
}

FeedClient::~FeedClient()
{
    // Done in the body while the feeds, the processor and the listener references are still
    // usable, since stopping resets the books and tells listeners. An exception leaving a
    // destructor would end the program, so failures are dropped.
    try
    {
        setMode(FeedMode::Stopped, false);
    }
    catch (...)
    {
    }
}

const char* FeedClient::getModeString(FeedMode::Enum mode) noexcept
{
    switch (mode)
    {
    case FeedMode::Stopped:
        return "Stopped";
    case FeedMode::SnapshotInProgress:
        return "SnapshotInProgress";
    case FeedMode::Live:
        return "Live";
    case FeedMode::LiveOnly:
        return "LiveOnly";
    }
    return "Unknown";
}

// Checks the request, stores the mode, then runs the step that belongs to it. Asking for the
// current mode does nothing unless forced; force is what lets an error during a running recovery
// start that recovery again. Force does not lift the transition check: Live requested while
// already Live throws.
void FeedClient::setMode(FeedMode::Enum mode, bool force)
{
    try
    {
        // The enumeration has a fixed underlying type, so a cast integer can hold a value that is
        // none of the four modes.
        if (mode < FeedMode::Stopped || mode > FeedMode::LiveOnly)
        {
            Util::TextBuilder text;
            text << "Unexpected feed mode " << static_cast<std::int32_t>(mode);
            throw DomainException(text.text());
        }
        if (mode == mode_ && !force)
            return;
        const FeedMode::Enum old = mode_;
        // Live and live only are where a recovery ends; from anywhere else
        // they would claim books that were never built.
        if ((mode == FeedMode::Live || mode == FeedMode::LiveOnly) && old != FeedMode::SnapshotInProgress)
        {
            Util::TextBuilder text;
            text << "Can't change feed state from " << getModeString(old) << " to " << getModeString(mode) << '.';
            throw DomainException(text.text());
        }
        log(msg(Levels::Trace) << "Change feed mode from " << getModeString(old) << " to " << getModeString(mode)
                                  << '.');
        // Stored before the step runs, because the step may re-enter setMode. A client without
        // books completes inside startSnapshotRecovery, and the nested change to Live passes the
        // check above only because mode_ already says SnapshotInProgress. Nothing after the switch
        // writes mode_, so the nested result stands. If the step throws, the new mode stays.
        mode_ = mode;
        switch (mode)
        {
        case FeedMode::Stopped:
            // A forced stop of a client that is already stopped gets this far but must not reset
            // or stop the feeds again.
            if (old != FeedMode::Stopped)
                stopFeedsAndReset();
            break;
        case FeedMode::SnapshotInProgress:
            startSnapshotRecovery(old);
            break;
        case FeedMode::Live:
            switchFromSnapshotToLive();
            break;
        case FeedMode::LiveOnly:
            startLiveOnlyMode();
            break;
        }
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "setMode");
        throw;
    }
}

void FeedClient::startFeeds(std::uint64_t flags)
{
    log(msg(Levels::Trace) << "Start feeds (flags=" << flags << ").");
    // A running feed is left alone. A recovery that begins in Live mode therefore keeps the live
    // feed running and starts only the snapshot feed.
    if ((flags & FeedType::Live) != 0 && !liveFeed_.isStarted())
        liveFeed_.start();
    if ((flags & FeedType::Snapshot) != 0 && !snapshotFeed_.isStarted())
        snapshotFeed_.start();
}

void FeedClient::stopFeeds(std::uint64_t flags)
{
    log(msg(Levels::Trace) << "Stop feeds (flags=" << flags << ").");
    // The check makes it harmless to ask for both feeds when only one runs, as when stopping from
    // Live mode.
    if ((flags & FeedType::Live) != 0 && liveFeed_.isStarted())
        liveFeed_.stop();
    if ((flags & FeedType::Snapshot) != 0 && snapshotFeed_.isStarted())
        snapshotFeed_.stop();
}

void FeedClient::addNewMarket(std::int32_t marketId, std::int32_t orderPriceDenominator)
{
    try
    {
        // Both collections are searched, so the check holds whichever kind of book the client's
        // depth uses.
        if (bookProcessor_.fullOrderDepthBooks().contains(marketId)
            || bookProcessor_.priceLevelBooks().contains(marketId))
        {
            log(msg(Levels::Debug) << "Market " << marketId << " has a book already");
            return;
        }
        log(msg(Levels::Debug) << "Add new market " << marketId << " with denominator " << orderPriceDenominator);
        // The book comes first: if its creation throws, the market id is not added to the list.
        // The longer list reaches listeners through invokeFeedStarted only when the client next
        // leaves the Stopped state.
        createBook(marketId, static_cast<std::uint32_t>(orderPriceDenominator), true);
        marketIds_.push_back(marketId);
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "addNewMarket");
        throw;
    }
}

void FeedClient::createBook(std::int32_t marketId, std::uint32_t denominator, bool touch)
{
    const std::uint64_t levels = levelsOf(bookDepth_);
    if (levels == 0)
        throw DomainException(unknownDepthText(bookDepth_));
    // Only full order depth keeps single orders; the other three depths share the price level book
    // and differ in the number of levels, for example 5 for TOP5PL and 1 for TOB.
    if (bookDepth_ == BookDepth::FOD)
        bookProcessor_.createFullOrderDepthBook(marketId, levels, denominator, touch);
    else
        bookProcessor_.createPriceLevelBook(marketId, levels, denominator, touch);
}

// The recovery.

void FeedClient::startSnapshotRecovery(FeedMode::Enum previousMode)
{
    // Used for the first start and for each restart. It clears the old books first, then either
    // gives up on snapshots or spends one attempt and starts both feeds.
    log(msg(Levels::Trace) << "Starting snapshot recovery...");
    reset();
    // Both feeds must hold their blocks before they are started below; otherwise live messages
    // could reach books that have no snapshot yet.
    liveFeed_.setQueueMode(true);
    snapshotFeed_.setQueueMode(true);
    log(msg(Levels::Debug) << "Available snapshots count is " << snapshotAttemptsLeft_);
    if (snapshotAttemptsLeft_ == 0)
    {
        // Marking the books complete calls onBooksStateChanged, which reads this flag to choose
        // LiveOnly. The flag must drop again on failure too, or a later recovery that really
        // received its snapshots would end in LiveOnly.
        completingWithoutSnapshot_ = true;
        try
        {
            bookProcessor_.markAllBooksAsComplete();
        }
        catch (...)
        {
            completingWithoutSnapshot_ = false;
            throw;
        }
        completingWithoutSnapshot_ = false;
        // Has no effect when the completion report has already switched the mode; it ensures
        // LiveOnly when no such report came.
        setMode(FeedMode::LiveOnly, false);
        // A client configured without recovery knows; one whose attempts ran
        // out is told that its books were never recovered.
        if (options_.maximumNumberOfSnaphotRecoveryAttempts != 0)
            warnListeners("Snapshot recovery attempts are used up; books are built from the live feed only.");
        return;
    }
    // With 2 attempts configured, the first recovery leaves 1 and the second leaves 0; a third
    // start finds 0 and goes LiveOnly. A negative count is not lowered and so never reaches 0.
    // Nothing here refills the count, so it covers the whole life of the client.
    if (snapshotAttemptsLeft_ > 0)
        --snapshotAttemptsLeft_;
    // A restart during a running recovery keeps the first start time, so repeated feed errors
    // share one timeout and cannot extend it.
    if (previousMode != FeedMode::SnapshotInProgress)
        snapshotRecoveryStartMs_ = clock_();
    // Started before the state is reported, so listeners learn of the recovery once both feeds
    // have been told to start.
    startFeeds(FeedType::Live | FeedType::Snapshot);
    setState(FeedState::SnapshotInProgress);
    // No book waits for a snapshot: the recovery is complete already.
    if (bookProcessor_.fullOrderDepthBooks().size() + bookProcessor_.priceLevelBooks().size() == 0)
        bookProcessor_.markAllBooksAsComplete();
}

// Unlike startLiveOnlyMode, this does not reset: the books just filled from the snapshots must
// survive.
void FeedClient::switchFromSnapshotToLive()
{
    log(msg(Levels::Trace) << "Snapshot has been received. Switching to live mode...");
    stopFeeds(FeedType::Snapshot);
    startFeeds(FeedType::Live);
    // Ends the holding of live blocks before Ready is reported, so the books can catch up first.
    liveFeed_.setQueueMode(false);
    setState(FeedState::Ready);
}

void FeedClient::startLiveOnlyMode()
{
    log(msg(Levels::Trace) << "Starting live only mode...");
    // Throws away books that a broken-off recovery may have filled only in part; they are rebuilt
    // from live messages.
    reset();
    stopFeeds(FeedType::Snapshot);
    startFeeds(FeedType::Live);
    liveFeed_.setQueueMode(false);
    setState(FeedState::Ready);
}

void FeedClient::stopFeedsAndReset()
{
    log(msg(Levels::Trace) << "Stop feeds and reset feed client.");
    reset();
    stopFeeds(FeedType::Live | FeedType::Snapshot);
    setState(FeedState::Stopped);
}

// Clears the books and both feeds but keeps the market list, the attempts left, the recovery start
// time, the mode and the state, which the restart logic relies on.
void FeedClient::reset()
{
    log(msg(Levels::Trace) << "Reset state.");
    bookProcessor_.reset();
    liveFeed_.resetState();
    snapshotFeed_.resetState();
}

void FeedClient::setState(FeedState::Enum state)
{
    if (state == state_)
        return;
    const FeedState::Enum old = state_;
    // Changed before listeners are called, so a listener that asks getState sees the new state.
    state_ = state;
    log(msg(Levels::Trace) << "Change feed state from " << FeedState::toString(old) << " to "
                              << FeedState::toString(state) << '.');
    // Start and stop are reported only on leaving or entering Stopped. A move between
    // SnapshotInProgress and Ready reaches only the client listener.
    if (old == FeedState::Stopped)
        listenerHolder_.invokeFeedStarted(feedId_, marketIds_);
    if (state == FeedState::Stopped)
        listenerHolder_.invokeFeedStopped(feedId_);
    if (feedClientListener_ != nullptr)
        feedClientListener_->onFeedStateChanged(feedId_, state);
}

bool FeedClient::checkRecoveryTimeout()
{
    const std::int64_t timeoutMs = options_.snapshotRecoveryTimeoutInMilliseconds;
    // A timeout of zero or less turns the check off, and the recovery may run without limit.
    if (timeoutMs <= 0)
        return false;
    const std::int64_t elapsedMs = clock_() - snapshotRecoveryStartMs_;
    // The limit itself is still in time: with a timeout of 5000 ms, 5000 ms elapsed continues the
    // recovery and 5001 ms ends it.
    if (elapsedMs <= timeoutMs)
        return false;
    Util::TextBuilder text;
    text << "Snapshot recovery timeout. Spent " << elapsedMs << " ms with timeout value " << timeoutMs << " ms.";
    warnListeners(text.text());
    setMode(FeedMode::LiveOnly, false);
    return true;
}

void FeedClient::warnListeners(const std::string& text)
{
    log(msg(Levels::Warning) << text);
    listenerHolder_.invokeWarning(Warning(name(), KnownWarnings::Generic, text));
}

void FeedClient::onBooksStateChanged(BookState::Enum state)
{
    try
    {
        log(msg(Levels::Trace) << "Change order books state to "
                                  << (state == BookState::Initial ? "Initial"
                                         : state == BookState::LoadingSnapshot ? "LoadingSnapshot"
                                         : state == BookState::Complete        ? "Complete"
                                                                               : "Unknown")
                                  << '.');
        // Only completion during a recovery moves the mode. Reports caused by a reset, or arriving
        // in another mode, are just logged.
        if (mode_ == FeedMode::SnapshotInProgress && state == BookState::Complete)
            setMode(completingWithoutSnapshot_ ? FeedMode::LiveOnly : FeedMode::Live, false);
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onBooksStateChanged");
        throw;
    }
}

// Feed events.

void FeedClient::invokeMulticastMessageBlockBegin(FeedType::Enum feedType, MessageInfo& info)
{
    // A busy feed has no idle calls: the timeout is also checked here.
    if (mode_ == FeedMode::SnapshotInProgress && checkRecoveryTimeout())
        return;
    // The pointer is borrowed from the feed for the length of the block and cleared at block end.
    // Live and snapshot blocks have separate slots, so neither overwrites the other.
    if (feedType == FeedType::Live)
        liveBlockInfo_ = &info;
    else
        snapshotBlockInfo_ = &info;
    listenerHolder_.invokeMulticastMessageBlockBegin(feedId_, info);
}

void FeedClient::invokeMulticastMessageBlockEnd(FeedType::Enum feedType)
{
    // A reference to the slot, so that it can be emptied before the processor is called; an
    // exception there then leaves no pointer to a finished block. An end without a recorded begin
    // finds null and does nothing.
    MessageInfo*& slot = feedType == FeedType::Live ? liveBlockInfo_ : snapshotBlockInfo_;
    MessageInfo* info = slot;
    slot = nullptr;
    if (info != nullptr)
        bookProcessor_.onMulticastMessageBlockEnd(feedId_, *info);
}

void FeedClient::onFeedFirstMessageReceived(FeedType::Enum feedType, std::int32_t sequenceNumber)
{
    try
    {
        // Only the live feed's first message during a recovery matters: it fixes the point from
        // which live data is held.
        if (mode_ != FeedMode::SnapshotInProgress || feedType != FeedType::Live)
            return;
        log(msg(Levels::Debug) << "First message received from live feed with sequence number " << sequenceNumber);
        // The processor must know this number before the snapshot feed is released, as it decides
        // which snapshots are recent enough to join up with the held live messages.
        bookProcessor_.setFirstLiveMessageSequenceNumber(sequenceNumber);
        snapshotFeed_.setQueueMode(false);
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onFeedFirstMessageReceived");
        throw;
    }
}

void FeedClient::onFeedError(FeedType::Enum feedType, KnownErrors::Enum code, const std::string& text)
{
    try
    {
        log(msg(Levels::Error) << "Feed error detected for " << FeedType::toString(feedType) << " feed");
        listenerHolder_.invokeFeedError(feedId_, code, text);
        // Listeners hear of the error before the restart changes the books. Forced, because the
        // error may come while a recovery is already running.
        setMode(FeedMode::SnapshotInProgress, true);
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onFeedError");
        throw;
    }
}

void FeedClient::onFeedWarning(FeedType::Enum feedType, KnownWarnings::Enum code, const std::string&)
{
    try
    {
        log(msg(Levels::Warning) << "Feed warning detected for " << FeedType::toString(feedType) << " feed");
        // These three codes are only logged and leave the books as they are; any other code
        // restarts the recovery and so spends an attempt, if one is left.
        if (code == KnownWarnings::NoNetworkActivity || code == KnownWarnings::ListenerFailure
            || code == KnownWarnings::NoUdsForMarketType)
            return;
        setMode(FeedMode::SnapshotInProgress, true);
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onFeedWarning");
        throw;
    }
}

void FeedClient::onFeedIdle(FeedType::Enum)
{
    try
    {
        // Lets a recovery time out even when no blocks arrive, since the check at block begin
        // would then not run.
        if (mode_ == FeedMode::SnapshotInProgress)
            checkRecoveryTimeout();
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onFeedIdle");
        throw;
    }
}

void FeedClient::onFeedSessionNumberChange(std::int16_t previousSession, std::int16_t newSession)
{
    try
    {
        log(msg(Levels::Debug) << "Session number change detected. Handler will be restarted.");
        listenerHolder_.invokeSessionNumberChange(feedId_, previousSession, newSession);
        // Listeners are told first, then the feeds stop, and the callback runs last on a stopped
        // client. The callback must not be empty: calling an empty std::function throws
        // std::bad_function_call.
        setMode(FeedMode::Stopped, true);
        restartCallback_();
    }
    catch (Quarn::Exception& e)
    {
        addFrame(e, "onFeedSessionNumberChange");
        throw;
    }
}

// Message routing.

template <typename Message> void FeedClient::deliverIfCurrent(const Message& message, MessageInfo& info)
{
    // The market may have either kind of book, so both are tried. With a snapshot at sequence
    // number 500, message 500 is dropped and 501 is delivered; a market without a book drops its
    // messages silently.
    const OrderBookProcessor::OrderBookImpl* book = bookProcessor_.fullOrderDepthBooks().find(message.marketId);
    if (book == nullptr)
        book = bookProcessor_.getPriceLevelBook(message.marketId);
    if (book != nullptr && info.sequenceNumber > book->snapshotSequenceNumber)
        listenerHolder_.invokeMessage(message, info);
}

template <typename Message> void FeedClient::onNewDefinition(const Message& message, MessageInfo& info)
{
    // Passed to the listeners, which can clear it to decline the market. The definition itself is
    // delivered in either case, even for a market that already has a book.
    bool accept = true;
    listenerHolder_.invokeMessage(message, accept, info);
    if (!accept)
        return;
    if (bookProcessor_.fullOrderDepthBooks().contains(message.marketId)
        || bookProcessor_.priceLevelBooks().contains(message.marketId))
        return;
    // Read only for markets without a book, so a repeated definition returns above whatever its
    // digit is.
    const char digit = message.orderPriceDenominator;
    if (digit < '0' || digit > '9')
    {
        Util::TextBuilder text;
        // The cast through unsigned char keeps the printed code from being negative on platforms
        // where char is signed.
        text << "Order price denominator of new market " << message.marketId << " is not a digit (code "
             << static_cast<std::int32_t>(static_cast<unsigned char>(digit)) << ')';
        throw DomainException(text.text());
    }
    // Multiplies by 10 once per step from '0' up to the digit: '0' gives 1, '2' gives 100. The
    // largest, '9', gives 1000000000, which still fits in 32 bits.
    std::int32_t denominator = 1;
    for (char d = '0'; d < digit; ++d)
        denominator *= 10;
    addNewMarket(message.marketId, denominator);
}

// The macros below generate one onMulticastMessage overload per message type, grouped by route. A
// new message type needs an entry in exactly one group, because a second entry would define the
// same overload twice.
#define QUARN_ICE_ROUTE_TO_BOOKS(Class, handler)                                                                       \
    void FeedClient::onMulticastMessage(const Class& message, MessageInfo& info)                                       \
    {                                                                                                                  \
        bookProcessor_.handler(message, info);                                                                         \
    }
// These messages go on without a sequence check here; comparing them with the snapshots is left to
// the processor.
QUARN_ICE_ROUTE_TO_BOOKS(MarketSnapshot, onMarketSnapshot)
QUARN_ICE_ROUTE_TO_BOOKS(MarketSnapshotOrder, onMarketSnapshotOrder)
QUARN_ICE_ROUTE_TO_BOOKS(MarketSnapshotPriceLevel, onMarketSnapshotPriceLevel)
QUARN_ICE_ROUTE_TO_BOOKS(AddModifyOrder, onAddModifyOrder)
QUARN_ICE_ROUTE_TO_BOOKS(DeleteOrder, onDeleteOrder)
QUARN_ICE_ROUTE_TO_BOOKS(Trade, onTrade)
QUARN_ICE_ROUTE_TO_BOOKS(AddPriceLevel, onAddPriceLevel)
QUARN_ICE_ROUTE_TO_BOOKS(ChangePriceLevel, onChangePriceLevel)
QUARN_ICE_ROUTE_TO_BOOKS(DeletePriceLevel, onDeletePriceLevel)
QUARN_ICE_ROUTE_TO_BOOKS(BundleMarker, onBundleMarker)
#undef QUARN_ICE_ROUTE_TO_BOOKS

#define QUARN_ICE_ROUTE_TO_LISTENERS(Class)                                                                            \
    void FeedClient::onMulticastMessage(const Class& message, MessageInfo& info)                                       \
    {                                                                                                                  \
        listenerHolder_.invokeMessage(message, info);                                                                  \
    }
QUARN_ICE_ROUTE_TO_LISTENERS(OldStyleOptionsTradeAndMarketStats)
QUARN_ICE_ROUTE_TO_LISTENERS(SystemText)
QUARN_ICE_ROUTE_TO_LISTENERS(SpecialField)
QUARN_ICE_ROUTE_TO_LISTENERS(FixingIndicativePrice)
QUARN_ICE_ROUTE_TO_LISTENERS(FixingLockdown)
QUARN_ICE_ROUTE_TO_LISTENERS(FixingTransition)
#undef QUARN_ICE_ROUTE_TO_LISTENERS

#define QUARN_ICE_ROUTE_IF_CURRENT(Class)                                                                              \
    void FeedClient::onMulticastMessage(const Class& message, MessageInfo& info)                                       \
    {                                                                                                                  \
        deliverIfCurrent(message, info);                                                                               \
    }
QUARN_ICE_ROUTE_IF_CURRENT(SpotMarketTrade)
QUARN_ICE_ROUTE_IF_CURRENT(InvestigatedTrade)
QUARN_ICE_ROUTE_IF_CURRENT(CancelledTrade)
QUARN_ICE_ROUTE_IF_CURRENT(MarketStatistics)
QUARN_ICE_ROUTE_IF_CURRENT(MarketStateChange)
QUARN_ICE_ROUTE_IF_CURRENT(OpenInterest)
QUARN_ICE_ROUTE_IF_CURRENT(OpenPrice)
QUARN_ICE_ROUTE_IF_CURRENT(ClosePrice)
QUARN_ICE_ROUTE_IF_CURRENT(SettlementPrice)
QUARN_ICE_ROUTE_IF_CURRENT(MarkerIndexPrices)
QUARN_ICE_ROUTE_IF_CURRENT(EndOfDayMarketSummary)
QUARN_ICE_ROUTE_IF_CURRENT(MarketEvent)
QUARN_ICE_ROUTE_IF_CURRENT(PreOpenPriceIndicator)
QUARN_ICE_ROUTE_IF_CURRENT(Rfq)
QUARN_ICE_ROUTE_IF_CURRENT(OptionOpenInterest)
QUARN_ICE_ROUTE_IF_CURRENT(OptionSettlementPrice)
QUARN_ICE_ROUTE_IF_CURRENT(IntervalPriceLimitNotification)
#undef QUARN_ICE_ROUTE_IF_CURRENT

#define QUARN_ICE_ROUTE_DEFINITION(Class)                                                                              \
    void FeedClient::onMulticastMessage(const Class& message, MessageInfo& info)                                       \
    {                                                                                                                  \
        onNewDefinition(message, info);                                                                                \
    }
QUARN_ICE_ROUTE_DEFINITION(NewFuturesStrategyDefinition)
QUARN_ICE_ROUTE_DEFINITION(NewOptionsStrategyDefinition)
QUARN_ICE_ROUTE_DEFINITION(NewOptionsMarketDefinition)
QUARN_ICE_ROUTE_DEFINITION(NewExpiry)
#undef QUARN_ICE_ROUTE_DEFINITION

}
}
}
}
