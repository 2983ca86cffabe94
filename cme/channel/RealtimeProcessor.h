// RealtimeProcessor: the processing of a channel's ordered incremental
// stream. It checks that each packet continues the last one processed,
// walks the packet's messages and hands each to the host's dispatch; while a
// gap or a failure is being recovered it holds later packets in a queue
// linked through the packets themselves. The packet's record and events go
// to the channel's events (ChannelEvents.h: logPacket, raiseBeginProcessing,
// raiseEndProcessing, halted); the channel (`Channel`) takes the messages
// (dispatchMessages), gaps (onIncrementalGap), the queue's lines
// (onIncrementalQueued, onPendingIncrementalOverflow) and failures
// (onRealtimeProcessingFailure).
//
// Draining. resume() processes the queue in one loop. A gap or a failure met
// by that loop is handed to the host as any other; a recovery that completes
// at once calls resume() again, which, inside the loop, only moves the
// cut-off and lets the loop go on; a recovery that has to wait for other
// feeds ends the loop, and its own resume() later starts a fresh one. So the
// stack depth stays the same however many gaps the queue holds.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/channel/ChannelEvents.h"
#include "cme/channel/PacketChain.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/Packet.h"

#include <cstdint>
#include <exception>

namespace Quarn::CME::Telq
{

// Missing incremental packets: the first missing sequence number and the
// number of the packet that revealed the gap.
struct PacketInterval
{
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

template <typename Channel>
class RealtimeProcessor
{
public:
    // Entry of every packet the incremental receiver hands on: logs it, then
    // processes it, or queues it while suspended. A failure suspends
    // processing and goes to the host's failure handling; nothing is thrown.
    void process(SharedPacket& packet) noexcept
    {
        try
        {
            events_.logPacket(packet);
            if (suspended_)
                enqueue(packet);
            else
                advance(packet);
        }
        catch (...)
        {
            fail();
        }
    }

    // Processes the packet if it is the next one; ignores an older one; puts
    // a newer one at the front of the queue and hands the gap to the host.
    // False when the gap left processing suspended. Throws what walking and
    // dispatching the messages throw.
    bool advance(SharedPacket& packet)
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        const std::uint32_t expected = lastSeqNumber_ + 1;
        if (seqNumber == expected)
        {
            processNext(packet);
            return true;
        }
        if (seqNumber < expected)
            return true;
        packet.addReference();
        packet.setNext(queueHead_);
        queueHead_ = &packet;
        if (queueTail_ == nullptr)
            queueTail_ = &packet;
        ++queuedCount_;
        definitionsCursor_ = &packet;
        suspended_ = true;
        channel_.onIncrementalGap(PacketInterval {expected, seqNumber});
        return !suspended_;
    }

    // Ends a suspension: everything up to `lastProcessed` is accounted for,
    // and the queued packets beyond it are processed. True when the queue was
    // drained and processing runs again; false when a gap or a failure
    // suspended it again (or, called while a drain runs, when that drain
    // goes on with the new cut-off).
    bool resume(std::uint32_t lastProcessed) noexcept
    {
        if (!suspended_)
            return true;
        lastSeqNumber_ = lastProcessed;
        if (draining_)
        {
            resumed_ = true;
            return false;
        }
        return drain();
    }

    // A packet of a recovery session (replayed by the TCP service, or its
    // logged form in a log replay), while processing stays suspended and
    // the queue waits: processed when it is the next one, ignored when
    // older. False, touching nothing, when it lies beyond the next one: the
    // session cannot open a gap of its own. Throws what walking and
    // dispatching the messages throw; the packet then counts as processed.
    bool replay(SharedPacket& packet)
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        const std::uint32_t expected = lastSeqNumber_ + 1;
        if (seqNumber == expected)
            processNext(packet);
        return seqNumber <= expected;
    }

    bool suspended() const noexcept { return suspended_; }
    // Whether resume() runs its drain now (a resume() asked for meanwhile
    // only moves the cut-off).
    bool draining() const noexcept { return draining_; }
    std::uint32_t lastSeqNumber() const noexcept { return lastSeqNumber_; }
    std::uint64_t queuedCount() const noexcept { return queuedCount_; }

    // Empty and running; the queue holds at most queueMaxSize packets.
    RealtimeProcessor(Channel& channel, ChannelEvents& events, std::uint32_t queueMaxSize) noexcept
        : channel_(channel)
        , events_(events)
        , queueMaxSize_(queueMaxSize)
    {
    }

    ~RealtimeProcessor() { releasePacketChain(queueHead_, queueTail_); }

    RealtimeProcessor(const RealtimeProcessor&) = delete;
    RealtimeProcessor& operator=(const RealtimeProcessor&) = delete;

    // Back to the state after construction: running, nothing processed,
    // every queued packet released.
    void reset() noexcept
    {
        suspended_ = false;
        draining_ = false;
        resumed_ = false;
        lastSeqNumber_ = 0;
        releasePacketChain(queueHead_, queueTail_);
        queuedCount_ = 0;
        definitionsCursor_ = nullptr;
    }

    // The oldest queued packet, null when none.
    SharedPacket* queueHead() const noexcept { return queueHead_; }
    // The first queued packet whose instrument definitions are not applied
    // yet; the market recovery moves it as it applies them.
    SharedPacket*& definitionsCursor() noexcept { return definitionsCursor_; }
    std::uint32_t queueMaxSize() const noexcept { return queueMaxSize_; }

private:
    Channel& channel_;
    ChannelEvents& events_;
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

    // The packet that follows the last one processed: its begin, each
    // message to the channel's dispatch (ChannelModel::dispatchMessages in
    // ChannelModelRealtime.cpp), its end.
    void processNext(SharedPacket& packet)
    {
        lastSeqNumber_ = packet.seqNumber();
        events_.raiseBeginProcessing(packet);
        // A callback stopped the channel: nothing more of this run.
        if (!channel_.dispatchMessages(packet))
            return;
        events_.raiseEndProcessing(packet);
    }

    void enqueue(SharedPacket& packet)
    {
        if (queueHead_ == nullptr)
            lastSeqNumber_ = packet.seqNumber() - 1;
        packet.addReference();
        packet.setNext(nullptr);
        if (queueTail_ == nullptr)
            queueHead_ = &packet;
        else
            queueTail_->setNext(&packet);
        queueTail_ = &packet;
        ++queuedCount_;
        if (definitionsCursor_ == nullptr)
            definitionsCursor_ = &packet;
        if (queuedCount_ > queueMaxSize_)
        {
            SharedPacket* oldest = takeOldest();
            if (definitionsCursor_ == oldest)
                definitionsCursor_ = queueHead_;
            oldest->release();
            channel_.onPendingIncrementalOverflow();
        }
        channel_.onIncrementalQueued(packet);
    }

    SharedPacket* takeOldest() noexcept
    {
        SharedPacket* packet = queueHead_;
        queueHead_ = packet->next();
        if (queueHead_ == nullptr)
            queueTail_ = nullptr;
        packet->setNext(nullptr);
        --queuedCount_;
        return packet;
    }

    // The loop described atop: true when the queue is empty and processing
    // runs, false when a recovery keeps it suspended or the channel stopped.
    bool drain() noexcept
    {
        draining_ = true;
        for (;;)
        {
            if (queueHead_ == nullptr)
            {
                definitionsCursor_ = nullptr;
                suspended_ = false;
                draining_ = false;
                return true;
            }
            if (events_.halted())
                break;
            SharedPacket* packet = takeOldest();
            resumed_ = false;
            bool advanced = false;
            try
            {
                advanced = advance(*packet);
            }
            catch (...)
            {
                packet->release();
                fail();
                if (resumed_)
                    continue;
                break;
            }
            packet->release();
            if (!advanced && !resumed_)
                break;
        }
        draining_ = false;
        if (definitionsCursor_ != nullptr)
            definitionsCursor_ = queueHead_;
        return false;
    }

    // Suspends and reports the failure in flight (called from a handler).
    void fail() noexcept
    {
        suspended_ = true;
        try
        {
            throw;
        }
        catch (const std::exception& e)
        {
            channel_.onRealtimeProcessingFailure(e.what());
        }
        catch (...)
        {
            channel_.onRealtimeProcessingFailure("Unidentified error caught. ");
        }
    }

    // Whether a drain loop runs, and whether resume() was asked for while
    // it ran the current packet.
    bool draining_ = false;
    bool resumed_ = false;
};

}
