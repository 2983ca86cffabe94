// RealtimeProcessor: the processing of a channel's ordered incremental
// stream. It checks that each packet continues the last one processed and,
// while a gap or a failure is being recovered, holds later packets in a
// queue linked through the packets themselves.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/PacketChain.h"
#include "cme/network/SharedPacket.h"

#include <cstdint>

namespace Quarn::CME::Telq
{

// Missing incremental packets: the first missing sequence number and the
// number of the packet that revealed the gap.
struct PacketInterval
{
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

template <typename Host>
class RealtimeProcessor
{
protected:
    // Empty and running; the queue holds at most queueMaxSize packets.
    explicit RealtimeProcessor(std::uint32_t queueMaxSize) noexcept
        : queueMaxSize_(queueMaxSize)
    {
    }

    ~RealtimeProcessor() { releasePacketChain(queueHead_, queueTail_); }

    RealtimeProcessor(const RealtimeProcessor&) = delete;
    RealtimeProcessor& operator=(const RealtimeProcessor&) = delete;

    // Back to the state after construction: running, nothing processed,
    // every queued packet released.
    void resetRealtimeProcessor() noexcept
    {
        suspended_ = false;
        lastSeqNumber_ = 0;
        releasePacketChain(queueHead_, queueTail_);
        queuedCount_ = 0;
        definitionsCursor_ = nullptr;
    }

    // Sequence number of the packet processed (or accounted for) last; 0
    // after preparation.
    std::uint32_t lastSeqNumber_ = 0;
    // Packets that arrived while suspended, oldest first, one reference
    // each.
    SharedPacket* queueHead_ = nullptr;
    SharedPacket* queueTail_ = nullptr;
    std::uint64_t queuedCount_ = 0;
    // First queued packet whose instrument definitions are not applied yet.
    SharedPacket* definitionsCursor_ = nullptr;
    std::uint32_t queueMaxSize_;
    // From a gap or failure until processing resumes.
    bool suspended_ = false;
};

}
