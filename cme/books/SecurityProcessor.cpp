/*
 * Stands in for a full security processor by giving each decoded message an empty handler, so
 * callers can dispatch without checking whether a processor exists. The one state it carries is
 * the instrument selection, written by selectSecurities and read back by selectedSecurities, which
 * lets a choice made now reach the processor that takes over. The factory at the end is the way
 * in, and loose() ends the object's life, so the selection has to be read before that call.
 */
#include "cme/books/SecurityProcessor.h"

namespace Quarn::CME::Telq
{

namespace
{

class NullSecurityProcessor final : public SecurityProcessor
{
public:
    // The settings are not kept, so unlike the selection they cannot be read back from here at a
    // handover.
    void configure(const SessionSettings&) override {}
    // Overwrites whatever the caller passed in; before the first selectSecurities that means a
    // default-constructed selection.
    void selectedSecurities(InstrumentSelection& selection) override { selection = selection_; }
    void selectSecurities(const InstrumentSelection& selection) override { selection_ = selection; }
    void estimateSecurities(unsigned long) override {}

    void apply(SharedPacket&, const InstrumentDefinitionFuture54&) override {}
    void apply(SharedPacket&, const InstrumentDefinitionSpread56&) override {}
    void apply(SharedPacket&, const InstrumentDefinitionOption55&) override {}
    void apply(SharedPacket&, const SnapshotFullRefresh52&, const SnapshotFullRefreshProcessingSettings&) override {}
    void apply(SharedPacket&, const SnapshotFullRefreshOrderBook53&) override {}
    void apply(SharedPacket&, const IncrementalRefreshTradeSummary48&) override {}
    void apply(SharedPacket&, const IncrementalRefreshVolume37&) override {}
    void apply(SharedPacket&, const IncrementalRefreshBook46&, const IncrementalRefreshBookProcessingSettings&) override
    {
    }
    void apply(SharedPacket&, const IncrementalRefreshOrderBook47&) override {}
    void apply(SharedPacket&, const IncrementalRefreshDailyStatistics49&) override {}
    void apply(SharedPacket&, const IncrementalRefreshLimitsBanding50&) override {}
    void apply(SharedPacket&, const IncrementalRefreshSessionStatistics51&) override {}
    void apply(SharedPacket&, const SecurityStatus30&) override {}
    void apply(SharedPacket&, const QuoteRequest39&) override {}
    void apply(SharedPacket&, const InstrumentDefinitionFuture27&) override {}
    void apply(SharedPacket&, const InstrumentDefinitionSpread29&) override {}
    void apply(SharedPacket&, const InstrumentDefinitionOption41&) override {}
    void apply(SharedPacket&, const SnapshotFullRefresh38&, const SnapshotFullRefreshProcessingSettings&) override {}
    void apply(SharedPacket&, const SnapshotFullRefreshOrderBook44&) override {}
    void apply(SharedPacket&, const IncrementalRefreshTradeSummary42&) override {}
    void apply(SharedPacket&, const IncrementalRefreshBook32&, const IncrementalRefreshBookProcessingSettings&) override
    {
    }
    void apply(SharedPacket&, const IncrementalRefreshOrderBook43&) override {}
    void apply(SharedPacket&, const IncrementalRefreshDailyStatistics33&) override {}
    void apply(SharedPacket&, const IncrementalRefreshLimitsBanding34&) override {}
    void apply(SharedPacket&, const IncrementalRefreshSessionStatistics35&) override {}

    // The selection survives even DropAll, since it is the user's choice and not security data.
    void reset(SecurityDatabaseHandling) override {}
    // With no books or sequence state held, there is nothing to reset, so this never throws,
    // whatever the ids.
    void resetTakenBack(const std::int32_t*, std::size_t) override {}
    // The delete has to happen in this class because the interface's destructor is protected and
    // not virtual. The pointer dangles afterwards, so this must be the last call, made once, and
    // only on an object created with new.
    void loose() override { delete this; }

    virtual ~NullSecurityProcessor() = default;

private:
    InstrumentSelection selection_;
};

}

SecurityProcessor* makeNullSecurityProcessor()
{
    // The caller owns the result and must end it with loose(); deleting through the returned
    // pointer type does not compile.
    return new NullSecurityProcessor();
}

}
