// SecurityProcessor: what the channel model hands every decoded message to.
//
// The channel model holds one processor: the null processor while nothing
// needs the security database (no security listener, no book), the channel's
// own SecurityManager otherwise. Handing over: ask the current processor for
// its selection, give it to the new one, make the new one current, then
// loose() the old one.
//
// Thread safety: none; every call runs under the channel lock.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/MessageDispatch.h"

#include <cstddef>
#include <cstdint>

namespace Quarn::CME::Telq
{

// What reset() keeps.
enum SecurityDatabaseHandling
{
    // Every security is forgotten.
    DropAll = 0,
    // Securities stay; every selected one gets empty books.
    ResetSelected = 1
};

// How a book refresh of template 46 or 32 is applied.
struct IncrementalRefreshBookProcessingSettings
{
    // Apply the order-ID entries to the market-by-order books.
    bool processOrders = true;
    // With processOrders: apply the price entries to the market-by-price books.
    bool processLevels = true;
};

// How a market-by-price snapshot (template 52 or 38) is applied.
struct SnapshotFullRefreshProcessingSettings
{
    // Report the statistics entries and the trading status.
    bool processStatistics = true;
    // Apply the price-level entries to the direct and implied books.
    bool processLevels = true;
};

class SecurityProcessor
{
public:
    // Chooses the book builders by the session's gap-and-error policy.
    virtual void configure(const SessionSettings& settings) = 0;
    // Copies the current instrument selection into `selection`.
    virtual void selectedSecurities(InstrumentSelection& selection) = 0;
    // Replaces the instrument selection.
    virtual void selectSecurities(const InstrumentSelection& selection) = 0;
    // Prepares for about `count` securities.
    virtual void estimateSecurities(unsigned long count) = 0;

    virtual void apply(SharedPacket& packet, const InstrumentDefinitionFuture54& message) = 0;
    virtual void apply(SharedPacket& packet, const InstrumentDefinitionSpread56& message) = 0;
    virtual void apply(SharedPacket& packet, const InstrumentDefinitionOption55& message) = 0;
    virtual void apply(SharedPacket& packet, const SnapshotFullRefresh52& message,
                       const SnapshotFullRefreshProcessingSettings& settings) = 0;
    virtual void apply(SharedPacket& packet, const SnapshotFullRefreshOrderBook53& message) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshTradeSummary48& message) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshVolume37& message) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshBook46& message,
                       const IncrementalRefreshBookProcessingSettings& settings) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshOrderBook47& message) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshDailyStatistics49& message) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshLimitsBanding50& message) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshSessionStatistics51& message) = 0;
    virtual void apply(SharedPacket& packet, const SecurityStatus30& message) = 0;
    virtual void apply(SharedPacket& packet, const QuoteRequest39& message) = 0;
    virtual void apply(SharedPacket& packet, const InstrumentDefinitionFuture27& message) = 0;
    virtual void apply(SharedPacket& packet, const InstrumentDefinitionSpread29& message) = 0;
    virtual void apply(SharedPacket& packet, const InstrumentDefinitionOption41& message) = 0;
    virtual void apply(SharedPacket& packet, const SnapshotFullRefresh38& message,
                       const SnapshotFullRefreshProcessingSettings& settings) = 0;
    virtual void apply(SharedPacket& packet, const SnapshotFullRefreshOrderBook44& message) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshTradeSummary42& message) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshBook32& message,
                       const IncrementalRefreshBookProcessingSettings& settings) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshOrderBook43& message) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshDailyStatistics33& message) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshLimitsBanding34& message) = 0;
    virtual void apply(SharedPacket& packet, const IncrementalRefreshSessionStatistics35& message) = 0;

    // DropAll forgets every security; ResetSelected empties the books of the
    // selected ones.
    virtual void reset(SecurityDatabaseHandling handling) = 0;
    // The data of the securities `ids` (`count` of them; every security when
    // null) came in part from packets taken back, no packets of the stream.
    // Each selected one is reset as after a gap: onGap with RptSeq 0, then
    // under ContinueProcessing its books emptied and reported at once, its
    // RptSeq and marks forgotten (the next entry is taken); under the other
    // policies std::runtime_error naming them, for the recovery.
    virtual void resetTakenBack(const std::int32_t* ids, std::size_t count) = 0;
    // The channel model gives the processor up.
    virtual void loose() = 0;

protected:
    // Processors are never deleted through this interface.
    ~SecurityProcessor() = default;
};

// A processor that ignores every message and only keeps the selection; made
// on the heap, and freed by its own loose().
SecurityProcessor* makeNullSecurityProcessor();

}
