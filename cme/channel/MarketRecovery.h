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
// The engines are members of the combining recovery. Their lines and the
// end of each packet go to the channel's events (events(), ChannelEvents.h);
// what a snapshot packet brings goes to the channel (channel(), `Channel`):
// onSnapshotPacket at the beginning of a packet whose snapshots are applied,
// onSnapshot for each price snapshot applied, onMessage for each order
// snapshot chunk, onAdministrative for the heartbeat of a feed without
// snapshots. process returns what a packet led to: the market
// recovery runs on, or it ended, which the channel reports; it stays
// Completing until the channel calls endReported.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/ChannelEvents.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/MarketRecoveryBase.h"
#include "cme/channel/MboRecovery.h"
#include "cme/channel/RecoveryState.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/MessageDispatch.h"

#include <cstdint>
#include <set>
#include <string>
#include <type_traits>

namespace Quarn::CME::Telq
{

template <typename Owner>
class MbpRecovery : public MarketRecoveryBase<MbpRecovery<Owner>, Owner>
{
public:
    static constexpr const SnapshotBook& book_ = marketByPriceBook;

    explicit MbpRecovery(Owner& owner) noexcept : Base(owner) {}

    void reset() noexcept
    {
        Base::resetEngine();
        appliedIds_.clear();
    }

    // Running, with snapshots newer than `lastIncrementalProcessed` wanted.
    void begin(std::uint32_t lastIncrementalProcessed) noexcept
    {
        Base::beginEngine(lastIncrementalProcessed);
        appliedIds_.clear();
    }

    // Idle, with nothing applied kept (its records go with a stop).
    void stop() noexcept
    {
        if (this->state_ == RecoveryState::Running)
            this->state_ = RecoveryState::Idle;
    }

    // A packet of the market-by-price snapshot feed; ignored unless Running.
    RecoveryOutcome process(SharedPacket& packet) { return Base::processSnapshots(packet); }

    // Whether the snapshot of `securityId` was applied in this recovery.
    bool recovered(std::int32_t securityId) const { return appliedIds_.count(securityId) != 0; }
    // Forgets the instruments applied (after the recovery's end).
    void forgetApplied() noexcept { appliedIds_.clear(); }

private:
    using Base = MarketRecoveryBase<MbpRecovery<Owner>, Owner>;
    friend Base;

    template <typename Message>
    static constexpr bool takes = std::is_same_v<Message, SnapshotFullRefresh52>
        || std::is_same_v<Message, SnapshotFullRefresh38> || std::is_same_v<Message, AdminHeartbeat12>;

    RecoveryOutcome end(RecoveryCompletionStatus::Enum status, const char* text)
    {
        return Base::finish(status, text);
    }

    void take(SharedPacket& packet, const BinaryMessage&, const AdminHeartbeat12& heartbeat)
    {
        Base::completeBlank();
        this->owner_.channel().dispatcher().onAdministrative(packet, heartbeat, book_.blankText);
    }

    template <typename Snapshot>
    void take(SharedPacket& packet, const BinaryMessage&, const Snapshot& snapshot)
    {
        if (Base::estimate(snapshot.totNumReports()))
            Base::logLoopSize(snapshot.totNumReports());
        const std::uint32_t last = snapshot.lastMsgSeqNumProcessed();
        if (last <= this->lastIncrementalProcessed_)
            return;
        if (!appliedIds_.insert(snapshot.securityId()).second)
            return;
        this->owner_.channel().dispatcher().onSnapshot(packet, snapshot);
        if (last < this->lowestLastIncrementalProcessed_)
            this->lowestLastIncrementalProcessed_ = last;
        if (appliedIds_.size() >= this->loopSize_ && this->state_ == RecoveryState::Running)
            this->state_ = RecoveryState::Completing;
    }

    RecoveryOutcome walk(SharedPacket& packet)
    {
        ChannelEvents& events = this->owner_.events();
        this->owner_.channel().onSnapshotPacket(packet);
        if (events.halted() || !Base::walkMessages(packet))
            return RecoveryOutcome::running();
        events.raiseEndProcessing(packet);
        return Base::completeWalk();
    }

    // SecurityIDs whose snapshot was applied in this recovery.
    std::set<std::int32_t> appliedIds_;
};

template <typename Channel>
class MarketRecovery
{
public:
    using Mbo = MboRecovery<MarketRecovery>;
    using Mbp = MbpRecovery<MarketRecovery>;

    MarketRecovery(Channel& channel, ChannelEvents& events) noexcept
        : channel_(channel)
        , events_(events)
        , mbo_(*this)
        , mbp_(*this)
    {
    }

    MarketRecovery(const MarketRecovery&) = delete;
    MarketRecovery& operator=(const MarketRecovery&) = delete;

    RecoveryState::Enum state() const noexcept { return state_; }
    Channel& channel() noexcept { return channel_; }
    ChannelEvents& events() noexcept { return events_; }
    Mbo& mbo() noexcept { return mbo_; }
    Mbp& mbp() noexcept { return mbp_; }
    const Mbo& mbo() const noexcept { return mbo_; }
    const Mbp& mbp() const noexcept { return mbp_; }

    // Running: the channel then begins the engines its options ask for.
    void begin() noexcept { state_ = RecoveryState::Running; }

    // A packet of a snapshot feed, to the engine of its feed type; ignored
    // unless Running.
    RecoveryOutcome process(SharedPacket& packet)
    {
        if (state_ != RecoveryState::Running || packet.source() == nullptr)
            return RecoveryOutcome::running();
        if (packet.source()->type == NetFeedType::Snapshot)
            return mbp_.process(packet);
        if (packet.source()->type == NetFeedType::MboSnapshot)
            return mbo_.process(packet);
        return RecoveryOutcome::running();
    }

    // The end returned last was reported: Idle, unless the report began a
    // new recovery.
    void endReported() noexcept
    {
        if (state_ == RecoveryState::Completing)
            state_ = RecoveryState::Idle;
    }

    // Combines the ends of the engines: a failure ends the market recovery
    // at once, and the engine still running with it (its records go); other
    // ends end it when no engine runs any more.
    RecoveryOutcome onEndOfEngine(const RecoveryCompletionArgs& args)
    {
        if (args.status() == RecoveryCompletionStatus::Failed)
        {
            stopEngines();
            state_ = RecoveryState::Completing;
            return RecoveryOutcome::ended(RecoveryCompletionStatus::Failed,
                                          "Cannot recover market state. " + args.details());
        }
        if (mbo_.state() == RecoveryState::Running || mbp_.state() == RecoveryState::Running)
            return RecoveryOutcome::running();
        state_ = RecoveryState::Completing;
        return RecoveryOutcome::ended(RecoveryCompletionStatus::Succeeded);
    }

    // Idle, with the engines that still run: the recovery gives way to an
    // instrument recovery.
    void stop() noexcept
    {
        state_ = RecoveryState::Idle;
        stopEngines();
    }

    void reset() noexcept
    {
        state_ = RecoveryState::Idle;
        mbo_.reset();
        mbp_.reset();
    }

private:
    // Stops the engines that still run, dropping their records.
    void stopEngines() noexcept
    {
        mbo_.stop();
        mbp_.stop();
    }

    Channel& channel_;
    ChannelEvents& events_;
    RecoveryState::Enum state_ = RecoveryState::Idle;
    Mbo mbo_;
    Mbp mbp_;
};

}
