// ChannelModel (ChannelModel.h), realtime processing: the packets it hands
// on, the gaps and failures it reports to the recovery machine, the TCP
// recovery of a gap and its hooks, and the resumption of realtime
// processing.
#include "cme/channel/ChannelModel.h"

#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq
{

bool ChannelModel::usesSecurityManager() const noexcept
{
    return dispatcher_.ownBooks() != nullptr;
}

void ChannelModel::onRealtimeOutcome(const RealtimeOutcome& outcome)
{
    if (outcome.kind == RealtimeOutcome::Gap)
        onIncrementalGap(outcome.gap);
    else if (outcome.kind == RealtimeOutcome::Failed)
        onRealtimeProcessingFailure();
}

void ChannelModel::onIncrementalGap(const PacketInterval& interval)
{
    handleRecovery(interval.first == 1 ? RecoveryMachine::Event::JoinGap : RecoveryMachine::Event::Gap, interval,
                   RecoveryCompletionArgs(RecoveryCompletionStatus::Failed));
}

void ChannelModel::onRealtimeProcessingFailure()
{
    handleRecovery(RecoveryMachine::Event::Failure, PacketInterval(),
                   RecoveryCompletionArgs(RecoveryCompletionStatus::Failed));
}

bool ChannelModel::resume(std::uint32_t lastProcessed)
{
    if (!realtime_.suspended())
        return true;
    realtime_.skipTo(lastProcessed);
    handleRecovery(RecoveryMachine::Event::Resume, PacketInterval(),
                   RecoveryCompletionArgs(RecoveryCompletionStatus::Succeeded));
    return !realtime_.suspended();
}

void ChannelModel::raiseIncrementalGap(const PacketInterval& interval)
{
    events_.raiseWarning(Issue::PacketLoss, "Gap [" + std::to_string(interval.first) + "," + std::to_string(interval.last)
                     + "] detected in incremental data. ");
    if (!events_.halted())
        events_.raise(&HandlerListener::onEndOfRealtimeProcessing);
}

TcpRecoveryEnd ChannelModel::recoverIncrementalGap(const PacketInterval& interval)
{
    // A replay serves gaps from its log, whether a service is bound or not;
    // the one it is handed then answers nothing.
    static TcpRecoveryService s_unused {TcpRecoverySettings()};
    return tcpEnquirer_->recover(resources_.settings.channel, interval,
                                 tcpRecoveryService_ != nullptr ? *tcpRecoveryService_ : s_unused);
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
    handleRecovery(args.status() == RecoveryCompletionStatus::Succeeded ? RecoveryMachine::Event::TcpSucceeded
                                                                        : RecoveryMachine::Event::TcpFailed,
                   interval, args);
}

void ChannelModel::raiseRealtimeProcessingResumed()
{
    if (events_.halted())
        return;
    events_.logText(LogSeverity::Important, LogCategory::Info, "Realtime processing resumed. ");
    events_.raise(&HandlerListener::onRealtimeProcessing);
}

}
