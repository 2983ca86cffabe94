// FeedClient: one subscription slot of the ICE handler, that is one multicast
// group at one book depth (internal).
//
// A client pairs the live and the snapshot feed of the slot, owns the order
// book processor with the books of the slot's markets, routes every decoded
// message to the processor or to the client's listeners, and runs the
// snapshot recovery:
//
//   Stopped --construction / restart--> SnapshotInProgress
//       both feeds start in queue mode; the snapshot feed's blocks are held
//       until the live feed's first block is seen (its sequence number is
//       the oldest live message a snapshot must cover), the live feed's
//       until the books are complete.
//   SnapshotInProgress --books complete--> Live
//       the snapshot feed stops; the held live blocks are processed (the
//       processor drops what the snapshots already hold); state Ready.
//   SnapshotInProgress --timeout, or no attempt left--> LiveOnly
//       books reset and built from the live feed alone; state Ready.
//   any --feed error, most feed warnings--> SnapshotInProgress again
//   any --session number change--> Stopped, then the restart callback.
//
// Each started recovery uses one attempt (a negative count is unlimited);
// the recovery that used the last one still goes Live when it completes,
// and only the next restart finds none left and goes LiveOnly. Going
// LiveOnly on a timeout or for lack of attempts is reported to the client's
// WarningListener. The recovery timeout is checked on the feeds' idle calls
// and at every block begin while a recovery runs. A client without books
// completes its recovery at once.
//
// Thread safety: none. A client, its feeds and its processor are used by the
// one thread that drives the feeds (the feed handler's, or the log player's
// in replay).
#pragma once

#include "ice/feeds/DatagramSource.h"
#include "ice/feeds/Feed.h"
#include "ice/feeds/FeedAddress.h"
#include "ice/feeds/FeedClientListener.h"
#include "ice/feeds/FeedOwner.h"
#include "ice/feeds/Identifiers.h"
#include "ice/feeds/ListenerHolder.h"
#include "ice/feeds/MulticastMessageDispatcher.h"
#include "ice/feeds/OrderBookProcessor.h"
#include "ice/feeds/PoolManager.h"

#include "ice/settings/HandlerSettings.h"

#include "ice/protocol/Enumerations.h"

#include "ice/handler-core/GenericFeedHandler.h"
#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"

#include <cstdint>
#include <functional>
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

class FeedClient : public Logging::LogFacility, public FeedOwner, public OrderBookProcessorListener
{
public:
    struct FeedMode
    {
        enum Enum : std::int32_t
        {
            Stopped = 0,
            SnapshotInProgress = 1,
            Live = 2,
            LiveOnly = 3
        };
    };

    // One subscribed market.
    struct MarketDesc
    {
        std::int32_t marketId;
        std::int32_t orderPriceDenominator;
    };
    using MarketDescs = std::vector<MarketDesc>;

    using RestartCallback = std::function<void()>;
    // Wall-clock milliseconds since 1970, for the recovery timeout.
    using Clock = std::function<std::int64_t()>;

    // Levels reserved for the aggregated view of a full-order-depth book.
    static constexpr std::uint64_t FULL_ORDER_DEPTH_LEVELS = 32;

    // Builds both feeds (the first address is the live one), the processor
    // and one book per market, then starts the snapshot recovery (or goes
    // LiveOnly at once when the options allow none: a timeout of 0 or 0
    // attempts). `logger`, `parentFacility` and `feedClientListener` may be
    // null; `source` is null in live operation. Without `clock` the
    // system's wall clock is used. Throws DomainException "Unknown book depth
    // <n>" for a depth of no book kind, what the feeds' constructors throw,
    // and what the recovery start throws; a Quarn::Exception gets the frame
    // "FeedClient".
    FeedClient(FeedId feedId, HandlerCore::MarketData::GenericFeedHandler& feedHandler,
        MulticastMessageDispatcher& dispatcher, const PoolManagerPtr& poolManager,
        const SnapshotRecoveryOptions& options, const FeedAddressPair& addresses, const MarketDescs& markets,
        BookDepth::Enum bookDepth, std::int64_t heartbeatIntervalMs, std::uint64_t sequenceGapMargin,
        std::uint64_t gapTimeoutMs, ListenerHolder& listenerHolder, Logging::Logger* logger,
        const Logging::LogFacility* parentFacility, FeedClientListener* feedClientListener,
        DatagramSource* source, bool trackTopOfTheBookOnly, const RestartCallback& restartCallback,
        const Clock& clock = Clock());
    // setMode(Stopped) (failures swallowed), then releases the processor and
    // the feeds.
    ~FeedClient() override;

    // The recovery state machine (see the file comment). Throws
    // DomainException "Unexpected feed mode <n>" for a mode above 3, and
    // "Can't change feed state from <mode> to <mode>." for Live or LiveOnly
    // requested from any mode but SnapshotInProgress (the mode is not
    // changed then); a Quarn::Exception gets the frame "setMode".
    void setMode(FeedMode::Enum mode, bool force);
    FeedMode::Enum getMode() const noexcept { return mode_; }
    FeedState::Enum getState() const noexcept { return state_; }
    // "Stopped", "SnapshotInProgress", "Live", "LiveOnly", else "Unknown".
    static const char* getModeString(FeedMode::Enum mode) noexcept;

    // Starts / stops each flagged feed (FeedType values as bits) that is not
    // running / running, the live feed first.
    void startFeeds(std::uint64_t flags);
    void stopFeeds(std::uint64_t flags);

    // Adds the market to the market list and a book of the client's depth
    // over `orderPriceDenominator`, counted as touched in the current block.
    // A market that has a book already changes nothing.
    void addNewMarket(std::int32_t marketId, std::int32_t orderPriceDenominator);

    const MarketIds& marketIds() const noexcept { return marketIds_; }
    std::int32_t snapshotAttemptsLeft() const noexcept { return snapshotAttemptsLeft_; }
    Feed& liveFeed() noexcept { return liveFeed_; }
    Feed& snapshotFeed() noexcept { return snapshotFeed_; }
    OrderBookProcessor& bookProcessor() noexcept { return bookProcessor_; }

    // FeedOwner: the feed events.
    void invokeMulticastMessageBlockBegin(FeedType::Enum feedType, MessageInfo& info) override;
    void invokeMulticastMessageBlockEnd(FeedType::Enum feedType) override;
    void onFeedFirstMessageReceived(FeedType::Enum feedType, std::int32_t sequenceNumber) override;
    void onFeedError(FeedType::Enum feedType, KnownErrors::Enum code, const std::string& text) override;
    void onFeedWarning(FeedType::Enum feedType, KnownWarnings::Enum code, const std::string& text) override;
    void onFeedIdle(FeedType::Enum feedType) override;
    void onFeedSessionNumberChange(std::int16_t previousSession, std::int16_t newSession) override;

    // FeedOwner: message routing. Book messages go to the processor; the
    // status texts and fixings to the listeners; the other market messages
    // to the listeners when their market has a book and they are newer than
    // the book's snapshot; new market definitions to the listeners, then,
    // unless a listener declined them, to addNewMarket with a denominator of
    // 10 to the power of their digit (a character outside '0' to '9' throws
    // DomainException and adds nothing).
#define QUARN_ICE_DECLARE_ROUTE(Class) void onMulticastMessage(const Class& message, MessageInfo& info) override;
    QUARN_ICE_DISPATCHED_MESSAGES(QUARN_ICE_DECLARE_ROUTE)
#undef QUARN_ICE_DECLARE_ROUTE

    // OrderBookProcessorListener.
    void onBooksStateChanged(BookState::Enum state) override;

private:
    template <typename Message> void deliverIfCurrent(const Message& message, MessageInfo& info);
    template <typename Message> void onNewDefinition(const Message& message, MessageInfo& info);
    void createBook(std::int32_t marketId, std::uint32_t denominator, bool touch);
    void startSnapshotRecovery(FeedMode::Enum previousMode);
    void switchFromSnapshotToLive();
    void startLiveOnlyMode();
    void stopFeedsAndReset();
    void reset();
    void setState(FeedState::Enum state);
    // True when the recovery ran out of time and the client went LiveOnly.
    bool checkRecoveryTimeout();
    void warnListeners(const std::string& text);

    template <typename Chain> void log(const Chain& message)
    {
        if (logger_ != nullptr)
            logger_->log(message);
    }

    const FeedId feedId_;
    ListenerHolder& listenerHolder_;
    FeedClientListener* feedClientListener_;
    Logging::Logger* logger_;
    SnapshotRecoveryOptions options_;
    Feed liveFeed_;
    Feed snapshotFeed_;
    OrderBookProcessor bookProcessor_;
    MarketIds marketIds_;
    // Wall-clock milliseconds since 1970 (clock_) when the recovery began.
    std::int64_t snapshotRecoveryStartMs_;
    FeedMode::Enum mode_;
    FeedState::Enum state_;
    const BookDepth::Enum bookDepth_;
    std::int32_t snapshotAttemptsLeft_;
    MessageInfo* snapshotBlockInfo_;
    MessageInfo* liveBlockInfo_;
    RestartCallback restartCallback_;
    Clock clock_;
    // Set while a recovery without attempts marks the books complete: their
    // completion then leads to LiveOnly, not Live.
    bool completingWithoutSnapshot_;
};

}
}
}
}
