// SecurityListener: what the handler makes of market data, security by
// security: definitions, book updates, statistics, trades, status and gaps.
//
// Every operation does nothing by default; most take the security concerned
// and a record of the message (and entry) behind the event. Records and
// books refer to the processing thread's data and are valid only during the
// call. Callbacks run under the channel's lock on the processing thread; an
// exception they throw is caught and dropped by the handler. Registering a
// SecurityListener makes the handler keep its security database even when
// it keeps no book. The listener belongs to the client and must outlive the
// handler.
#pragma once

#include "cme/books/ConsolidatedBook.h"
#include "cme/books/IncrementalRefreshBookCombinedEntry.h"
#include "cme/books/MboBook.h"
#include "cme/books/MbpBook.h"
#include "cme/books/Security.h"
#include "cme/protocol/MessageDispatch.h"
#include "foundation/Export.h"

namespace Quarn::CME::Telq
{

class Handler;

// A trade summary entry with the order details matched to it.
template <typename Message, typename Entry>
struct TradeSummaryArgs;

class QUARN_API SecurityListener
{
public:
    template <typename Message>
    using Entry = SecurityDataArgs<Message, typename Message::Entry>;
    template <typename Message>
    using CombinedEntry = SecurityDataArgs<
        Message, IncrementalRefreshBookCombinedEntry<typename Message::OrderIDEntry, typename Message::Entry>>;

    // A channel reset emptied every selected security's books.
    virtual void onReset(Handler&) {}

    // An instrument definition was applied.
    virtual void onDefinition(Handler&, const Security&, const MessageArgs<InstrumentDefinitionFuture54>&) {}
    virtual void onDefinition(Handler&, const Security&, const MessageArgs<InstrumentDefinitionFuture27>&) {}
    virtual void onDefinition(Handler&, const Security&, const MessageArgs<InstrumentDefinitionSpread56>&) {}
    virtual void onDefinition(Handler&, const Security&, const MessageArgs<InstrumentDefinitionSpread29>&) {}
    virtual void onDefinition(Handler&, const Security&, const MessageArgs<InstrumentDefinitionOption55>&) {}
    virtual void onDefinition(Handler&, const Security&, const MessageArgs<InstrumentDefinitionOption41>&) {}

    // Market data names a security that has no definition yet.
    virtual void onUndefined(Handler&, Security&) {}

    // A snapshot rebuilt the security's books.
    virtual void onRecovery(Handler&, const Security&, const MessageArgs<SnapshotFullRefresh52>&) {}
    virtual void onRecovery(Handler&, const Security&, const MessageArgs<SnapshotFullRefresh38>&) {}
    virtual void onRecovery(Handler&, const Security&, const MessageArgs<SnapshotFullRefreshOrderBook53>&) {}
    virtual void onRecovery(Handler&, const Security&, const MessageArgs<SnapshotFullRefreshOrderBook44>&) {}

    virtual void onTrade(Handler&, const Security&, const Entry<SnapshotFullRefresh52>&) {}
    virtual void onTrade(Handler&, const Security&, const Entry<SnapshotFullRefresh38>&) {}
    virtual void onTrade(Handler&, const Security&,
                         const TradeSummaryArgs<IncrementalRefreshTradeSummary48,
                                                IncrementalRefreshTradeSummary48::Entry>&)
    {
    }
    virtual void onTrade(Handler&, const Security&,
                         const TradeSummaryArgs<IncrementalRefreshTradeSummary42,
                                                IncrementalRefreshTradeSummary42::Entry>&)
    {
    }

    virtual void onElectronicVolume(Handler&, const Security&, const Entry<SnapshotFullRefresh52>&) {}
    virtual void onElectronicVolume(Handler&, const Security&, const Entry<SnapshotFullRefresh38>&) {}
    virtual void onElectronicVolume(Handler&, const Security&, const Entry<IncrementalRefreshVolume37>&) {}

    // One book entry was applied (or, for a book the security does not
    // keep, met).
    virtual void onBookAtomicUpdate(Handler&, const Security&, const Entry<SnapshotFullRefreshOrderBook53>&) {}
    virtual void onBookAtomicUpdate(Handler&, const Security&, const Entry<SnapshotFullRefreshOrderBook44>&) {}
    virtual void onBookAtomicUpdate(Handler&, const Security&, const Entry<SnapshotFullRefresh52>&) {}
    virtual void onBookAtomicUpdate(Handler&, const Security&, const Entry<SnapshotFullRefresh38>&) {}
    virtual void onBookAtomicUpdate(Handler&, const Security&, const Entry<IncrementalRefreshOrderBook47>&) {}
    virtual void onBookAtomicUpdate(Handler&, const Security&, const Entry<IncrementalRefreshOrderBook43>&) {}
    virtual void onBookAtomicUpdate(Handler&, const Security&, const CombinedEntry<IncrementalRefreshBook46>&) {}
    virtual void onBookAtomicUpdate(Handler&, const Security&, const CombinedEntry<IncrementalRefreshBook32>&) {}
    virtual void onBookAtomicUpdate(Handler&, const Security&, const Entry<IncrementalRefreshBook46>&) {}
    virtual void onBookAtomicUpdate(Handler&, const Security&, const Entry<IncrementalRefreshBook32>&) {}

    // A book changed; raised as the book update notification settings say.
    virtual void onBookUpdate(Handler&, const Security&, const MboBook&) {}
    virtual void onBookUpdate(Handler&, const Security&, const MbpBook<DirectPriceLevel, unsigned char>&) {}
    virtual void onBookUpdate(Handler&, const Security&, const MbpBook<ImpliedPriceLevel, unsigned char>&) {}
    virtual void onBookUpdate(Handler&, const Security&, const MbpBook<ConsolidatedPriceLevel, unsigned char>&) {}

    // An update could not be applied to the book.
    virtual void onBookUpdateError(Handler&, const Security&, const BookUpdateErrorArgs<MboBook>&) {}
    virtual void onBookUpdateError(Handler&, const Security&,
                                   const BookUpdateErrorArgs<MbpBook<DirectPriceLevel, unsigned char>>&)
    {
    }
    virtual void onBookUpdateError(Handler&, const Security&,
                                   const BookUpdateErrorArgs<MbpBook<ImpliedPriceLevel, unsigned char>>&)
    {
    }

    // Daily statistics.
#define QUARN_CME_DAILY_STATISTIC(operation)                                                                          \
    virtual void operation(Handler&, const Security&, const Entry<SnapshotFullRefresh52>&) {}                       \
    virtual void operation(Handler&, const Security&, const Entry<SnapshotFullRefresh38>&) {}                       \
    virtual void operation(Handler&, const Security&, const Entry<IncrementalRefreshDailyStatistics49>&) {}         \
    virtual void operation(Handler&, const Security&, const Entry<IncrementalRefreshDailyStatistics33>&) {}
    QUARN_CME_DAILY_STATISTIC(onSettlementPrice)
    QUARN_CME_DAILY_STATISTIC(onClearedVolume)
    QUARN_CME_DAILY_STATISTIC(onOpenInterest)
    QUARN_CME_DAILY_STATISTIC(onFixingPrice)
#undef QUARN_CME_DAILY_STATISTIC

    // Session statistics.
#define QUARN_CME_SESSION_STATISTIC(operation)                                                                        \
    virtual void operation(Handler&, const Security&, const Entry<SnapshotFullRefresh52>&) {}                       \
    virtual void operation(Handler&, const Security&, const Entry<SnapshotFullRefresh38>&) {}                       \
    virtual void operation(Handler&, const Security&, const Entry<IncrementalRefreshSessionStatistics51>&) {}       \
    virtual void operation(Handler&, const Security&, const Entry<IncrementalRefreshSessionStatistics35>&) {}
    QUARN_CME_SESSION_STATISTIC(onOpeningPrice)
    QUARN_CME_SESSION_STATISTIC(onHighTradePrice)
    QUARN_CME_SESSION_STATISTIC(onLowTradePrice)
    QUARN_CME_SESSION_STATISTIC(onHighestBid)
    QUARN_CME_SESSION_STATISTIC(onLowestOffer)
#undef QUARN_CME_SESSION_STATISTIC

    virtual void onLimitsAndBanding(Handler&, const Security&, const Entry<IncrementalRefreshLimitsBanding50>&) {}
    virtual void onLimitsAndBanding(Handler&, const Security&, const Entry<IncrementalRefreshLimitsBanding34>&) {}

    virtual void onQuoteRequest(Handler&, const Security&,
                                const SecurityDataArgs<QuoteRequest39, QuoteRequest39::RelatedSymEntry>&)
    {
    }

    // The trading status of the security changed.
    virtual void onStatus(Handler&, const Security&, const MessageArgs<SnapshotFullRefresh52>&) {}
    virtual void onStatus(Handler&, const Security&, const MessageArgs<SnapshotFullRefresh38>&) {}
    virtual void onStatus(Handler&, const Security&, const MessageArgs<SecurityStatus30>&) {}
    // The status of a whole security group changed.
    virtual void onGroupStatus(Handler&, const MessageArgs<SecurityStatus30>&) {}

    // An entry skipped RptSeq numbers; rptSeq is the one it carries. With
    // rptSeq 0: data the security holds may have come from a packet taken
    // back (no packet of the stream), so its books are reset as after a
    // gap: under ContinueProcessing they are emptied and its next RptSeq is
    // taken, whatever it is; under the other policies the recovery from the
    // failure rebuilds them.
    virtual void onGap(Handler&, const Security&, unsigned int /*rptSeq*/) {}

protected:
    SecurityListener() = default;
    SecurityListener(const SecurityListener&) = default;
    SecurityListener& operator=(const SecurityListener&) = default;
    ~SecurityListener() = default;
};

}
