// The recovery of market state from the snapshot feeds: one engine per book
// kind (market by order, market by price) and the recovery that combines
// them.
//
// Every engine starts Idle, in which snapshot packets are ignored; a market
// recovery is begun by the channel after an instrument recovery or a
// failure. An engine's lowestLastIncrementalProcessed is the cut-off below
// which incremental book data is already reflected by its snapshots; 0 until
// the engine first recovers.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/RecoveryState.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

template <typename Host>
class MboRecovery
{
public:
    RecoveryState::Enum mboRecoveryState() const noexcept { return state_; }
    std::uint32_t mboLowestLastIncrementalProcessed() const noexcept { return lowestLastIncrementalProcessed_; }

protected:
    MboRecovery() = default;
    ~MboRecovery() = default;

    RecoveryState::Enum state_ = RecoveryState::Idle;
    std::uint32_t lowestLastIncrementalProcessed_ = 0;
};

template <typename Host>
class MbpRecovery
{
public:
    RecoveryState::Enum mbpRecoveryState() const noexcept { return state_; }
    std::uint32_t mbpLowestLastIncrementalProcessed() const noexcept { return lowestLastIncrementalProcessed_; }

protected:
    MbpRecovery() = default;
    ~MbpRecovery() = default;

    RecoveryState::Enum state_ = RecoveryState::Idle;
    std::uint32_t lowestLastIncrementalProcessed_ = 0;
};

template <typename Host>
class MarketRecovery : public MboRecovery<MarketRecovery<Host>>, public MbpRecovery<MarketRecovery<Host>>
{
public:
    RecoveryState::Enum marketRecoveryState() const noexcept { return state_; }

protected:
    MarketRecovery() = default;
    ~MarketRecovery() = default;

    RecoveryState::Enum state_ = RecoveryState::Idle;
};

}
