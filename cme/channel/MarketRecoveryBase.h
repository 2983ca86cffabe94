// MarketRecoveryBase: what the two engines of the market recovery (market
// by price, market by order) share: their state, the start point, the
// lowest LastMsgSeqNumProcessed of the snapshots used (the cut-off of their
// book kind), the loop size, and the frame of processing one snapshot
// packet.
//
// The engine (CRTP) provides walk(packet), which takes the packet's
// messages and may set the state Completing, and end(status, text), which
// reports the engine's end. A packet that throws ends the engine as Failed
// with the exception's text; a walk that leaves it Completing ends it as
// Succeeded. Either end may begin a new recovery, which sets Running again
// and is left alone.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/HandlerListener.h"
#include "cme/channel/InstrumentRecovery.h"
#include "cme/channel/RecoveryState.h"
#include "cme/network/SharedPacket.h"

#include <cstdint>
#include <exception>
#include <string>

namespace Quarn::CME::Telq
{

template <typename Engine>
class MarketRecoveryBase
{
protected:
    MarketRecoveryBase() = default;
    ~MarketRecoveryBase() = default;

    // Idle, with nothing of an earlier run kept.
    void resetEngine() noexcept
    {
        state_ = RecoveryState::Idle;
        lastIncrementalProcessed_ = 0;
        lowestLastIncrementalProcessed_ = 0;
        loopSize_ = 0;
    }

    // Running, with snapshots newer than `lastIncrementalProcessed` wanted.
    void beginEngine(std::uint32_t lastIncrementalProcessed) noexcept
    {
        state_ = RecoveryState::Running;
        loopSize_ = 0;
        lastIncrementalProcessed_ = lastIncrementalProcessed;
        lowestLastIncrementalProcessed_ = 0xFFFFFFFFu;
    }

    // A packet of the engine's feed; ignored unless Running.
    void processSnapshots(SharedPacket& packet)
    {
        if (state_ != RecoveryState::Running)
            return;
        try
        {
            engine().walk(packet);
        }
        catch (...)
        {
            state_ = RecoveryState::Completing;
            engine().end(RecoveryCompletionStatus::Failed, caughtText(std::current_exception()).c_str());
            if (state_ == RecoveryState::Completing)
                state_ = RecoveryState::Idle;
        }
    }

    // The end of a walk that completed the engine.
    void completeWalk()
    {
        if (state_ != RecoveryState::Completing)
            return;
        engine().end(RecoveryCompletionStatus::Succeeded, nullptr);
        if (state_ == RecoveryState::Completing)
            state_ = RecoveryState::Idle;
    }

    // Stores a TotNumReports that differs from the loop size; true then.
    bool estimate(std::uint32_t loopSize) noexcept
    {
        if (loopSize == loopSize_)
            return false;
        loopSize_ = loopSize;
        return true;
    }

    // No snapshots on the feed: blank books, as of the start point.
    void completeBlank() noexcept
    {
        state_ = RecoveryState::Completing;
        lowestLastIncrementalProcessed_ = lastIncrementalProcessed_ + 1;
    }

    // The arguments of an end: no details for Succeeded; for Failed
    // `failure` followed by the text, or by "Unknown error occurred. ".
    static RecoveryCompletionArgs endArgs(RecoveryCompletionStatus::Enum status, const char* failure, const char* text)
    {
        std::string details;
        if (status == RecoveryCompletionStatus::Failed)
            details = std::string(failure) + (text != nullptr ? text : "Unknown error occurred. ");
        return RecoveryCompletionArgs(status, details);
    }

    RecoveryState::Enum state_ = RecoveryState::Idle;
    // The start point: snapshots not newer than it are stale.
    std::uint32_t lastIncrementalProcessed_ = 0;
    // Smallest LastMsgSeqNumProcessed among the snapshots used; 0 until
    // the engine first recovers in a run.
    std::uint32_t lowestLastIncrementalProcessed_ = 0;
    // TotNumReports of the latest snapshot: the instruments of the loop.
    std::uint64_t loopSize_ = 0;

private:
    Engine& engine() noexcept { return static_cast<Engine&>(*this); }
};

}
