// RealtimeProcessor: the processing of a channel's ordered incremental
// stream. It checks that each packet continues the last one processed,
// walks the packet's messages and hands each to the dispatch; while a
// gap or a failure is being recovered it holds later packets in a queue
// linked through the packets themselves. The packet's record and events go
// to the channel's events (ChannelEvents.h), the messages to the channel's
// MessageDispatcher.
//
// It decides nothing about gaps and failures: process() and resume() return
// what happened (RealtimeOutcome), and the caller hands a gap or a failure
// to the channel's recovery machine. Processing stays suspended from a gap
// or failure until the caller moves the cut-off (skipTo) and resumes;
// resume() processes the queue, stops at the first gap or failure it meets
// and returns it, keeping the rest of the queue, so that the caller settles
// it and resumes again. No call of the processor reaches back into it.
//
// Two calls of the incremental receiver void what the books were given
// (IncrementalReceiver.h); a log replay makes them at the same points of
// the stream logged (LogPlayer.cpp), so both tell the same:
//   - switchNumbering: the receiver leaves the numbering it followed for one
//     confirmed below it. What was queued leaves the queue, the cut-off goes
//     before the new numbering's first packet, the client is told (error
//     BadPacket), and the stream goes on from that packet.
//   - doubt: a packet handed on came again with other bytes, so one of the
//     two is no packet of the stream, and nothing tells which. The client is
//     told (error BadPacket); queued, the packet leaves the queue (a gap at
//     its number when the queue is resumed); processed, every security
//     is reset, unless it was a packet of one heartbeat (its messages are
//     not kept to tell which it touched: RecentPackets.h keeps a print of
//     each packet handed on lately, its first 28 bytes, not the packet).
// Resets go by the session's policy (SecurityProcessor::resetTakenBack):
// each security is told (onGap, RptSeq 0); written off
// (ContinueProcessing), its books are emptied and reported, it takes the
// next RptSeq that comes, and a switch is a gap at the new first number,
// told and written off; under a policy that recovers, it is a failure of
// processing, whose recovery rebuilds the books. Which securities a switch
// resets: when the one packet of the numbering left processed since its gap
// is the one that revealed it (kept for this: a stray far ahead, in the
// usual case), those its messages touch (TouchedSecurities.h); otherwise
// every security of the channel (also when a later gap opened inside the
// numbering left: the switch goes below where it opened). So nothing of a
// stray stays in a book, or goes untold.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/base/PacketRecord.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/MessageDispatcher.h"
#include "cme/channel/PacketChain.h"
#include "cme/channel/RecentPackets.h"
#include "cme/channel/TouchedSecurities.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/Packet.h"
#include "cme/protocol/PacketFraming.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

// Missing incremental packets: the first missing sequence number and the
// number of the packet that revealed the gap.
struct PacketInterval
{
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// What processing a packet or draining the queue came to.
struct RealtimeOutcome
{
    enum Enum : std::int32_t
    {
        // Processed, ignored as older than the last one, or queued.
        Delivered = 0,
        // Packets `gap` are missing; the packet that revealed them is the
        // first one queued and processing is suspended.
        Gap,
        // Processing a packet failed (failure() says why); suspended.
        Failed,
        // The queue is empty and processing runs.
        Drained,
        // A callback stopped the channel; the queue stays.
        Halted,
        // The last gap was taken back while processing stays suspended:
        // its first packet is queued where the packet that revealed it
        // was, so a recovery running for it may start from there.
        TakenBack
    };

    Enum kind = Delivered;
    PacketInterval gap;
};

class RealtimeProcessor
{
public:
    // Entry of every packet the incremental receiver hands on: logs it, then
    // processes it, or queues it while suspended. Delivered, a gap, or a
    // failure (which suspends processing); nothing is thrown.
    RealtimeOutcome process(SharedPacket& packet) noexcept
    {
        try
        {
            events_.logPacket(packet);
            if (!suspended_)
                return advance(packet);
            enqueue(packet);
            return RealtimeOutcome();
        }
        catch (...)
        {
            return fail();
        }
    }

    // The receiver leaves the numbering handed on so far for the one that
    // begins with `packet` (above). Nothing is thrown.
    RealtimeOutcome switchNumbering(SharedPacket& packet) noexcept
    {
        try
        {
            events_.logPacket(packet);
            return leaveNumbering(packet);
        }
        catch (...)
        {
            return fail();
        }
    }

    // `other` came with the number of `handed`, handed on before, and other
    // bytes (above); `other` is logged and goes no further. Of `handed`,
    // only what RecentPackets.h keeps is known. Nothing is thrown.
    RealtimeOutcome doubt(const HandedPacket& handed, const SharedPacket& other) noexcept
    {
        try
        {
            events_.logPacket(other);
            return doubtHanded(handed, other);
        }
        catch (...)
        {
            return fail();
        }
    }

    // Processes the packet if it is the next one; ignores an older one; puts
    // a newer one at the front of the queue, suspends processing and returns
    // the gap. Throws what walking and dispatching the messages throw.
    RealtimeOutcome advance(SharedPacket& packet)
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        const std::uint32_t expected = lastSeqNumber_ + 1;
        if (seqNumber == expected)
        {
            processNext(packet);
            return RealtimeOutcome();
        }
        // Serially older (the stream may cross 2^32-1), once anything was.
        if (started_ && static_cast<std::int32_t>(seqNumber - expected) < 0)
            return RealtimeOutcome();
        return revealGap(packet, expected);
    }

    // While suspended: everything up to `lastProcessed` is accounted for,
    // and resume() goes on after it. Nothing while processing runs.
    void skipTo(std::uint32_t lastProcessed) noexcept
    {
        if (!suspended_)
            return;
        lastSeqNumber_ = lastProcessed;
    }

    // Processes the queued packets beyond the cut-off, oldest first, until
    // the queue is empty (Drained: processing runs again), a packet reveals
    // a gap or fails (the rest stays queued), or a callback stops the
    // channel. Drained at once while processing runs.
    RealtimeOutcome resume() noexcept
    {
        if (!suspended_)
            return RealtimeOutcome {RealtimeOutcome::Drained, PacketInterval()};
        for (;;)
        {
            if (queueHead_ == nullptr)
            {
                definitionsCursor_ = nullptr;
                suspended_ = false;
                return RealtimeOutcome {RealtimeOutcome::Drained, PacketInterval()};
            }
            if (events_.halted())
                return stopDrain(RealtimeOutcome {RealtimeOutcome::Halted, PacketInterval()});
            SharedPacket* packet = takeOldest();
            RealtimeOutcome outcome;
            try
            {
                outcome = advance(*packet);
            }
            catch (...)
            {
                outcome = fail();
            }
            packet->release();
            if (outcome.kind != RealtimeOutcome::Delivered)
                return stopDrain(outcome);
        }
    }

    // The text of the last failure.
    const char* failure() const noexcept { return failureText_; }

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
        {
            replayedInGap_ = true;
            processNext(packet);
        }
        return static_cast<std::int32_t>(seqNumber - expected) <= 0;
    }

    bool suspended() const noexcept { return suspended_; }
    std::uint32_t lastSeqNumber() const noexcept { return lastSeqNumber_; }
    std::uint64_t queuedCount() const noexcept { return queuedCount_; }

    // Empty and running; the queue holds at most queueMaxSize packets.
    RealtimeProcessor(ChannelEvents& events, MessageDispatcher& dispatcher, std::uint32_t queueMaxSize) noexcept
        : events_(events)
        , dispatcher_(dispatcher)
        , queueMaxSize_(queueMaxSize)
    {
    }

    ~RealtimeProcessor()
    {
        releasePacketChain(queueHead_, queueTail_);
        releaseRevealing();
    }

    RealtimeProcessor(const RealtimeProcessor&) = delete;
    RealtimeProcessor& operator=(const RealtimeProcessor&) = delete;

    // Back to the state after construction: running, nothing processed,
    // every queued packet released.
    void reset() noexcept
    {
        suspended_ = false;
        lastSeqNumber_ = 0;
        releasePacketChain(queueHead_, queueTail_);
        releaseRevealing();
        queuedCount_ = 0;
        definitionsCursor_ = nullptr;
        lastGap_ = PacketInterval();
        replayedInGap_ = false;
        started_ = false;
    }

    // The oldest queued packet, null when none.
    SharedPacket* queueHead() const noexcept { return queueHead_; }
    // The first queued packet whose instrument definitions are not applied
    // yet; the market recovery moves it as it applies them.
    SharedPacket*& definitionsCursor() noexcept { return definitionsCursor_; }
    std::uint32_t queueMaxSize() const noexcept { return queueMaxSize_; }

private:
    ChannelEvents& events_;
    MessageDispatcher& dispatcher_;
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
    // The last gap revealed (first 0: none).
    PacketInterval lastGap_;
    // A packet was processed or queued since preparation.
    bool started_ = false;
    // The packet that revealed the last gap (one reference; null: none).
    SharedPacket* lastRevealing_ = nullptr;
    // A recovery session processed a packet since the last gap was
    // revealed: a switch then cannot tell what it voids.
    bool replayedInGap_ = false;

    // Queues the packet first, suspends processing and returns the gap
    // before it.
    [[gnu::noinline, gnu::cold]] RealtimeOutcome revealGap(SharedPacket& packet, std::uint32_t expected) noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        lastGap_ = PacketInterval {expected, seqNumber};
        started_ = true;
        replayedInGap_ = false;
        // Kept for a switch: which securities its messages touch.
        releaseRevealing();
        packet.addReference();
        lastRevealing_ = &packet;
        packet.addReference();
        packet.setNext(queueHead_);
        queueHead_ = &packet;
        if (queueTail_ == nullptr)
            queueTail_ = &packet;
        ++queuedCount_;
        definitionsCursor_ = &packet;
        suspended_ = true;
        return RealtimeOutcome {RealtimeOutcome::Gap, PacketInterval {expected, seqNumber}};
    }

    // The switch (switchNumbering): the numbering processed so far is void
    // and the stream goes on from `packet`. Only numbers and ids are kept
    // across the callbacks.
    [[gnu::noinline, gnu::cold]] RealtimeOutcome leaveNumbering(SharedPacket& packet)
    {
        const std::uint32_t from = packet.seqNumber();
        const std::uint32_t last = queueTail_ != nullptr ? queueTail_->seqNumber() : lastSeqNumber_;
        releasePacketChain(queueHead_, queueTail_);
        queuedCount_ = 0;
        definitionsCursor_ = nullptr;
        // The numbering left began with the packet that revealed the last
        // gap (at the join, too) when the stream goes on from where that gap
        // opened or above: nothing of it processed, that packet alone (read
        // again), or more. Below it, the gap was a hole inside the numbering
        // left (a numbering switched to begins below the one it leaves), so
        // what it gave the books is unknown: every security.
        const bool began = lastGap_.first != 0 && static_cast<std::int32_t>(from - lastGap_.first) >= 0;
        const bool none = began && static_cast<std::int32_t>(lastSeqNumber_ - lastGap_.last) < 0;
        const bool alone = began && lastRevealing_ != nullptr && lastSeqNumber_ == lastGap_.last && !replayedInGap_;
        const bool applied = !none && !(alone && heartbeatsOnly(*lastRevealing_));
        bool every = true;
        std::vector<std::int32_t> touched;
        if (applied && alone)
            every = !touchedSecurities(*lastRevealing_, touched);
        releaseRevealing();
        lastGap_ = PacketInterval();
        lastSeqNumber_ = from - 1;
        events_.raiseError(Issue::BadPacket, packetRecordSource(packet, events_.source()),
                           "Channel " + events_.source() + " leaves the numbering handed on up to packet #"
                               + std::to_string(last) + " for the one from packet #" + std::to_string(from)
                               + ", which a second datagram confirmed (its copy on the other feed, "
                                 "or the next packet in sequence once the numbering left was silent for the wait): what "
                                 "the numbering left gave the books is void. ");
        if (events_.halted())
            return RealtimeOutcome {RealtimeOutcome::Halted, PacketInterval()};
        RealtimeOutcome outcome;
        if (applied && !suspended_)
            outcome = revealGap(packet, from);
        else if (!suspended_)
            return advance(packet);
        else
        {
            enqueue(packet);
            outcome = RealtimeOutcome {RealtimeOutcome::TakenBack, PacketInterval()};
        }
        return resetSecurities(outcome, applied, every, touched);
    }

    // The doubt (doubt): told; the handed packet leaves the queue, or, its
    // messages not kept, every security is reset (none for a packet its
    // print holds whole that has heartbeats only).
    [[gnu::noinline, gnu::cold]] RealtimeOutcome doubtHanded(const HandedPacket& handed, const SharedPacket& other)
    {
        const std::uint32_t seqNumber = handed.seqNumber();
        const bool queued = suspended_ && static_cast<std::int32_t>(seqNumber - lastSeqNumber_) > 0;
        if (queued)
            dropQueued(seqNumber);
        const bool applied = !queued && !handed.heartbeatsOnly();
        const auto feedOf = [](const NetFeed* feed) { return feed != nullptr ? feed->id : std::string("?"); };
        events_.raiseError(Issue::BadPacket, packetRecordSource(other, events_.source()),
                           "Packet #" + std::to_string(seqNumber) + " of channel " + events_.source()
                               + " received on feed " + feedOf(other.source())
                               + " differs from the packet of its number handed on from feed "
                               + feedOf(handed.source)
                               + ": one of the two is no packet of the stream, and nothing tells which; "
                               + (queued    ? "the one queued is dropped. "
                                      : applied ? "every security is reset (what it touched is not kept). "
                                                : "the securities it touched are reset. "));
        if (events_.halted())
            return RealtimeOutcome {RealtimeOutcome::Halted, PacketInterval()};
        return resetSecurities(RealtimeOutcome(), applied, true, std::vector<std::int32_t>());
    }

    // Resets the securities a void packet touched (all when `every`), by
    // the session's policy, unless nothing was applied; under a policy that
    // recovers this throws: a failure of processing.
    RealtimeOutcome resetSecurities(RealtimeOutcome outcome, bool applied, bool every,
                                    const std::vector<std::int32_t>& touched)
    {
        if (!applied || (!every && touched.empty()))
            return outcome;
        dispatcher_.securityProcessor().resetTakenBack(every ? nullptr : touched.data(), touched.size());
        if (events_.halted())
            return RealtimeOutcome {RealtimeOutcome::Halted, PacketInterval()};
        return outcome;
    }

    // Releases the queued packet of this number, if one is.
    void dropQueued(std::uint32_t seqNumber) noexcept
    {
        SharedPacket* before = nullptr;
        for (SharedPacket* packet = queueHead_; packet != nullptr; before = packet, packet = packet->next())
        {
            if (packet->seqNumber() != seqNumber)
                continue;
            if (before == nullptr)
                queueHead_ = packet->next();
            else
                before->setNext(packet->next());
            if (queueTail_ == packet)
                queueTail_ = before;
            if (definitionsCursor_ == packet)
                definitionsCursor_ = packet->next();
            packet->setNext(nullptr);
            packet->release();
            --queuedCount_;
            return;
        }
    }

    void releaseRevealing() noexcept
    {
        if (lastRevealing_ != nullptr)
            lastRevealing_->release();
        lastRevealing_ = nullptr;
    }

    // The packet that follows the last one processed: its begin, its
    // messages to the dispatcher, its end.
    void processNext(SharedPacket& packet)
    {
        lastSeqNumber_ = packet.seqNumber();
        started_ = true;
        events_.raiseBeginProcessing(packet);
        // A callback stopped the channel: nothing more of this run.
        if (!dispatcher_.dispatchMessages(packet))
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
            events_.raiseWarning(Issue::RecoveryQueueOverflow,
                                 "Number of enqueued incremental packets exceeded configured limit "
                                 "[recoveryQueueMaxSize="
                                     + std::to_string(queueMaxSize_)
                                     + "]. Queue will be restructured by throwing oldest packets. ");
        }
        const std::uint32_t seqNumber = packet.seqNumber();
        events_.log(LogSeverity::Debug, LogCategory::Debug, events_.source(), [seqNumber](std::string& message) {
            message += "Incremental packet [seqNumber=";
            message += std::to_string(seqNumber);
            message += "] queued due to recovery. ";
        });
    }

    SharedPacket* takeOldest() noexcept
    {
        SharedPacket* packet = unlinkFirstPacket(queueHead_, queueTail_);
        --queuedCount_;
        return packet;
    }

    // A resumption that stops short of the queue's end leaves the definitions
    // cursor at the new head.
    RealtimeOutcome stopDrain(RealtimeOutcome outcome) noexcept
    {
        if (definitionsCursor_ != nullptr)
            definitionsCursor_ = queueHead_;
        return outcome;
    }

    // Suspends and keeps the text of the failure in flight (called from a
    // handler). When the text cannot be copied (no memory), the failure is
    // still reported, as one of unknown type.
    RealtimeOutcome fail() noexcept
    {
        suspended_ = true;
        failureText_ = s_unidentified;
        try
        {
            throw;
        }
        catch (const std::exception& e)
        {
            try
            {
                failure_ = e.what();
                failureText_ = failure_.c_str();
            }
            catch (...)
            {
            }
        }
        catch (...)
        {
        }
        return RealtimeOutcome {RealtimeOutcome::Failed, PacketInterval()};
    }

    static constexpr const char* s_unidentified = "Unidentified error caught. ";
    // The last failure's text: failure_, or a fixed text that needs no
    // memory.
    std::string failure_;
    const char* failureText_ = s_unidentified;
};

}
