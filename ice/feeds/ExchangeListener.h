// The client's listener of decoded exchange messages.
//
// Derive from ExchangeListener, override the callbacks you need and register
// the object with the handler; every callback that is not overridden does
// nothing (a definition callback then leaves the accept flag at true, so
// every market is taken). The library keeps a plain pointer: the object
// belongs to the client and must outlive the handler.
//
// Every reference a callback receives is valid only until the callback
// returns: the library reuses the objects for the next message. Copy what you
// want to keep.
//
// Thread safety: callbacks are made synchronously on the library thread that
// produced the message: multicast messages on the feed handler's thread (the
// log player's thread during a replay), the TCP definitions and onStripInfo
// on the product-definition session's thread. The library serialises nothing
// between those threads. An exception thrown by a callback is caught and
// logged by the library; it never unwinds into the library.
#pragma once

#include "ice/protocol/FuturesDefinitions.h"
#include "ice/protocol/MarketDefinitions.h"
#include "ice/protocol/MessageInfo.h"
#include "ice/protocol/OptionsDefinitions.h"
#include "ice/protocol/OrderBookMessages.h"
#include "ice/protocol/SpecialField.h"
#include "ice/protocol/StatisticsMessages.h"
#include "ice/protocol/StatusMessages.h"
#include "ice/protocol/StripInfo.h"
#include "ice/protocol/TradeMessages.h"

#include "foundation/Export.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// The callbacks take one of four forms:
//   (message, info)          a multicast message with its MessageInfo;
//   (message, accept, info)  a multicast market definition;
//   (message, accept)        a product or strategy definition of the TCP session;
//   (message)                onStripInfo.
//
// The accept flag is true on entry. Set it to false to decline the market the
// definition describes: a declined multicast definition gets no book, a
// declined TCP definition is left out of the multicast subscription and the
// books. The callback has been made in either case.
//
// The comment after each callback gives the message's type character.
class QUARN_API ExchangeListener
{
public:
    virtual ~ExchangeListener();

    virtual void onAddModifyOrder(const AddModifyOrder& message, const MessageInfo& info);            // 'E'
    virtual void onAddPriceLevel(const AddPriceLevel& message, const MessageInfo& info);              // 't'
    virtual void onBundleMarker(const BundleMarker& message, const MessageInfo& info);                // 'T'
    virtual void onCancelledTrade(const CancelledTrade& message, const MessageInfo& info);            // 'I'
    virtual void onChangePriceLevel(const ChangePriceLevel& message, const MessageInfo& info);        // 's'
    virtual void onClosePrice(const ClosePrice& message, const MessageInfo& info);                    // 'c'
    virtual void onDeleteOrder(const DeleteOrder& message, const MessageInfo& info);                  // 'F'
    virtual void onDeletePriceLevel(const DeletePriceLevel& message, const MessageInfo& info);        // 'r'
    virtual void onEndOfDayMarketSummary(const EndOfDayMarketSummary& message, const MessageInfo& info); // 'u'
    virtual void onFixingIndicativePrice(const FixingIndicativePrice& message, const MessageInfo& info); // '0'
    virtual void onFixingLockdown(const FixingLockdown& message, const MessageInfo& info);            // '4'
    virtual void onFixingTransition(const FixingTransition& message, const MessageInfo& info);        // '3'
    virtual void onFuturesProductDefinition(const FuturesProductDefinition& message, bool& accept);   // 'B', TCP
    virtual void onFuturesStrategyDefinition(const FuturesStrategyDefinition& message, bool& accept); // 'd', TCP
    virtual void onIntervalPriceLimitNotification(const IntervalPriceLimitNotification& message,
                                                  const MessageInfo& info);                           // 'V'
    virtual void onInvestigatedTrade(const InvestigatedTrade& message, const MessageInfo& info);      // 'H'
    virtual void onMarkerIndexPrices(const MarkerIndexPrices& message, const MessageInfo& info);      // 'z'
    virtual void onMarketEvent(const MarketEvent& message, const MessageInfo& info);                  // 'f'
    virtual void onMarketSnapshot(const MarketSnapshot& message, const MessageInfo& info);            // 'C'
    virtual void onMarketSnapshotOrder(const MarketSnapshotOrder& message, const MessageInfo& info);  // 'D'
    virtual void onMarketSnapshotPriceLevel(const MarketSnapshotPriceLevel& message,
                                            const MessageInfo& info);                                 // 'm'
    virtual void onMarketStateChange(const MarketStateChange& message, const MessageInfo& info);      // 'K'
    virtual void onMarketStatistics(const MarketStatistics& message, const MessageInfo& info);        // 'J'
    virtual void onNewExpiry(const NewExpiry& message, bool& accept, const MessageInfo& info);        // 'R'
    virtual void onNewFuturesStrategyDefinition(const NewFuturesStrategyDefinition& message, bool& accept,
                                                const MessageInfo& info);                             // '9'
    virtual void onNewOptionsMarketDefinition(const NewOptionsMarketDefinition& message, bool& accept,
                                              const MessageInfo& info);                               // 'l'
    virtual void onNewOptionsStrategyDefinition(const NewOptionsStrategyDefinition& message, bool& accept,
                                                const MessageInfo& info);                             // 'U'
    virtual void onOldStyleOptionsTradeAndMarketStats(const OldStyleOptionsTradeAndMarketStats& message,
                                                      const MessageInfo& info);                       // 'W'
    virtual void onOpenInterest(const OpenInterest& message, const MessageInfo& info);                // 'M'
    virtual void onOpenPrice(const OpenPrice& message, const MessageInfo& info);                      // 'N'
    virtual void onOptionOpenInterest(const OptionOpenInterest& message, const MessageInfo& info);    // 'v'
    virtual void onOptionSettlementPrice(const OptionSettlementPrice& message, const MessageInfo& info); // 'w'
    virtual void onOptionsProductDefinition(const OptionsProductDefinition& message, bool& accept);   // 'p', TCP
    virtual void onOptionsStrategyDefinition(const OptionsStrategyDefinition& message, bool& accept); // 'q', TCP
    virtual void onPreOpenPriceIndicator(const PreOpenPriceIndicator& message, const MessageInfo& info); // 'g'
    virtual void onRfq(const Rfq& message, const MessageInfo& info);                                  // 'k'
    virtual void onSettlementPrice(const SettlementPrice& message, const MessageInfo& info);          // 'O'
    virtual void onSpecialField(const SpecialField& message, const MessageInfo& info);                // 'b'
    virtual void onSpotMarketTrade(const SpotMarketTrade& message, const MessageInfo& info);          // 'Y'
    virtual void onStripInfo(const StripInfo& message);                                               // 'i', TCP
    virtual void onSystemText(const SystemText& message, const MessageInfo& info);                    // 'L'
    virtual void onTrade(const Trade& message, const MessageInfo& info);                              // 'G'
};

}
}
}
}
