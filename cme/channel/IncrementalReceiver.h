// IncrementalReceiver: the receiver of a channel's A and B incremental
// feeds. It puts their packets into one ordered stream for the realtime
// processor: a packet already handed on is dropped, one that arrives early
// waits in the pending list until the missing ones come or waiting is given
// up.
//
// Arbitration. The receiver expects one sequence number next. The packet
// carrying it is handed on at once while nothing is pending (one comparison:
// the normal case); an older one is a copy from the other feed and is
// dropped; a newer one waits in the pending list, kept in ascending order
// without duplicates. Each arrival drains the front of the list while it
// continues the stream. Waiting is given up, on an arrival that leaves
// packets pending or when the wait's deadline comes (below), when the
// pending packets reach more than outOfOrderPacketMaxInterval beyond the
// expected number or when the expected packet has been missing for more
// than lostPacketWaitTime; then
// the pending packets before the last unbroken run are discarded and the run
// is handed on, which the realtime processor sees as a gap.
//
// The wait. A packet goes missing when the receiver first holds a packet
// beyond it: its wait starts at the receive time of the earliest packet
// pending beyond it, not at the last packet handed on, so a quiet spell
// before an early packet does not count (the copy from the other feed still
// has the whole wait to come). When missing packets come and the next
// expected one is still missing, its wait started when the first of the
// packets still pending was received.
//
// Decide after looking. Under a feed engine (host.decidesAfterLooking()),
// an arrival that finds a limit exceeded gives nothing up: it marks the
// decision due (dueTime: the first instant at which the expected packet has
// waited too long, or the arrival that took the pending packets beyond the
// interval), and the engine's worker decides (onDrained) only once every
// socket of the channel was read until it came back empty after that
// instant. A copy of the missing packet still queued in the other feed's
// socket is therefore read, and fills the hole, before anything is given up,
// however long the callbacks or a stall of the worker took. While packets are
// pending the receiver keeps the due instant with its host
// (armPacketWait(deadline, now), disarmPacketWait()); the engine visits the
// channel when it comes, also when nothing arrives, reads its sockets and
// decides. So a hole that nothing fills is given up, with the same warning
// and the same gap, about lostPacketWaitTime after it was seen, on a busy
// channel and on one that fell quiet right after it. Without an engine (a
// caller handing packets itself, as the tests and fuzzers do) the arrival
// is all there is to look at: it decides at once, and checkPacketWait is
// the timed check. A replay does not run the receiver at all: the log holds
// the stream as the receiver handed it on (see LogPlayer.h).
//
// The pending list is linked through the packets themselves, so holding
// early packets allocates nothing; inserting walks the list (the worst case
// is linear in the packets pending, bounded by the interval).
//
// The receiver reaches the channel through its link (IncrementalLink of
// ChannelLinks.h; a test passes a reference to a recording host): halted(),
// now(), decidesAfterLooking(), raiseReceive(packet), admitFramed(packet)
// (false, after telling why, for a packet whose messages do not frame),
// onIncremental(packet),
// raiseWarning(issue, text), armPacketWait(deadline, now) (watch
// nanoseconds) and disarmPacketWait(), beside the lock and feed events of
// every receiver (ChannelReceiver.h).
//
// Thread safety: called by feed engine workers holding the channel lock.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/channel/ChannelReceiver.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/PacketChain.h"
#include "cme/network/SharedPacket.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

template <typename Link>
class IncrementalReceiver final : public ChannelReceiver<Link>
{
public:
    // Raises the receive event for every copy of a packet, then arbitrates
    // as above; after a callback stopped the run, a packet still in flight
    // is dropped unreported. What the host throws while a packet is handed
    // on goes to the caller.
    void onPacket(SharedPacket& packet) final
    {
        auto& host = this->link_;
        if (host.halted())
            return;
        host.raiseReceive(packet);
        const std::uint32_t seqNumber = packet.seqNumber();
        // A copy it could take is framed first: one whose messages do not
        // frame is dropped (and told) before it can win over its twin, move
        // the expected number or count as passed by its feed. An older copy
        // is dropped below on its number alone.
        if (seqNumber >= expectedSeqNumber_ && !host.admitFramed(packet))
            return;
        notePassed(packet.source(), seqNumber);
        if (expectedSeqNumber_ == 0 || (seqNumber == expectedSeqNumber_ && pendingHead_ == nullptr))
        {
            deliver(host, packet);
            return;
        }
        const bool waiting = pendingHead_ != nullptr;
        if (seqNumber < expectedSeqNumber_ || !insertPending(packet))
            return;
        const std::uint32_t expected = expectedSeqNumber_;
        drainPending(host);
        if (pendingHead_ == nullptr || host.halted())
        {
            markedDueNs_ = 0;
            disarmDeadline(host);
            return;
        }
        // Every pending packet lies beyond the expected one now. Unless the
        // expected one is still the one missing before this arrival, its
        // wait is measured anew over what is pending.
        const std::uint64_t received = packet.receiveTime().ticks();
        if (!waiting || expectedSeqNumber_ != expected)
            waitStartNs_ = earliestPending();
        else if (received < waitStartNs_)
            waitStartNs_ = received;
        const std::uint32_t span = pendingTail_->seqNumber() - expectedSeqNumber_;
        const std::uint64_t now = host.now().ticks();
        const bool spanExceeded = span > outOfOrderPacketMaxInterval_;
        if (host.decidesAfterLooking())
        {
            // Decided once the channel's sockets were read (onDrained).
            if (!spanExceeded)
                markedDueNs_ = 0;
            else if (markedDueNs_ == 0)
                markedDueNs_ = now;
            if (armedDeadlineNs_ != dueTime())
                armDeadline(host, now);
            return;
        }
        // Signed: a watch that steps back gives nothing up.
        const std::int64_t elapsedNs = static_cast<std::int64_t>(now - waitStartNs_);
        const bool timeOut = elapsedNs > lostPacketWaitNs_;
        if (timeOut || spanExceeded)
        {
            giveUp(host, timeOut, spanExceeded);
            settleDeadline(host, now);
            return;
        }
        if (armedDeadlineNs_ != dueTime())
            armDeadline(host, now);
    }

    std::uint64_t dueTime() const noexcept final
    {
        const std::uint64_t deadline = waitDeadline();
        return markedDueNs_ != 0 && markedDueNs_ < deadline ? markedDueNs_ : deadline;
    }

    // Every socket of the channel was read, each read begun at or after
    // `since` (watch nanoseconds), until it came back empty (`empty`) or
    // once: gives up what was due by then, the wait over by `since` or the
    // interval exceeded by an arrival before it, with the warning and the gap
    // of an arrival; when the sockets were read only once, only if two feeds
    // have both delivered a packet past the last one missing (each feed
    // delivers in order, so neither can still hold what is missing). Otherwise keeps the
    // due instant armed. What the host throws while a packet is handed on
    // goes to the caller.
    void onDrained(std::uint64_t since, bool empty) final
    {
        auto& host = this->link_;
        if (pendingHead_ == nullptr || host.halted())
        {
            markedDueNs_ = 0;
            disarmDeadline(host);
            return;
        }
        if (!empty)
        {
            // Past the last packet missing: at the last unbroken run.
            const std::uint32_t run = lastRunStart()->seqNumber();
            if (passedSource_[1] == nullptr || passed_[0] < run || passed_[1] < run)
                return;
        }
        // Signed: a watch that steps back gives nothing up.
        const bool timeOut = static_cast<std::int64_t>(since - waitStartNs_) > lostPacketWaitNs_;
        const bool spanExceeded = markedDueNs_ != 0 && markedDueNs_ <= since
            && pendingTail_->seqNumber() - expectedSeqNumber_ > outOfOrderPacketMaxInterval_;
        if (timeOut || spanExceeded)
        {
            markedDueNs_ = 0;
            giveUp(host, timeOut, spanExceeded);
        }
        settleDeadline(host, host.now().ticks());
    }

    // The timed check of a channel without an engine: when the packet
    // expected next has been waited for longer than lostPacketWaitTime by
    // the host's watch, gives it up as an arrival would (same warning, same
    // gap); otherwise keeps the deadline armed. Nothing while nothing is pending or after a callback stopped
    // the run. What the host throws while a packet is handed on goes to the
    // caller.
    void checkPacketWait()
    {
        auto& host = this->link_;
        if (pendingHead_ == nullptr || host.halted())
        {
            disarmDeadline(host);
            return;
        }
        const std::uint64_t now = host.now().ticks();
        const std::int64_t elapsedNs = static_cast<std::int64_t>(now - waitStartNs_);
        if (elapsedNs > lostPacketWaitNs_)
            giveUp(host, true, false);
        settleDeadline(host, now);
    }

    // The first instant (watch nanoseconds) at which the expected packet has
    // been waited for too long; 0 while nothing is pending.
    std::uint64_t waitDeadline() const noexcept
    {
        return pendingHead_ == nullptr ? 0 : waitStartNs_ + static_cast<std::uint64_t>(lostPacketWaitNs_) + 1;
    }

    // Nothing expected; the limits of the incremental feed settings
    // (lostPacketWaitTime converted from microseconds to nanoseconds).
    IncrementalReceiver(Link link, const RealtimeFeedSettings& settings) noexcept
        : ChannelReceiver<Link>(link)
        , outOfOrderPacketMaxInterval_(settings.outOfOrderPacketMaxInterval)
        , lostPacketWaitNs_(static_cast<std::int64_t>(settings.lostPacketWaitTime) * 1000)
    {
    }

    ~IncrementalReceiver() { releasePacketChain(pendingHead_, pendingTail_); }

    // Back to the state after construction: nothing expected, every
    // pending packet released.
    void reset() noexcept
    {
        expectedSeqNumber_ = 0;
        waitStartNs_ = 0;
        markedDueNs_ = 0;
        passedSource_[0] = passedSource_[1] = nullptr;
        passed_[0] = passed_[1] = 0;
        releasePacketChain(pendingHead_, pendingTail_);
        if (armedDeadlineNs_ != 0)
        {
            armedDeadlineNs_ = 0;
            this->link_.disarmPacketWait();
        }
    }

private:
    // Packet sequence number expected next; 0 when nothing was received
    // since processing was prepared.
    std::uint32_t expectedSeqNumber_ = 0;
    // How far beyond the expected number pending packets may reach.
    std::uint32_t outOfOrderPacketMaxInterval_;
    // While packets are pending: the receive time of the earliest of them,
    // in nanoseconds of the engine's watch (FeedEngineSettings::watch), when
    // the wait for the expected packet began.
    std::uint64_t waitStartNs_ = 0;
    // Nanoseconds a missing packet may be waited for, counted from the
    // receipt of the first packet beyond it, before it is given up.
    std::int64_t lostPacketWaitNs_;
    // Under an engine: when an arrival took the pending packets beyond the
    // interval (watch nanoseconds), 0 when it did not.
    std::uint64_t markedDueNs_ = 0;
    // The first two feeds that delivered, and the sequence number each
    // delivered last: what a feed has passed it no longer holds.
    const NetFeed* passedSource_[2] = {nullptr, nullptr};
    std::uint32_t passed_[2] = {0, 0};
    // The deadline armed with the host (watch nanoseconds), 0 when none.
    std::uint64_t armedDeadlineNs_ = 0;
    // Early packets by ascending sequence number, one reference each.
    SharedPacket* pendingHead_ = nullptr;
    SharedPacket* pendingTail_ = nullptr;

    // After a give-up or a timed check: the deadline of what is still
    // pending (a callback may have stopped the drain), or none.
    void settleDeadline(Link& host, std::uint64_t now)
    {
        if (pendingHead_ == nullptr || host.halted())
        {
            markedDueNs_ = 0;
            disarmDeadline(host);
        }
        else
            armDeadline(host, now);
    }

    void armDeadline(Link& host, std::uint64_t now)
    {
        armedDeadlineNs_ = dueTime();
        host.armPacketWait(armedDeadlineNs_, now);
    }

    void disarmDeadline(Link& host)
    {
        if (armedDeadlineNs_ == 0)
            return;
        armedDeadlineNs_ = 0;
        host.disarmPacketWait();
    }

    // The first packet of the last unbroken run pending (list not empty).
    SharedPacket* lastRunStart() const noexcept
    {
        SharedPacket* runStart = pendingHead_;
        for (SharedPacket* packet = pendingHead_; packet->next() != nullptr; packet = packet->next())
        {
            if (packet->next()->seqNumber() != packet->seqNumber() + 1)
                runStart = packet->next();
        }
        return runStart;
    }

    void notePassed(const NetFeed* source, std::uint32_t seqNumber) noexcept
    {
        for (std::size_t i = 0; i < 2; ++i)
        {
            if (passedSource_[i] == nullptr)
                passedSource_[i] = source;
            if (passedSource_[i] == source)
            {
                passed_[i] = seqNumber;
                return;
            }
        }
    }

    // Hands the packet on in order: in the channel, to the realtime
    // processor's process (RealtimeProcessor.h).
    void deliver(Link& host, SharedPacket& packet)
    {
        expectedSeqNumber_ = packet.seqNumber() + 1;
        host.onIncremental(packet);
    }

    // The receive time of the earliest pending packet (list not empty).
    std::uint64_t earliestPending() const noexcept
    {
        std::uint64_t earliest = pendingHead_->receiveTime().ticks();
        for (const SharedPacket* packet = pendingHead_->next(); packet != nullptr; packet = packet->next())
        {
            if (packet->receiveTime().ticks() < earliest)
                earliest = packet->receiveTime().ticks();
        }
        return earliest;
    }

    // Links the packet in at its place; false (nothing linked) when one of
    // its number is already pending.
    bool insertPending(SharedPacket& packet) noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        SharedPacket* before = nullptr;
        SharedPacket* after = pendingHead_;
        // Arrivals are mostly in order: check the end first.
        if (pendingTail_ != nullptr && pendingTail_->seqNumber() < seqNumber)
        {
            before = pendingTail_;
            after = nullptr;
        }
        else
        {
            while (after != nullptr && after->seqNumber() < seqNumber)
            {
                before = after;
                after = after->next();
            }
            if (after != nullptr && after->seqNumber() == seqNumber)
                return false;
        }
        packet.addReference();
        packet.setNext(after);
        if (before == nullptr)
            pendingHead_ = &packet;
        else
            before->setNext(&packet);
        if (after == nullptr)
            pendingTail_ = &packet;
        return true;
    }

    // Hands on the pending packets that continue the stream. A callback that
    // stops the channel ends the drain: the rest stays pending.
    void drainPending(Link& host)
    {
        while (pendingHead_ != nullptr && pendingHead_->seqNumber() == expectedSeqNumber_ && !host.halted())
        {
            SharedPacket* packet = pendingHead_;
            pendingHead_ = packet->next();
            if (pendingHead_ == nullptr)
                pendingTail_ = nullptr;
            packet->setNext(nullptr);
            // The list's reference is dropped whatever handing on throws.
            struct Release
            {
                ~Release() { packet->release(); }
                SharedPacket* packet;
            } release {packet};
            deliver(host, *packet);
        }
    }

    void giveUp(Link& host, bool timeOut, bool spanExceeded)
    {
        std::string text = "Cannot wait for packet #" + std::to_string(expectedSeqNumber_) + " any more. ";
        if (timeOut)
            text += "Packet wait time is out. ";
        if (spanExceeded)
            text += "Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. ";
        text += "Pending packets are [";
        for (SharedPacket* packet = pendingHead_; packet != nullptr; packet = packet->next())
        {
            if (packet != pendingHead_)
                text += ',';
            text += std::to_string(packet->seqNumber());
        }
        text += "]. ";
        SharedPacket* const runStart = lastRunStart();
        host.raiseWarning(Issue::PacketLoss, text);
        while (pendingHead_ != runStart)
        {
            SharedPacket* packet = pendingHead_;
            pendingHead_ = packet->next();
            packet->setNext(nullptr);
            packet->release();
        }
        expectedSeqNumber_ = runStart->seqNumber();
        drainPending(host);
    }
};

}
