// The recoveries of instrument definitions: from the instrument feed, whose
// loop repeats every definition of the channel, and from the instrument
// cache file.
//
// Both engines start Idle, in which every packet is ignored; a recovery is
// begun by the channel at the join or after a failure.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/RecoveryState.h"

#include <cstdint>
#include <set>

namespace Quarn::CME::Telq
{

template <typename Host>
class InstrumentRecovery
{
public:
    RecoveryState::Enum instrumentRecoveryState() const noexcept { return state_; }

protected:
    InstrumentRecovery() = default;
    ~InstrumentRecovery() = default;

    RecoveryState::Enum state_ = RecoveryState::Idle;
    // Sequence number of the last instrument packet processed in this loop.
    std::uint32_t lastSeqNumber_ = 0;
    // Instruments expected in the loop; 0 until estimated.
    std::uint64_t loopSize_ = 0;
    // SecurityIDs whose definition was applied in this loop.
    std::set<std::int32_t> appliedIds_;
};

template <typename Host>
class CachedInstrumentRecovery
{
public:
    RecoveryState::Enum cachedInstrumentRecoveryState() const noexcept { return state_; }

protected:
    CachedInstrumentRecovery() = default;
    ~CachedInstrumentRecovery() = default;

    RecoveryState::Enum state_ = RecoveryState::Idle;
    // Packets read from the cache and processed in this recovery.
    std::uint64_t packetCount_ = 0;
};

}
