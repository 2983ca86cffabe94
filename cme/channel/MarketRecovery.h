// The recovery of market state from the snapshot feeds: one engine per book
// kind (market by order, market by price) and the recovery that combines
// them.
//
// Every engine starts Idle, in which snapshot packets are ignored; a market
// recovery is begun by the channel after an instrument recovery or a
// failure. An engine's lowestLastIncrementalProcessed is the cut-off below
// which incremental book data is already reflected by its snapshots; 0 until
// the engine first recovers, and again after each preparation of a run.
//
// The engines reach the channel through the combining recovery's channel(),
// whose hooks for the market-by-price engine are onMbpRecoveryEstimation,
// onMbpRecoveryPacket, onEndOfMbpRecoveryPacket, onMbpRecoveryHeartbeat,
// onMbpRecoveryUnknown, onMbpSnapshot and onEndOfMbpRecovery (those of the
// market-by-order engine are in MboRecovery.h); the combining recovery
// reports to its onEndOfMarketRecovery.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/HandlerListener.h"
#include "cme/channel/MarketRecoveryBase.h"
#include "cme/channel/MboRecovery.h"
#include "cme/channel/RecoveryState.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/MessageDispatch.h"

#include <cstdint>
#include <set>
#include <string>

namespace Quarn::CME::Telq
{

template <typename Host>
class MbpRecovery : public MarketRecoveryBase<MbpRecovery<Host>>
{
public:
    RecoveryState::Enum mbpRecoveryState() const noexcept { return this->state_; }
    std::uint32_t mbpLowestLastIncrementalProcessed() const noexcept { return this->lowestLastIncrementalProcessed_; }

protected:
    using Base = MarketRecoveryBase<MbpRecovery<Host>>;
    friend Base;

    MbpRecovery() = default;
    ~MbpRecovery() = default;

    void resetMbpRecovery() noexcept
    {
        Base::resetEngine();
        appliedIds_.clear();
    }

    // Running, with snapshots newer than `lastIncrementalProcessed` wanted.
    void beginMbpRecovery(std::uint32_t lastIncrementalProcessed) noexcept
    {
        Base::beginEngine(lastIncrementalProcessed);
        appliedIds_.clear();
    }

    // A packet of the market-by-price snapshot feed; ignored unless Running.
    void processMbpSnapshot(SharedPacket& packet) { Base::processSnapshots(packet); }

    void end(RecoveryCompletionStatus::Enum status, const char* text)
    {
        const RecoveryCompletionArgs args = Base::endArgs(status, "Market by price recovery failed. ", text);
        host().channel().onEndOfMbpRecovery(args);
        host().onEndOfRecovery(args);
    }

    // SecurityIDs whose snapshot was applied in this recovery.
    std::set<std::int32_t> appliedIds_;

private:
    Host& host() noexcept { return static_cast<Host&>(*this); }

    struct Walker
    {
        MbpRecovery& recovery;
        SharedPacket& packet;
        const BinaryMessage* current = nullptr;

        template <typename Message>
        void operator()(const Message&)
        {
            recovery.host().channel().onMbpRecoveryUnknown(packet, *current);
        }
        void operator()(const SnapshotFullRefresh52& snapshot) { recovery.take(packet, snapshot); }
        void operator()(const SnapshotFullRefresh38& snapshot) { recovery.take(packet, snapshot); }
        void operator()(const AdminHeartbeat12& heartbeat)
        {
            recovery.completeBlank();
            recovery.host().channel().onMbpRecoveryHeartbeat(packet, heartbeat);
        }
    };

    template <typename Snapshot>
    void take(SharedPacket& packet, const Snapshot& snapshot)
    {
        if (Base::estimate(snapshot.totNumReports()))
            host().channel().onMbpRecoveryEstimation(snapshot.totNumReports());
        const std::uint32_t last = snapshot.lastMsgSeqNumProcessed();
        if (last <= this->lastIncrementalProcessed_)
            return;
        if (!appliedIds_.insert(snapshot.securityId()).second)
            return;
        host().channel().onMbpSnapshot(packet, snapshot);
        if (last < this->lowestLastIncrementalProcessed_)
            this->lowestLastIncrementalProcessed_ = last;
        if (appliedIds_.size() >= this->loopSize_ && this->state_ == RecoveryState::Running)
            this->state_ = RecoveryState::Completing;
    }

    void walk(SharedPacket& packet)
    {
        auto& channel = host().channel();
        channel.onMbpRecoveryPacket(packet);
        if (channel.halted())
            return;
        Walker walker {*this, packet};
        for (const BinaryMessage& message : static_cast<const Packet&>(packet))
        {
            if (this->state_ != RecoveryState::Running || channel.halted())
                break;
            walker.current = &message;
            if (!processTypified(message, walker))
                channel.onMbpRecoveryUnknown(packet, message);
        }
        if (channel.halted())
            return;
        channel.onEndOfMbpRecoveryPacket(packet);
        Base::completeWalk();
    }
};

template <typename Host>
class MarketRecovery : public MboRecovery<MarketRecovery<Host>>, public MbpRecovery<MarketRecovery<Host>>
{
public:
    RecoveryState::Enum marketRecoveryState() const noexcept { return state_; }

    Host& channel() noexcept { return static_cast<Host&>(*this); }

    // Combines the ends of the engines: a failure ends the market recovery
    // at once, and the engine still running with it (its records go); other
    // ends end it when no engine runs any more.
    void onEndOfRecovery(const RecoveryCompletionArgs& args)
    {
        if (args.status() == RecoveryCompletionStatus::Failed)
        {
            stopEngines();
            state_ = RecoveryState::Completing;
            channel().onEndOfMarketRecovery(
                RecoveryCompletionArgs(RecoveryCompletionStatus::Failed, "Cannot recover market state. " + args.details()));
        }
        else
        {
            if (Mbo::state_ == RecoveryState::Running || Mbp::state_ == RecoveryState::Running)
                return;
            state_ = RecoveryState::Completing;
            channel().onEndOfMarketRecovery(RecoveryCompletionArgs(RecoveryCompletionStatus::Succeeded));
        }
        if (state_ == RecoveryState::Completing)
            state_ = RecoveryState::Idle;
    }

protected:
    using Mbo = MboRecovery<MarketRecovery<Host>>;
    using Mbp = MbpRecovery<MarketRecovery<Host>>;

    MarketRecovery() = default;
    ~MarketRecovery() = default;

    // Idle, with the engines that still run: the recovery gives way to an
    // instrument recovery.
    void stopMarketRecovery() noexcept
    {
        state_ = RecoveryState::Idle;
        stopEngines();
    }

    // Stops the engines that still run, dropping their records.
    void stopEngines() noexcept
    {
        if (Mbo::state_ == RecoveryState::Running)
        {
            Mbo::state_ = RecoveryState::Idle;
            Mbo::dropMboRecords();
        }
        if (Mbp::state_ == RecoveryState::Running)
            Mbp::state_ = RecoveryState::Idle;
    }

    void resetMarketRecovery() noexcept
    {
        state_ = RecoveryState::Idle;
        Mbo::resetMboRecovery();
        Mbp::resetMbpRecovery();
    }

    RecoveryState::Enum state_ = RecoveryState::Idle;
};

}
