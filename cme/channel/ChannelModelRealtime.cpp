// ChannelModel (ChannelModel.h), realtime processing and the road of a gap:
// the gaps and failures realtime processing returns, the executor of the
// recovery machine (handleRecovery) that every gap, failure and recovery
// end goes through, the TCP recovery of a gap and its hooks, and the
// resumption of realtime processing.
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

RecoveryMachine::Facts ChannelModel::recoveryFacts() const noexcept
{
    RecoveryMachine::Facts facts;
    facts.tcp = tcpEnquirer_ != nullptr;
    facts.cache = instrumentCache_ != nullptr;
    facts.joining = realtime_.lastSeqNumber() == 0;
    facts.instrumentsRunning = instrumentRecovery_.state() == RecoveryState::Running;
    return facts;
}

// The road of a gap, a failure or a recovery's end: the machine says what
// follows, this loop does it. Only two actions produce a further event: the
// TCP recovery (its end, once its sessions are closed) and the drain of the
// queue (a gap or failure it met, or its end). So a gap found while draining
// after a TCP recovery is recovered here, after the first recovery's
// sessions ended, by the next turn of the loop; nothing nests. The
// instrument and market recoveries end later, on the packets of their
// feeds, and come back through their hooks.
void ChannelModel::handleRecovery(RecoveryMachine::Event::Enum event, PacketInterval gap, RecoveryCompletionArgs end)
{
    using Action = RecoveryMachine::Action;
    using Event = RecoveryMachine::Event;
    for (;;)
    {
        if (events_.halted())
            return;
        const RecoveryMachine::Transition transition = recovery_.on(event, recoveryFacts());
        const Event::Enum handled = event;
        bool next = false;
        for (const Action::Enum action : transition)
        {
            if (events_.halted())
                return;
            switch (action)
            {
            case Action::RaiseGap:
                raiseIncrementalGap(gap);
                break;
            case Action::RaiseFailure:
                events_.raiseError(Issue::RealtimeProcessingFailure, realtime_.failure());
                break;
            case Action::ReportSuspended:
                events_.logText(LogSeverity::Important, LogCategory::Info, "Realtime processing suspended due to error. ");
                events_.raise(&HandlerListener::onEndOfRealtimeProcessing);
                break;
            case Action::RecoverOverTcp:
            {
                TcpRecoveryEnd tcp = recoverIncrementalGap(gap);
                if (tcp.status == TcpRecoveryEnd::Halted)
                    return;
                event = tcp.status == TcpRecoveryEnd::Succeeded ? Event::TcpSucceeded
                    : tcp.status == TcpRecoveryEnd::Failed      ? Event::TcpFailed
                                                                : Event::TcpWaiting;
                end = RecoveryCompletionArgs(tcp.status == TcpRecoveryEnd::Succeeded ? RecoveryCompletionStatus::Succeeded
                                                                                     : RecoveryCompletionStatus::Failed,
                                             std::move(tcp.details));
                next = true;
                break;
            }
            case Action::LogTcpFinished:
                events_.logText(LogSeverity::Important, LogCategory::Info, "Finished recovering missed packets using TCP recovery service. ");
                break;
            case Action::ReportTcpEnd:
            {
                const RecoveryCompletionArgs succeeded(RecoveryCompletionStatus::Succeeded);
                events_.raise(&HandlerListener::onEndOfTcpRecovery, succeeded);
                break;
            }
            case Action::ReportTcpFailure:
                events_.raiseError(Issue::StartOrTcpRecoveryFailure, end.details());
                if (!events_.halted())
                    events_.raise(&HandlerListener::onEndOfTcpRecovery, end);
                break;
            case Action::DropPendingTrades:
                // The missing packets are written off: trades that wait for
                // order IDs they might have carried are not paired with later
                // ones.
                if (ChannelBooks* own = dispatcher_.ownBooks())
                    own->dropPendingTrades();
                break;
            case Action::SkipGap:
                realtime_.skipTo(gap.last - 1);
                break;
            case Action::SkipToQueueHead:
            {
                const SharedPacket* first = realtime_.queueHead();
                realtime_.skipTo(first != nullptr ? first->seqNumber() - 1 : 0);
                break;
            }
            case Action::SkipToMarketCutOff:
                realtime_.skipTo(calcIncrementalCuttingThreshold());
                break;
            case Action::Drain:
            {
                const RealtimeOutcome outcome = realtime_.resume();
                if (outcome.kind == RealtimeOutcome::Halted)
                    return;
                if (outcome.kind == RealtimeOutcome::Gap)
                {
                    gap = outcome.gap;
                    event = gap.first == 1 ? Event::JoinGap : Event::Gap;
                }
                else
                    event = outcome.kind == RealtimeOutcome::Failed ? Event::Failure : Event::Drained;
                next = true;
                break;
            }
            case Action::RaiseResumed:
                raiseRealtimeProcessingResumed();
                break;
            case Action::BeginInstrumentRecovery:
                beginInstrumentRecovery();
                break;
            case Action::RecoverInstrumentsFromCache:
                recoverInstrumentsFromCache();
                break;
            case Action::ReportInstrumentEnd:
                reportInstrumentEnd(end, handled == Event::CacheRecovered || handled == Event::CacheUnusable);
                break;
            case Action::BeginMarketRecovery:
                beginMarketRecovery();
                break;
            case Action::RestartMarketRecovery:
                restartMarketRecovery();
                break;
            case Action::LogMarketFinished:
            {
                events_.logText(LogSeverity::Important, LogCategory::Info, "Finished recovering market from snapshots. ");
                const std::uint32_t cutOff = calcIncrementalCuttingThreshold();
                events_.log(LogSeverity::Debug, LogCategory::Debug, events_.source(), [cutOff](std::string& message) {
                    message += "Replaying queued incremental packets [lastIncrementalProcessed=";
                    message += std::to_string(cutOff);
                    message += "]. ";
                });
                break;
            }
            case Action::CloseMarketRecovery:
                if (state() == State::Processing)
                {
                    if (mboSnapshotCluster_)
                        mboSnapshotCluster_->disconnect();
                    if (snapshotCluster_)
                        snapshotCluster_->disconnect();
                }
                marketRecovery_.mbo().dropRecords();
                marketRecovery_.mbp().forgetApplied();
                break;
            case Action::ReportMarketEnd:
                // After a drain, the end of the market recovery it followed.
                reportMarketEnd(handled == Event::Drained ? RecoveryCompletionArgs(RecoveryCompletionStatus::Succeeded)
                                                          : end);
                break;
            }
        }
        if (!next)
            return;
    }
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
