// The settings records of a handler and of a session, and their texts.
//
// HandlerSettings configure a handler once, when it is constructed;
// SessionSettings each start; InstrumentSelection narrows the securities
// kept. Records are plain values with public fields; their default member
// values are the defaults listed beside each field.
//
// Every record has a text, a bracketed list of name=value pairs that the
// handler writes into its log at start. Log replay reads the session settings
// back from that text, so keys, their order and the renderings are a file
// format: integers in plain decimal, booleans "true" or "false", strings as
// they are (unescaped), enumerations by name, nested records by their own
// text. The texts add no blanks of their own. Each toStr appends.
//
// Thread safety: values and reentrant functions.
#pragma once

#include "cme/base/MemoryPool.h"
#include "cme/base/SettingsEnumerations.h"
#include "cme/protocol/Decimal.h"
#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

// The part common to both kinds of feed group.
template <typename Layout>
struct FeedSettingsBase
{
    explicit FeedSettingsBase(Layout defaultLayout) noexcept
        : layout(defaultLayout)
    {
    }

    // Which of the A and B feeds are joined and how they back each other up.
    Layout layout;
    // Seconds without data after which a joined feed counts as silent.
    // Default 30.
    std::uint32_t heartbeatInterval = 30;
    // Interfaces of the A and B feeds: names separated by ";", "," or blanks;
    // empty for the system's default. Default empty.
    std::string feedANetworkInterfaces;
    std::string feedBNetworkInterfaces;
};

// A group of recovery feeds (instrument, snapshot, MBO snapshot). Default
// layout FeedAWithFailoverToFeedB.
struct QUARN_API RecoveryFeedSettings : FeedSettingsBase<RecoveryFeedLayout::Enum>
{
    RecoveryFeedSettings() noexcept
        : FeedSettingsBase(RecoveryFeedLayout::FeedAWithFailoverToFeedB)
    {
    }
};

// The incremental feeds. Default layout BothFeedsWithArbitrage.
struct QUARN_API RealtimeFeedSettings : FeedSettingsBase<RealtimeFeedLayout::Enum>
{
    RealtimeFeedSettings() noexcept
        : FeedSettingsBase(RealtimeFeedLayout::BothFeedsWithArbitrage)
    {
    }

    // Widest gap, in sequence numbers, over which early packets wait for a
    // missing one. Default 100.
    std::uint32_t outOfOrderPacketMaxInterval = 100;
    // Microseconds to wait for a missing packet before giving up on it,
    // counted from the receipt of the first packet beyond it (when the gap
    // shows), not from the last packet in sequence. When the wait runs
    // out, the feed engine's worker reads the channel's sockets up to that
    // instant and gives the packet up only if it is still missing, also
    // when nothing arrives. Default 10,000.
    std::uint32_t lostPacketWaitTime = 10000;
};

struct QUARN_API FeedSettings
{
    // Path of the exchange connectivity file. Default empty.
    std::string connectivityConfigurationFile;
    // Capacity of each packet buffer in bytes. Default 1420, the largest
    // MDP 3.0 datagram.
    std::uint16_t maxPacketSize = 1420;
    RecoveryFeedSettings instrumentFeeds;
    RealtimeFeedSettings incrementalFeeds;
    RecoveryFeedSettings snapshotFeeds;
    RecoveryFeedSettings mboSnapshotFeeds;
};

// When enabled, a best-bid-or-offer update is reported only when the tracked
// value moved by more than threshold × the magnitude of its previous value.
// Default disabled, threshold 0.
struct QUARN_API BboThreshold
{
    Decimal threshold;
    bool enabled = false;
};

struct QUARN_API MboBboTracking
{
    BboThreshold price;
};

struct QUARN_API DirectBboTracking
{
    BboThreshold price;
    BboThreshold quantity;
    BboThreshold numberOfOrders;
};

struct QUARN_API ImpliedBboTracking
{
    BboThreshold price;
    BboThreshold quantity;
};

// Which books are kept, their depths, and best-bid-and-offer tracking.
struct QUARN_API BookManagement
{
    // Market-by-order books. Default not kept.
    struct MboBooks
    {
        bool maintain = false;
        MboBboTracking bboTracking;
    };

    // Direct market-by-price books. Default kept, depth 10.
    struct DirectBooks
    {
        bool maintain = true;
        DirectBboTracking bboTracking;
        // Depth for a security met before its definition.
        std::uint8_t defaultDepth = 10;
    };

    // Implied market-by-price books. Default kept, depth 2.
    struct ImpliedBooks
    {
        bool maintain = true;
        ImpliedBboTracking bboTracking;
        std::uint8_t defaultDepth = 2;
    };

    // Consolidated books (direct and implied merged). Default not kept.
    struct ConsolidatedBooks
    {
        bool maintain = false;
        ImpliedBboTracking bboTracking;
    };

    MboBooks mboBooks;
    DirectBooks directBooks;
    ImpliedBooks impliedBooks;
    ConsolidatedBooks consolidatedBooks;
    // Default OnEndOfEvent.
    BookUpdateNotification::Enum updateNotification = BookUpdateNotification::OnEndOfEvent;
};

// Extra debug records in the log. Default all off.
struct QUARN_API HandlerDebugLoggingSettings
{
    // Feed events (each packet received, each TCP message sent).
    bool traceFeeds = false;
    // Each logged packet followed by its messages as text.
    MessageTracing::Enum traceMessages = MessageTracing::Disabled;
    // Each reported book update with the book's text.
    bool traceBooks = false;
};

struct QUARN_API HandlerSettings
{
    // Channel number; selects the channel's record of the connectivity
    // file. Default 0.
    std::uint32_t channel = 0;
    FeedSettings feedSettings;
    // Default SummaryLevel.
    TradeProcessing::Enum tradeProcessing = TradeProcessing::SummaryLevel;
    BookManagement bookManagement;
    // Most incremental packets queued while realtime processing is
    // suspended. Default 100,000.
    std::uint32_t recoveryQueueMaxSize = 100000;
    // Path of the instrument cache file; empty for none. Default empty.
    std::string instrumentCache;
    HandlerDebugLoggingSettings debugLogging;
    // Default {16, 16, 256, 2}.
    MemoryPoolSettings memoryPool;
};

struct QUARN_API SessionSettings
{
    JoinRecoveryOptions::Enum joinRecovery = JoinRecoveryOptions::InstrumentsAndMarketState;
    GapAndErrorHandlingOptions::Enum gapAndErrorHandling = GapAndErrorHandlingOptions::RecoverMarketState;
    MarketRecoveryOptions::Enum marketRecovery = MarketRecoveryOptions::BothMboAndMbp;
};

// The securities kept; an empty list places no constraint. Default all empty.
struct QUARN_API InstrumentSelection
{
    std::vector<std::int32_t> securityIds;
    std::vector<std::string> securityGroups;
    std::vector<std::string> symbols;
    std::vector<std::string> assets;
};

// "[channel=..,recoveryQueueMaxSize=..,instrumentCache=..,feedSettings=..,
// tradeProcessing=..,bookManagement=..,debugLogging=..,memoryPool=..]"
QUARN_API void toStr(std::string& out, const HandlerSettings& settings);
// "[connectivityConfigurationFile=..,maxPacketSize=..,instrumentFeeds=..,
// snapshotFeeds=..,mboSnapshotFeeds=..,incrementalFeeds=..]"
QUARN_API void toStr(std::string& out, const FeedSettings& settings);
// "[layout=..,heartbeatInterval=..,feedANetworkInterfaces=..,
// feedBNetworkInterfaces=..]"
QUARN_API void toStr(std::string& out, const RecoveryFeedSettings& settings);
// The recovery group's keys, then ",outOfOrderPacketMaxInterval=..,
// lostPacketWaitTime=.." before the "]".
QUARN_API void toStr(std::string& out, const RealtimeFeedSettings& settings);
// "[joinRecovery=..,gapAndErrorHandling=..,marketRecovery=..]": read back by
// log replay, which expects exactly these keys in this order.
QUARN_API void toStr(std::string& out, const SessionSettings& settings);
// "[traceFeeds=..,traceMessages=..,traceBooks=..]"
QUARN_API void toStr(std::string& out, const HandlerDebugLoggingSettings& settings);
// "[updateNotification=..,mboBooks=[maintain=..,bboTracking=..],
// directBooks=[maintain=..,bboTracking=..][defaultDepth=..],
// impliedBooks=[maintain=..,bboTracking=..][defaultDepth=..],
// consolidatedBooks=[maintain=..,bboTracking=..]]"
QUARN_API void toStr(std::string& out, const BookManagement& settings);
// "[enabled=..,threshold=..]", the threshold in plain decimal (0.25).
QUARN_API void toStr(std::string& out, const BboThreshold& threshold);
// "[price=..]"
QUARN_API void toStr(std::string& out, const MboBboTracking& tracking);
// "[price=..,quantity=..,numberOfOrders=..]"
QUARN_API void toStr(std::string& out, const DirectBboTracking& tracking);
// "[price=..,quantity=..]"
QUARN_API void toStr(std::string& out, const ImpliedBboTracking& tracking);
// "[securityIds=..][securityGroups=..][symbols=..][assets=..]", each list
// joined by "," or "<empty>".
QUARN_API void toStr(std::string& out, const InstrumentSelection& selection);

}
