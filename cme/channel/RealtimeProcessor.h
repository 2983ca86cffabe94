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
// One decision is its own, taken from the stream it is handed so that a
// replay of the log repeats it: the take-back. The incremental receiver
// hands numbers on rising, except when its sequence rule takes a give-up
// back (SequenceRule.h); so a number handed on at or below the last one
// handed on voids what was handed on from it: the packets queued from it
// leave the queue, the cut-off goes back before it, the client is told
// (error BadPacket), and the stream goes on from it. When packets voided
// were processed with messages other than heartbeats, their messages are in
// the books, and the securities they touched are reset as after a gap, by
// the session's policy (SecurityProcessor::resetTakenBack): each is told
// (onGap, RptSeq 0); written off (ContinueProcessing), its books are
// emptied and reported, it takes the next RptSeq that comes, and the
// take-back is a gap at its number, told and written off (a TCP recovery,
// when chosen, is not asked: the gap misses no packet); under a policy
// that recovers, the take-back is a failure of processing, whose recovery
// rebuilds the books (a TCP replay would not: it brings no packet the
// books lack). Which securities: when the one packet voided and processed
// is the one that revealed the last gap (kept for this; the stray, in the
// usual case), its messages are read again (TouchedSecurities.h); when
// more were processed, their messages are gone, and every security of the
// channel is reset. So nothing of a stray stays in a book, or goes untold.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/base/PacketRecord.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/MessageDispatcher.h"
#include "cme/channel/PacketChain.h"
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
            const std::uint32_t seqNumber = packet.seqNumber();
            const std::uint32_t handedOn = handedOn_;
            handedOn_ = seqNumber;
            // At or below the last number handed on (none while 0): the
            // receiver took a give-up back.
            if (__builtin_expect(seqNumber - 1 < handedOn, 0))
                return takeBack(packet, handedOn);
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
        if (seqNumber < expected)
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
        return seqNumber <= expected;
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
        takeBack_ = PacketInterval();
        replayedInGap_ = false;
        handedOn_ = 0;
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
    // The last gap revealed (first 0: none), for the take-back's text.
    PacketInterval takeBack_;
    // The number the receiver handed on last (0: none).
    std::uint32_t handedOn_ = 0;
    // The packet that revealed the last gap (one reference; null: none).
    SharedPacket* lastRevealing_ = nullptr;
    // A recovery session processed a packet since the last gap was
    // revealed: the take-back then cannot tell what it voided.
    bool replayedInGap_ = false;
    static constexpr std::uint16_t s_heartbeatTemplate = 12;

    // Queues the packet first, suspends processing and returns the gap
    // before it.
    [[gnu::noinline, gnu::cold]] RealtimeOutcome revealGap(SharedPacket& packet, std::uint32_t expected) noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        takeBack_ = PacketInterval {expected, seqNumber};
        replayedInGap_ = false;
        // Kept for the take-back: which securities its messages touch.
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

    // The take-back (process): `packet` is handed on at or below `last`,
    // the number handed on before it. What was handed on from its number
    // on is void: queued, it leaves the queue; processed, the cut-off goes
    // back before it, and when any of it carried more than heartbeats the
    // securities it touched are reset as after a gap (resetTakenBack, by
    // the session's policy) and the take-back is a gap at `packet` (under
    // a policy that recovers, a failure of processing instead). The client
    // is told (BadPacket). Only numbers and ids are kept across the
    // callbacks.
    [[gnu::noinline, gnu::cold]] RealtimeOutcome takeBack(SharedPacket& packet, std::uint32_t last)
    {
        const PacketInterval gap = takeBack_;
        const std::uint32_t from = packet.seqNumber();
        takeBack_ = PacketInterval();
        dropQueuedFrom(from);
        bool applied = false;
        // The securities the void packets touched: read again from the
        // packet that revealed the last gap when it is the only one
        // processed (nothing of the gap was replayed before it); when more
        // were processed their messages are gone, and every security is
        // reset.
        bool every = true;
        std::vector<std::int32_t> touched;
        if (lastSeqNumber_ >= from)
        {
            const bool alone =
                lastRevealing_ != nullptr && lastSeqNumber_ == gap.last && from >= gap.first && !replayedInGap_;
            applied = !alone || !heartbeatsOnly(lastRevealing_);
            if (applied && alone)
                every = !touchedSecurities(*lastRevealing_, touched);
            lastSeqNumber_ = from - 1;
        }
        releaseRevealing();
        // The join's gap is not told: the stream is joined anew.
        const std::string done = gap.first == 1 ? "the stream is joined from packet #" + std::to_string(from) + ". "
            : gap.first == from && gap.last == last
            ? "the gap [" + std::to_string(gap.first) + "," + std::to_string(gap.last) + "] told before it is void. "
            : "what was handed on from it is void. ";
        events_.raiseError(Issue::BadPacket, packetRecordSource(packet, events_.source()),
                           "Packet #" + std::to_string(last) + " of channel " + events_.source()
                               + " is taken back: the stream went on below it in sequence from packet #"
                               + std::to_string(from)
                               + ", and no other packet or copy came to confirm its number, so it is no packet of "
                                 "the stream; "
                               + done);
        if (events_.halted())
            return RealtimeOutcome {RealtimeOutcome::Halted, PacketInterval()};
        RealtimeOutcome outcome;
        if (applied && !suspended_)
            outcome = revealGap(packet, from);
        else if (!suspended_)
            return advance(packet);
        else
        {
            const bool alone = queueHead_ == nullptr;
            enqueue(packet);
            if (alone)
                outcome = RealtimeOutcome {RealtimeOutcome::TakenBack, PacketInterval()};
        }
        // A packet whose messages name no security's data (statuses, quote
        // requests) left nothing to reset: only its gap is told.
        if (!applied || (!every && touched.empty()))
            return outcome;
        // Under a policy that recovers this throws: a failure of processing,
        // with `packet` queued first, so the recovery from it resets the
        // books.
        dispatcher_.securityProcessor().resetTakenBack(every ? nullptr : touched.data(), touched.size());
        if (events_.halted())
            return RealtimeOutcome {RealtimeOutcome::Halted, PacketInterval()};
        return outcome;
    }

    // Releases the queued packets numbered `from` or more (the last ones
    // queued: the receiver hands on rising numbers).
    void dropQueuedFrom(std::uint32_t from) noexcept
    {
        SharedPacket* before = nullptr;
        SharedPacket* packet = queueHead_;
        while (packet != nullptr && packet->seqNumber() < from)
        {
            before = packet;
            packet = packet->next();
        }
        if (packet == nullptr)
            return;
        if (before == nullptr)
            queueHead_ = nullptr;
        else
            before->setNext(nullptr);
        queueTail_ = before;
        definitionsCursor_ = nullptr;
        while (packet != nullptr)
        {
            SharedPacket* const next = packet->next();
            packet->setNext(nullptr);
            packet->release();
            --queuedCount_;
            packet = next;
        }
        if (queueHead_ != nullptr)
            definitionsCursor_ = queueHead_;
    }

    // Whether every message of the packet (framed: the receiver admitted
    // it) is a heartbeat, which touches no book; false for none.
    static bool heartbeatsOnly(const SharedPacket* packet) noexcept
    {
        if (packet == nullptr)
            return false;
        const char* const data = static_cast<const char*>(packet->data());
        const std::size_t size = packet->size();
        std::size_t offset = packetHeaderSize;
        while (offset + 2 + messageHeaderSize <= size)
        {
            const std::size_t prefix = loadLittleEndian<std::uint16_t>(data + offset);
            if (loadLittleEndian<std::uint16_t>(data + offset + 4) != s_heartbeatTemplate || prefix == 0)
                return false;
            offset += prefix;
        }
        return offset == size;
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
