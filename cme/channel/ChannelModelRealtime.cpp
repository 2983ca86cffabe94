// ChannelModel (ChannelModel.h), realtime processing: the dispatch of the
// messages of each incremental packet, the host hooks of the security
// manager's walk, gaps in the incremental stream and the hooks of their TCP
// recovery, and the failures and resumption of realtime processing.
//
// dispatchMessages and what it calls for a message (the message road of
// ChannelModelMessages.h, bookProcessing, the security manager's templates
// through books_) are compiled together here, so that the compiler can
// inline across them.
#include "cme/channel/ChannelModelMessages.h"

#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq
{

IncrementalRefreshBookProcessingSettings bookProcessing(std::uint32_t seqNumber, std::uint32_t mboCutOff,
                                                        std::uint32_t mbpCutOff) noexcept
{
    IncrementalRefreshBookProcessingSettings settings;
    settings.processOrders = seqNumber >= mboCutOff;
    settings.processLevels = seqNumber >= mbpCutOff;
    return settings;
}

SnapshotFullRefreshProcessingSettings snapshotProcessing(const NetFeed* source,
                                                         MarketRecoveryOptions::Enum recovery) noexcept
{
    SnapshotFullRefreshProcessingSettings settings;
    settings.processLevels = source != nullptr && source->type == NetFeedType::Snapshot;
    settings.processStatistics = settings.processLevels || recovery != MarketRecoveryOptions::BothMboAndMbp;
    return settings;
}

bool ChannelModel::usesSecurityManager() const noexcept
{
    return ownBooks_ != nullptr;
}

// ChannelBooks is final: the call through ownBooks_ is a direct one, which
// inlines the manager's walk of the refresh here.
template <typename Message>
QUARN_CME_ALWAYS_INLINE void ChannelModel::applyBookRefresh(SharedPacket& packet, const Message& message,
                                                            const IncrementalRefreshBookProcessingSettings& settings)
{
    if (ownBooks_ != nullptr)
        ownBooks_->apply(packet, message, settings);
    else
        securityProcessor_->apply(packet, message, settings);
}

template <typename Message>
QUARN_CME_ALWAYS_INLINE void ChannelModel::onRefresh(SharedPacket& packet, std::uint32_t seqNumber,
                                                     const Message& message)
{
    const IncrementalRefreshBookProcessingSettings settings =
        bookProcessing(seqNumber, mboLowestLastIncrementalProcessed(), mbpLowestLastIncrementalProcessed());
    processMessage(packet, message, [&] { applyBookRefresh(packet, message, settings); });
}

template <typename Message>
QUARN_CME_ALWAYS_INLINE void ChannelModel::onMboRefresh(SharedPacket& packet, std::uint32_t seqNumber,
                                                        const Message& message)
{
    const bool apply = seqNumber >= mboLowestLastIncrementalProcessed();
    processMessage(packet, message, [&] {
        if (apply)
            securityProcessor_->apply(packet, message);
    });
}

void ChannelModel::onChannelReset(SharedPacket& packet, const ChannelReset4& message)
{
    processMessage(packet, message, [&] {
        events_.logText(LogSeverity::Important, LogCategory::Info, "Book reset spawned on the channel. ");
        securityProcessor_->reset(ResetSelected);
        books_.relay([](SecurityListener& to, Handler& handler) { to.onReset(handler); });
    });
}

// Sends each typed message to the channel's handler for its kind.
struct ChannelModel::Dispatcher
{
    ChannelModel& channel;
    SharedPacket& packet;
    // The packet's, read once: its bytes do not change while it is walked.
    std::uint32_t seqNumber;

    template <typename Message>
    void operator()(const Message& message) const
    {
        channel.onMessage(packet, message);
    }
    void operator()(const ChannelReset4& message) const { channel.onChannelReset(packet, message); }
    void operator()(const AdminHeartbeat12& message) const { channel.onAdministrative(packet, message, nullptr); }
    void operator()(const AdminLogin15& message) const { channel.onAdministrative(packet, message, nullptr); }
    void operator()(const AdminLogout16& message) const { channel.onAdministrative(packet, message, nullptr); }
    void operator()(const IncrementalRefreshBook32& message) const { channel.onRefresh(packet, seqNumber, message); }
    void operator()(const IncrementalRefreshBook46& message) const { channel.onRefresh(packet, seqNumber, message); }
    void operator()(const IncrementalRefreshOrderBook43& message) const
    {
        channel.onMboRefresh(packet, seqNumber, message);
    }
    void operator()(const IncrementalRefreshOrderBook47& message) const
    {
        channel.onMboRefresh(packet, seqNumber, message);
    }
    void operator()(const SnapshotFullRefresh38& message) const { channel.onSnapshot(packet, message); }
    void operator()(const SnapshotFullRefresh52& message) const { channel.onSnapshot(packet, message); }
};

QUARN_CME_ALWAYS_INLINE void ChannelModel::dispatch(SharedPacket& packet, std::uint32_t seqNumber,
                                                    const BinaryMessage& message)
{
    // Book updates make most of an incremental feed: their template is
    // asked for first, on a branch that predicts by itself where the switch
    // takes an indirect jump.
    if (message.templateId() == IncrementalRefreshBook46::templateId_)
    {
        onRefresh(packet, seqNumber, typify<IncrementalRefreshBook46>(message));
        return;
    }
    if (!processTypified(message, Dispatcher {*this, packet, seqNumber}))
        events_.onUnknownMessage(message.templateId(), "processing incremental data");
}

bool ChannelModel::dispatchMessages(SharedPacket& packet)
{
    const std::uint32_t seqNumber = packet.seqNumber();
    for (const BinaryMessage& message : static_cast<const Packet&>(packet))
    {
        dispatch(packet, seqNumber, message);
        if (events_.halted())
            return false;
    }
    return true;
}

void ChannelModel::onIncrementalGap(const PacketInterval& interval)
{
    if (interval.first == 1)
    {
        if (sessionSettings_.joinRecovery == JoinRecoveryOptions::Disabled)
        {
            resume(interval.last - 1);
            raiseRealtimeProcessingResumed();
        }
        else if (instrumentCache_)
            recoverInstrumentsFromCache();
        else
            beginInstrumentRecovery();
        return;
    }
    raiseIncrementalGap(interval);
    recoverIncrementalGap(interval);
}

void ChannelModel::raiseIncrementalGap(const PacketInterval& interval)
{
    events_.raiseWarning(Issue::PacketLoss, "Gap [" + std::to_string(interval.first) + "," + std::to_string(interval.last)
                     + "] detected in incremental data. ");
    if (!events_.halted())
        events_.raise(&HandlerListener::onEndOfRealtimeProcessing);
}

void ChannelModel::recoverIncrementalGap(const PacketInterval& interval)
{
    if (events_.halted())
        return;
    if (tcpEnquirer_ != nullptr)
    {
        // A replay serves gaps from its log, whether a service is bound or
        // not; the one it is handed then answers nothing.
        static TcpRecoveryService s_unused {TcpRecoverySettings()};
        tcpEnquirer_->recover(resources_.settings.channel, interval,
                              tcpRecoveryService_ != nullptr ? *tcpRecoveryService_ : s_unused);
    }
    else
        resumeRealtimeOrRecoverFromFailure(interval.last - 1);
}

void ChannelModel::onTcpRecovery(const PacketInterval&)
{
    events_.logText(LogSeverity::Important, LogCategory::Info, "Recovering missed packets using TCP recovery service. ");
    if (!events_.halted())
        events_.raise(&HandlerListener::onTcpRecovery);
}

void ChannelModel::onTcpRecovered(SharedPacket& packet)
{
    // A callback stopped the channel: the conversation ends here, and the
    // recovery with it, without a further report.
    if (events_.halted())
        throw std::runtime_error("Market data processing stopped. ");
    if (!replayRecovered(packet))
    {
        throw std::runtime_error("Replayed packet [seqNumber=" + std::to_string(packet.seqNumber())
                                 + "] does not follow packet [seqNumber="
                                 + std::to_string(realtime_.lastSeqNumber()) + "]. ");
    }
}

bool ChannelModel::replayRecovered(SharedPacket& packet)
{
    std::string text;
    try
    {
        events_.logPacket(packet);
        return realtime_.replay(packet);
    }
    catch (const std::exception& e)
    {
        text = e.what();
    }
    catch (...)
    {
        text = "Unidentified error caught. ";
    }
    events_.raiseError(Issue::RealtimeProcessingFailure, text);
    if (!events_.halted() && sessionSettings_.gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing)
        throw TcpRecoveryAbandoned(text);
    return true;
}

void ChannelModel::onEndOfTcpRecovery(const PacketInterval& interval, const RecoveryCompletionArgs& args)
{
    if (events_.halted())
        return;
    if (args.status() != RecoveryCompletionStatus::Succeeded)
    {
        events_.raiseError(Issue::StartOrTcpRecoveryFailure, args.details());
        if (!events_.halted())
            events_.raise(&HandlerListener::onEndOfTcpRecovery, args);
        if (!events_.halted())
            resumeRealtimeOrRecoverFromFailure(interval.last - 1);
        return;
    }
    events_.logText(LogSeverity::Important, LogCategory::Info, "Finished recovering missed packets using TCP recovery service. ");
    const bool insideDrain = draining();
    if (!resume(interval.last - 1) && !insideDrain)
        return;
    if (!events_.halted())
        events_.raise(&HandlerListener::onEndOfTcpRecovery, args);
    raiseRealtimeProcessingResumed();
}

void ChannelModel::resumeRealtimeOrRecoverFromFailure(std::uint32_t lastProcessed)
{
    if (sessionSettings_.gapAndErrorHandling != GapAndErrorHandlingOptions::ContinueProcessing)
    {
        beginRecoveryFromFailure();
        return;
    }
    // The missing packets are written off: trades that wait for order IDs
    // they might have carried are not paired with later ones.
    if (ownBooks_ != nullptr)
        ownBooks_->dropPendingTrades();
    resume(lastProcessed);
    raiseRealtimeProcessingResumed();
}

void ChannelModel::onIncrementalQueued(const SharedPacket& packet)
{
    events_.log(LogSeverity::Debug, LogCategory::Debug, events_.source(), [&](std::string& message) {
        message += "Incremental packet [seqNumber=";
        message += std::to_string(packet.seqNumber());
        message += "] queued due to recovery. ";
    });
}

void ChannelModel::onPendingIncrementalOverflow()
{
    events_.raiseWarning(Issue::RecoveryQueueOverflow,
                 "Number of enqueued incremental packets exceeded configured limit [recoveryQueueMaxSize="
                     + std::to_string(realtime_.queueMaxSize()) + "]. Queue will be restructured by throwing oldest packets. ");
}

void ChannelModel::onRealtimeProcessingFailure(const char* text)
{
    events_.raiseError(Issue::RealtimeProcessingFailure, text);
    if (events_.halted())
        return;
    if (sessionSettings_.gapAndErrorHandling == GapAndErrorHandlingOptions::ContinueProcessing)
    {
        if (ownBooks_ != nullptr)
            ownBooks_->dropPendingTrades();
        resume(realtime_.lastSeqNumber());
        return;
    }
    events_.logText(LogSeverity::Important, LogCategory::Info, "Realtime processing suspended due to error. ");
    events_.raise(&HandlerListener::onEndOfRealtimeProcessing);
    beginRecoveryFromFailure();
}

void ChannelModel::raiseRealtimeProcessingResumed()
{
    if (events_.halted())
        return;
    events_.logText(LogSeverity::Important, LogCategory::Info, "Realtime processing resumed. ");
    events_.raise(&HandlerListener::onRealtimeProcessing);
}

}
