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
// replay of the log repeats it: the take-back of the last gap it revealed,
// when the gap's first packet is handed on after the packet that revealed
// it (the incremental receiver does so only when that packet was a lone
// witness and the old numbering went on in sequence, on the witness's own
// feed when the witness was processed). The revealing packet leaves the
// queue, or no longer counts as processed, the client is told, and the
// stream goes on from the gap's first packet (canTakeBack). The join's gap
// [1, W] takes any packet below W - 2 for its first: the stream went on
// from further on than 1, and no second gap is told before it.
//
// Thread safety: used by the thread that holds the channel lock.
#pragma once

#include "cme/base/PacketRecord.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/MessageDispatcher.h"
#include "cme/channel/PacketChain.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/Packet.h"

#include <cstdint>
#include <exception>
#include <string>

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
            // The first of the gap revealed last, older than the packet
            // queued behind it: taken back, or ignored as any older packet.
            if (__builtin_expect(takeBack_.first != 0, 0) && startsTakeBack(packet.seqNumber()))
                return firstOfLastGap(packet, 0);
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
        // Only as handed on (process), not from the queue; also after a
        // gap revealed by 2^32-1, past which the number expected wraps.
        if (__builtin_expect(takeBack_.first != 0, 0) && !suspended_ && startsTakeBack(seqNumber))
            return firstOfLastGap(packet, expected);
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
        // A cut-off other than the gap's start (nothing moved) or its end
        // (written off) makes the gap final.
        if (lastProcessed != takeBack_.first - 1 && lastProcessed != takeBack_.last - 1)
            takeBack_ = PacketInterval();
    }

    // Whether the last gap revealed, ending at `witness`, can still be
    // taken back by `first` coming now (see takeBack): `first` is the gap's
    // first packet, or, for the join's gap [1, witness], any packet below
    // witness - 2 (the stream joined further on); and the revealing packet
    // is still the only one queued and the cut-off has not moved past the
    // gap's start (a recovery still runs: nothing of it is applied), or,
    // on the evidence of the witness's own feed (`ownFeed`) only, the gap
    // was written off and that packet is the last one processed. Its
    // messages are applied then: were it real, the old numbering from its
    // twin lagging behind would apply the gap after it and it again when
    // the twin delivers it. A feed delivers in order, so the old numbering
    // in sequence on its own feed shows it was not the sender's.
    bool canTakeBack(std::uint32_t first, std::uint32_t witness, bool ownFeed) const noexcept
    {
        if (takeBack_.first == 0 || takeBack_.last != witness || !startsTakeBack(first))
            return false;
        if (suspended_)
            return queuedCount_ == 1 && queueHead_->seqNumber() == witness && lastSeqNumber_ == takeBack_.first - 1;
        return ownFeed && lastSeqNumber_ == witness;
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
            takeBack_ = PacketInterval();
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

    ~RealtimeProcessor() { releasePacketChain(queueHead_, queueTail_); }

    RealtimeProcessor(const RealtimeProcessor&) = delete;
    RealtimeProcessor& operator=(const RealtimeProcessor&) = delete;

    // Back to the state after construction: running, nothing processed,
    // every queued packet released.
    void reset() noexcept
    {
        suspended_ = false;
        lastSeqNumber_ = 0;
        releasePacketChain(queueHead_, queueTail_);
        queuedCount_ = 0;
        definitionsCursor_ = nullptr;
        takeBack_ = PacketInterval();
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
    // The last gap revealed while it may still be taken back (first 0:
    // none): its first missing number and the number of the packet that
    // revealed it.
    PacketInterval takeBack_;

    // Whether `seqNumber` may take the last gap revealed back (one is
    // kept): its first number, or below its witness by more than two for
    // the join's gap [1, witness] (the stream went on from further on).
    bool startsTakeBack(std::uint32_t seqNumber) const noexcept
    {
        return seqNumber == takeBack_.first
            || (takeBack_.first == 1 && seqNumber != 0 && seqNumber + 2 < takeBack_.last);
    }

    // Queues the packet first, suspends processing and returns the gap
    // before it.
    [[gnu::noinline, gnu::cold]] RealtimeOutcome revealGap(SharedPacket& packet, std::uint32_t expected) noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        takeBack_ = PacketInterval {expected, seqNumber};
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

    // The first packet of the last gap revealed, handed on while processing
    // runs (`expected` the number expected) or while suspended (0): taken
    // back when it can be, else ignored as older than the packet queued, or
    // a gap as any packet beyond the one expected.
    [[gnu::noinline, gnu::cold]] RealtimeOutcome firstOfLastGap(SharedPacket& packet, std::uint32_t expected)
    {
        // The receiver hands it on only on evidence it may take back with
        // (see canTakeBack), so the stream decides alone in a replay.
        if (canTakeBack(packet.seqNumber(), takeBack_.last, true))
            return takeBack(packet);
        if (suspended_ || packet.seqNumber() < expected)
            return RealtimeOutcome();
        return revealGap(packet, expected);
    }

    // The take-back of the last gap revealed (canTakeBack holds): the
    // packet that revealed it was numbered ahead of a stream that went on
    // in sequence below it (the receiver hands the gap's first packet on
    // only then), so it is no packet of the stream. The revealing packet
    // leaves the queue, or, written off and processed, no longer counts
    // as processed; the client is told (BadPacket); then `packet`, the
    // gap's first, is processed or queued as the next one. Only numbers
    // are kept across the error's callback, which may stop or restart
    // the run.
    RealtimeOutcome takeBack(SharedPacket& packet)
    {
        const PacketInterval gap = takeBack_;
        const std::uint32_t from = packet.seqNumber();
        takeBack_ = PacketInterval();
        if (suspended_)
        {
            SharedPacket* const witness = takeOldest();
            definitionsCursor_ = nullptr;
            witness->release();
        }
        // The join's gap takes the packet it is taken back by for its
        // first: no second gap is told before it.
        lastSeqNumber_ = from - 1;
        const std::string last = std::to_string(gap.last);
        // The join's gap is not told: the stream is joined anew.
        const std::string done = gap.first == 1
            ? "the stream is joined from packet #" + std::to_string(from) + ". "
            : "the gap [" + std::to_string(gap.first) + "," + last + "] told before it is void. ";
        events_.raiseError(Issue::BadPacket, packetRecordSource(packet, events_.source()),
                           "Packet #" + last + " of channel " + events_.source()
                               + " is taken back: the stream went on below it in sequence from packet #"
                               + std::to_string(from)
                               + ", and no other packet or copy came to confirm its number, so it is no packet of "
                                 "the stream; "
                               + done);
        if (events_.halted())
            return RealtimeOutcome {RealtimeOutcome::Halted, PacketInterval()};
        if (lastSeqNumber_ != from - 1 || queueHead_ != nullptr)
            return RealtimeOutcome();
        if (!suspended_)
            return advance(packet);
        enqueue(packet);
        return RealtimeOutcome {RealtimeOutcome::TakenBack, PacketInterval()};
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
