// IncrementalReceiver: the receiver of a channel's A and B incremental
// feeds. It puts their packets into one ordered stream for the realtime
// processor: a packet already handed on is dropped, one that arrives early
// waits in the pending list until the missing ones come or waiting is given
// up. What each number comes to is the sequence rule's (SequenceRule.h: its
// states, transitions and invariants); the receiver keeps the packets and
// acts on its answers.
//
// Arbitration. The packet carrying the expected number is handed on at once
// while nothing is pending (one comparison: the normal case); an older one
// is a copy from the other feed and is dropped; a newer one waits in the
// pending list, kept in ascending order without duplicates. Each arrival
// drains the front of the list while it continues the stream. Waiting is
// given up, on an arrival that leaves packets pending or when the wait's
// deadline comes, when a counted packet lies more than
// outOfOrderPacketMaxInterval beyond the expected number or when the
// expected packet has been missing for more than lostPacketWaitTime; then
// the hole up to the lowest counted packet is given up (the give-up,
// below), and a next hole waits in its turn.
//
// Witnesses. Each pending packet carries a mark (SharedPacket::confirmed):
// its copy came on the twin (the other feed), or a neighbour that counts
// is held (a lone far neighbour witnesses nothing, from either feed). Under an
// engine an unmarked packet is a lone witness of its number; numbered
// beyond the interval it is lone and far (unconfirmed): it counts for
// neither the interval nor the wait of a hole, its own feed going back
// more than the interval below it drops it (exposeStrays), and, alone
// pending, it is taken only
// when the old numbering has been silent on every feed for the wait (each
// arrival below it starts that wait anew). A give-up that went on from a
// lone witness puts the rule on probation: the old numbering's packets are
// kept, and two neighbours among them take it back: the expected number
// returns to where the give-up whose hole holds the lowest kept began, and
// they are handed on, which the realtime processor sees as a number at or
// below the last it was handed, its take-back (RealtimeProcessor.h). A
// replay of the log repeats it.
//
// The wait. A packet goes missing when the receiver first holds a packet
// beyond it: its wait starts at the receive time of the earliest packet
// pending beyond it, so a quiet spell before an early packet does not count.
// Receive times are the kernel's, so the wait counts in the stream's own
// time, however far behind its sockets the reader is.
//
// Decide after looking. Under a feed engine (channel.decidesAfterLooking()),
// an arrival that finds a limit exceeded gives nothing up: the decision
// falls due (dueTime, in arrival time: the first instant at which the
// expected packet has waited too long, or the receive time of the packet
// that took the pending packets beyond the interval), and the engine's
// worker decides (onDrained) once every socket of the channel has been read
// up to that instant; a wait that ran out must also have passed since the
// packet behind the hole was read (visitTime, pendingSince), so that a copy
// a sender put on the twin late keeps its wait. A copy of a missing packet
// that reached the other feed's socket by then has been read, and filled
// its hole, before anything is given up, however long the callbacks took;
// a silent or absent feed holds nothing back. While packets are pending the
// engine visits the channel at visitTime, also when nothing arrives. So a
// hole that nothing fills is given up about lostPacketWaitTime after the
// packet behind it was received, on a busy channel, behind a backlog and on
// one that fell quiet. Without an engine (a caller handing packets itself,
// as the tests and fuzzers do) the arrival decides at once, and
// checkPacketWait is the timed check. A replay does not run the receiver:
// the log holds the stream as the receiver handed it on (LogPlayer.h).
//
// The give-up. The warning names every packet pending; the hole from the
// expected number up to the lowest counted packet is given up (lone far
// packets below it go with the hole), and the packets that follow are handed
// on: the realtime processor sees one gap. Lone far packets left above a
// lone witness taken, not in sequence with it (strays on a quiet channel),
// are dropped and told, so that the old numbering can take the give-up
// back; those in sequence with it were handed on with it.
//
// The pending list is linked through the packets themselves, so holding
// early packets allocates nothing. Each feed's last place in it is kept (a
// feed delivers in order) and an arrival is placed from there, or at the
// tail: the usual arrivals cost a step or two however many packets are
// pending; the one walk that finds an arrival's place also finds a copy of
// it held. Only a give-up walks the list (for its warning), and a feed that
// went back more than one place below its last packet held (to mark its
// packets within the interval, or for the far strays it shows).
//
// The receiver tells the channel's events (ChannelEvents.h): halted(),
// now() (the engine's watch), raiseReceive(packet), admitFramed(packet)
// (false, after telling why, for a packet whose messages do not frame),
// raiseWarning(issue, text), a failing feed and a datagram that is no
// packet. It hands the ordered stream to the channel (`Channel`; a test
// passes a recording host): onIncremental(packet); and asks it for
// decidesAfterLooking(), the channel lock (tryAcquire, release) and the
// reaction to a silent feed (onReceiveTimeout). A callback that stops the
// run (halted()) ends delivery; a start from a callback is refused, so the
// list outlives every callback.
//
// Thread safety: called by feed engine workers holding the channel lock.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/PacketRecord.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/HandedPrints.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/PacketChain.h"
#include "cme/channel/SequenceRule.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/SharedReceiver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace Quarn::CME::Telq
{

template <typename Channel>
class IncrementalReceiver final : public SharedReceiver
{
public:
    bool tryAcquire() override { return channel_.tryAcquire(); }
    void release() override { channel_.release(); }
    void onTimeout(const NetFeed& feed) override { channel_.onReceiveTimeout(feed); }
    void onFailure(const NetFeed& feed, const char* text) override { events_.onReceiveFailure(feed, text); }
    void onBadDatagram(const NetFeed& feed, std::size_t size, std::size_t maxSize) override
    {
        events_.onBadDatagram(feed, size, maxSize);
    }

    // Raises the receive event for every copy of a packet, then arbitrates
    // as above; after a callback stopped the run, a packet still in flight
    // is dropped unreported. The channel tells what its gap and recovery
    // roads throw (onError) and lets nothing of them escape to the caller.
    void onPacket(SharedPacket& packet) final
    {
        if (events_.halted())
            return;
        events_.raiseReceive(packet);
        const std::uint32_t seqNumber = packet.seqNumber();
        // A copy of a packet already handed on (nothing is older than the
        // expected number while it is 0): dropped, unless the rule has a
        // use for it (strays among the pending packets, the probation).
        if (seqNumber < rule_.expected())
        {
            if (__builtin_expect(pendingHead_ != nullptr || rule_.onProbation(), 0))
                onOld(packet);
            return;
        }
        // The place in the pending list is found once: where a copy of it
        // would be held is where it goes.
        SharedPacket* before = nullptr;
        bool confirmedCopy = false;
        if (__builtin_expect(pendingHead_ != nullptr, 0))
        {
            before = placeBefore(packet);
            confirmedCopy = holdsConfirmedCopy(before, seqNumber);
        }
        // A copy it could take is framed first: one whose messages do not
        // frame is dropped (and told) before it can win over its twin or
        // move the expected number.
        if (!confirmedCopy && !events_.admitFramed(packet))
            return;
        if (seqNumber == rule_.expected() && pendingHead_ == nullptr)
        {
            if (__builtin_expect(rule_.onProbation(), 0))
            {
                // The successor of a packet kept (one numbered as the
                // witness that differed from it): the old numbering goes on.
                if (keptTail_ != nullptr && keptTail_->seqNumber() == rule_.witness()
                    && seqNumber == rule_.witness() + 1 && rule_.successorTakesBack(lateAfterJoin(packet)))
                {
                    keep(packet);
                    takeBack(packet);
                    return;
                }
            }
            deliver(packet);
            return;
        }
        if (__builtin_expect(rule_.expected() == 0, 0))
            join(packet);
        else
            onAhead(packet, before);
    }

    std::uint64_t dueTime() const noexcept final
    {
        const std::uint64_t deadline = waitDeadline();
        return markedDueNs_ != 0 && markedDueNs_ < deadline ? markedDueNs_ : deadline;
    }

    // When the engine is to visit for the decision (watch nanoseconds, 0:
    // none, also once a callback stopped the run): the due instant, but for
    // a wait that runs out not before the wait has passed also since the
    // packet behind the hole was read, so that a copy sent late on a twin (a
    // sender held up between its two sends) still has the wait, as on a
    // quiet channel.
    std::uint64_t visitTime() const noexcept final
    {
        const std::uint64_t due = dueTime();
        if (due == 0 || events_.halted())
            return 0;
        if ((markedDueNs_ != 0 && markedDueNs_ == due) || pendingSinceNs_ == 0)
            return due;
        const std::uint64_t wall = pendingSinceNs_ + static_cast<std::uint64_t>(lostPacketWaitNs_) + 1;
        return wall > due ? wall : due;
    }

    std::uint64_t pendingSince() const noexcept final { return !holeWaits() ? 0 : pendingSinceNs_; }

    // Every socket of the channel has been read up to `lookedUntil` (watch
    // nanoseconds, in the sockets' own time: all they received before it):
    // gives up what was due by then, the wait over or the interval exceeded
    // by an arrival received at or before it, with the warning and the gap
    // of an arrival. Otherwise keeps the due instant. The channel tells
    // what its gap and recovery roads throw (onError).
    void onDrained(std::uint64_t lookedUntil, std::uint64_t) final
    {
        for (;;)
        {
            if (!holeWaits() || events_.halted())
            {
                markedDueNs_ = 0;
                return;
            }
            // Signed: a watch that steps back gives nothing up.
            const std::uint64_t now = events_.now().ticks();
            const bool timeOut = static_cast<std::int64_t>(lookedUntil - waitStartNs_) > lostPacketWaitNs_
                && static_cast<std::int64_t>(now - pendingSinceNs_) > lostPacketWaitNs_;
            const bool spanExceeded = markedDueNs_ != 0 && markedDueNs_ <= lookedUntil && beyondInterval();
            if (!timeOut && !spanExceeded)
                return;
            markedDueNs_ = 0;
            giveUp(timeOut, spanExceeded);
        }
    }

    // The timed check of a channel without an engine: when the packet
    // expected next has been waited for longer than lostPacketWaitTime by
    // the engine's watch, gives it up as an arrival would (same warning, same
    // gap). Nothing while nothing is pending or after a callback stopped
    // the run. What the channel throws while a packet is handed on goes to the
    // caller.
    void checkPacketWait() { decideNow(); }

    // The first instant (watch nanoseconds) at which the expected packet has
    // been waited for too long; 0 while nothing is pending.
    std::uint64_t waitDeadline() const noexcept
    {
        return !holeWaits() ? 0 : waitStartNs_ + static_cast<std::uint64_t>(lostPacketWaitNs_) + 1;
    }

    // Nothing expected; the limits of the incremental feed settings
    // (lostPacketWaitTime converted from microseconds to nanoseconds).
    IncrementalReceiver(Channel& channel, ChannelEvents& events, const RealtimeFeedSettings& settings) noexcept
        : channel_(channel)
        , events_(events)
        , rule_(settings.outOfOrderPacketMaxInterval)
        , lostPacketWaitNs_(static_cast<std::int64_t>(settings.lostPacketWaitTime) * 1000)
    {
    }

    ~IncrementalReceiver() { reset(); }

    IncrementalReceiver(const IncrementalReceiver&) = delete;
    IncrementalReceiver& operator=(const IncrementalReceiver&) = delete;

    // Back to the state after construction: nothing expected, every
    // pending packet released.
    void reset() noexcept
    {
        endProbation();
        rule_.expect(0);
        waitStartNs_ = 0;
        markedDueNs_ = 0;
        pendingSinceNs_ = 0;
        releasePacketChain(pendingHead_, pendingTail_);
        cursors_[0] = cursors_[1] = Cursor {nullptr, nullptr};
        loneTop_ = belowLoneTop_ = nullptr;
    }

private:
    Channel& channel_;
    ChannelEvents& events_;
    // The number expected next (0: nothing since processing was prepared),
    // the interval, and the probation of a numbering followed on one
    // witness.
    SequenceRule rule_;
    // While packets are pending: when the wait for the expected packet
    // began (a receive time, in nanoseconds of the engine's watch,
    // FeedEngineSettings::watch).
    std::uint64_t waitStartNs_ = 0;
    // Nanoseconds a missing packet may be waited for, counted from the
    // receipt of the first packet beyond it, before it is given up.
    std::int64_t lostPacketWaitNs_;
    // Under an engine: when the expected packet's hole was first held (the
    // watch's time at the read of the packet behind it, or at the give-up
    // that left it expected).
    std::uint64_t pendingSinceNs_ = 0;
    // Under an engine: the receive time of the arrival that took the
    // pending packets beyond the interval (watch nanoseconds), 0 when none
    // did.
    std::uint64_t markedDueNs_ = 0;
    // Early packets by ascending sequence number, one reference each.
    SharedPacket* pendingHead_ = nullptr;
    SharedPacket* pendingTail_ = nullptr;
    // Where the last packet of each of the first two feeds went in the
    // pending list (inserted, or found there already): a feed delivers in
    // ascending order, so its next packet goes at or after that place.
    struct Cursor
    {
        const NetFeed* source;
        SharedPacket* at;
    };
    Cursor cursors_[2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    // Under an engine, the first of the last pending packets that are all
    // lone witnesses of their numbers (not confirmed()); null when the last
    // packet is confirmed, and always without an engine. belowLoneTop_ is
    // the packet pending before it (null: none).
    SharedPacket* loneTop_ = nullptr;
    SharedPacket* belowLoneTop_ = nullptr;
    // On probation: the old numbering's packets kept (the rule's Keep), in
    // ascending order, one of each number, one reference each; at most
    // the interval's count of them (the lowest go first).
    SharedPacket* keptHead_ = nullptr;
    // On probation: the lone witness the give-up went on from, one
    // reference (null: none), to tell a differing packet of its number.
    SharedPacket* witness_ = nullptr;
    SharedPacket* keptTail_ = nullptr;
    std::uint32_t keptCount_ = 0;
    // On probation: the feeds a packet of which was kept (on the old
    // numbering).
    const NetFeed* oldFeeds_[2] = {nullptr, nullptr};
    bool oldFeed(const NetFeed* feed) const noexcept
    {
        return feed != nullptr && (oldFeeds_[0] == feed || oldFeeds_[1] == feed);
    }
    // The receive time of the run's first packet, on the join's probation.
    std::uint64_t joinedNs_ = 0;
    // On probation: the packets handed on since its first witness, by bytes.
    HandedPrints handed_;

    // A lone witness (under an engine: nothing confirmed it) numbered
    // beyond the interval: counted for nothing until confirmed.
    bool unconfirmed(const SharedPacket& packet) const noexcept
    {
        return !packet.confirmed() && rule_.far(packet.seqNumber()) && channel_.decidesAfterLooking();
    }

    // Only unconfirmed packets are pending (the lone witnesses at the end
    // of the list begin at its head, beyond the interval): their wait is
    // the old numbering's silence.
    bool loneOnly() const noexcept
    {
        return pendingHead_ != nullptr && loneTop_ == pendingHead_ && unconfirmed(*pendingHead_);
    }

    // A hole is waited for: something is pending.
    bool holeWaits() const noexcept { return pendingHead_ != nullptr; }

    // A counted packet pending reaches beyond the interval: the last of
    // them (below the lone witnesses at the end when the first of them is
    // far; one of them, within the interval, otherwise).
    bool beyondInterval() const noexcept
    {
        const SharedPacket* last = pendingTail_;
        if (last != nullptr && unconfirmed(*last))
            last = unconfirmed(*loneTop_) ? belowLoneTop_ : nullptr;
        return last != nullptr && rule_.far(last->seqNumber());
    }

    // Without an engine: gives up what is due now (the wait out, the
    // interval exceeded), hole after hole.
    void decideNow()
    {
        while (holeWaits() && !events_.halted())
        {
            // Signed: a watch that steps back gives nothing up.
            const std::int64_t elapsedNs = static_cast<std::int64_t>(events_.now().ticks() - waitStartNs_);
            const bool timeOut = elapsedNs > lostPacketWaitNs_;
            const bool spanExceeded = beyondInterval();
            if (!timeOut && !spanExceeded)
                return;
            giveUp(timeOut, spanExceeded);
        }
        markedDueNs_ = 0;
    }

    // An arrival numbered above the expected one while packets are pending,
    // or with the one expected missing: held, then what continues the
    // stream is handed on, and the wait is measured.
    void onAhead(SharedPacket& packet, SharedPacket* before)
    {
        if (exposeStrays(packet))
            return;
        if (before != nullptr ? before->next() != nullptr : pendingHead_ != nullptr)
        {
            SharedPacket* const at = before != nullptr ? before->next() : pendingHead_;
            // From its own feed only once that feed went back below it.
            if (at->seqNumber() == packet.seqNumber() && !at->confirmed() && !rule_.far(at->seqNumber())
                && at->source() != nullptr && (at->source() != packet.source() || at->contradicted())
                && !samePayload(*at, packet))
            {
                if (replaceStray(before, at))
                    return;
                // The old numbering kept may have come back before it.
                before = pendingHead_ != nullptr ? placeBefore(packet) : nullptr;
            }
        }
        const bool waiting = holeWaits();
        const bool wasLoneOnly = loneOnly();
        // A copy already pending changes nothing, unless it is the twin's
        // copy of an unconfirmed packet: the hole before that is waited
        // for from now on.
        bool lone = false;
        if (!insertPending(packet, before, lone))
            return;
        const std::uint32_t expected = rule_.expected();
        // A contradicted packet next in line whose own feed goes on above
        // it: that feed reordered, and its packets below the arrival are
        // the stream's.
        if (__builtin_expect(pendingHead_->contradicted(), 0) && pendingHead_->seqNumber() == expected
            && pendingHead_->source() == packet.source())
        {
            for (SharedPacket* held = pendingHead_; held->seqNumber() < packet.seqNumber(); held = held->next())
            {
                if (held->source() == packet.source())
                    held->markContradicted(false);
            }
        }
        drainPending();
        // After a stop from a callback the waits below are never read
        // (visitTime, decideNow).
        if (!holeWaits())
        {
            markedDueNs_ = 0;
            return;
        }
        const std::uint64_t received = packet.receiveTime().ticks();
        const bool decides = channel_.decidesAfterLooking();
        if (loneOnly())
        {
            // The old numbering heard (or the first lone packet held):
            // their wait starts anew.
            if (!wasLoneOnly || !lone)
            {
                waitStartNs_ = wasLoneOnly ? std::max(waitStartNs_, received) : received;
                if (decides)
                    pendingSinceNs_ = events_.now().ticks();
            }
            markedDueNs_ = 0;
        }
        else
        {
            // Unless the expected packet is still the one missing before
            // this arrival, its wait is measured anew, from the first packet
            // pending after it.
            const bool newHole = !waiting || wasLoneOnly || rule_.expected() != expected;
            // A contradicted packet next in line waits from now.
            if (newHole)
                waitStartNs_ = pendingHead_->seqNumber() == rule_.expected()
                    ? received
                    : std::min(pendingHead_->receiveTime().ticks(), received);
            else if (received < waitStartNs_)
                waitStartNs_ = received;
            if (decides)
            {
                // Decided once the channel's sockets were read up to the
                // instant it fell due (onDrained): for the interval, the
                // arrival that took the pending packets beyond it.
                if (!beyondInterval())
                    markedDueNs_ = 0;
                else if (markedDueNs_ == 0)
                    markedDueNs_ = received != 0 ? received : 1;
                if (newHole)
                    pendingSinceNs_ = events_.now().ticks();
            }
        }
        if (!decides)
            decideNow();
    }

    // An arrival below the expected number while packets are pending or on
    // probation: its own feed going back below far lone packets drops them;
    // while only those are pending, it starts their wait anew; and the
    // probation weighs it.
    [[gnu::noinline]] void onOld(SharedPacket& packet);

    // The first packet of the run the give-up goes on from (list not
    // empty): the lowest counted one, or the lowest when only unconfirmed
    // packets are pending.
    SharedPacket* runStart() const noexcept
    {
        SharedPacket* packet = pendingHead_;
        while (packet->next() != nullptr && unconfirmed(*packet))
            packet = packet->next();
        return unconfirmed(*packet) ? pendingHead_ : packet;
    }

    // Unlinks the first pending packet, whose reference goes to the caller.
    SharedPacket* unlinkHead() noexcept
    {
        SharedPacket* packet = unlinkFirstPacket(pendingHead_, pendingTail_);
        forget(packet);
        if (packet == loneTop_)
            loneTop_ = pendingHead_;
        return packet;
    }

    void forget(const SharedPacket* packet) noexcept
    {
        for (Cursor& cursor : cursors_)
        {
            if (cursor.at == packet)
                cursor.at = nullptr;
        }
        if (belowLoneTop_ == packet)
            belowLoneTop_ = nullptr;
    }

    // Strays. A feed delivers in order, within the interval at worst, so a
    // far lone packet (unconfirmed) whose own feed then delivers a number
    // more than the interval below it cannot be the sender's: a sender
    // that jumped ahead does not come back to the numbers it left.
    // Only under an engine (decidesAfterLooking), where packets come from
    // sockets. Every such packet of the arrival's feed is unlinked and
    // dropped, lowest first, and an error BadPacket tells each; the stream,
    // the expected number and the other pending packets stay. True when an
    // error's callback stopped the run. The feed's cursor (its last
    // packet held): one comparison, and a walk only when the feed goes
    // back more than one place below it.
    bool exposeStrays(const SharedPacket& arrival);

    // Unlinks a lone witness pending after `before` (null: the first),
    // whose reference goes to the caller. It has no neighbour from the
    // twin pending, so what is left keeps its witnesses.
    void unlinkStray(SharedPacket* before, SharedPacket* stray) noexcept;

    static bool samePayload(const SharedPacket& a, const SharedPacket& b) noexcept;

    // A packet held within the interval, unconfirmed, meets another packet
    // of its number that differs (the twin's, or its own feed's once that
    // went back below it): the held one came ahead of the stream, a stray;
    // it is dropped and told, the arrival goes in its place. True when the
    // error's callback stopped the run.
    [[gnu::noinline, gnu::cold]] bool replaceStray(SharedPacket* before, SharedPacket* stray);

    // The cursor of a feed, or null when it has none; cursorOf gives a
    // feed new to the list a free one.
    const Cursor* cursorFor(const NetFeed* source) const noexcept;
    Cursor* cursorOf(const NetFeed* source) noexcept;

    // Hands the packet on in order: in the channel, to the realtime
    // processor's process (RealtimeProcessor.h).
    void deliver(SharedPacket& packet)
    {
        if (__builtin_expect(rule_.onProbation(), 0))
            noteHanded(packet);
        rule_.expect(packet.seqNumber() + 1);
        channel_.onIncremental(packet);
    }

    // The same, for the cold roads (the join, the take-back): one copy out
    // of line, so that the packet path keeps the channel's processing
    // inlined.
    [[gnu::noinline, gnu::cold]] void deliverAside(SharedPacket& packet) { deliver(packet); }

    // Where the packet goes in the pending list (not empty): the last
    // packet pending numbered below it (null: none), looked for from
    // where the packet's feed left off (a feed delivers in order) or at the
    // tail, changing nothing. A copy of it, when one is pending, follows
    // that place. Only the pending path walks; insertPending links in there.
    SharedPacket* placeBefore(const SharedPacket& packet) const noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        if (pendingTail_->seqNumber() < seqNumber)
            return pendingTail_;
        if (pendingHead_->seqNumber() >= seqNumber)
            return nullptr;
        SharedPacket* before = pendingHead_;
        for (const Cursor& cursor : cursors_)
        {
            if (cursor.source == packet.source() && cursor.at != nullptr && cursor.at->seqNumber() < seqNumber)
                before = cursor.at;
        }
        // The tail is numbered at least seqNumber: the walk ends on the list.
        while (before->next()->seqNumber() < seqNumber)
            before = before->next();
        return before;
    }

    // Whether a confirmed packet of this number is pending after `before`
    // (placeBefore's place): such a copy cannot be taken, so it is not
    // framed. The copy of a lone witness confirms its number and so must
    // frame to count as a witness.
    bool holdsConfirmedCopy(const SharedPacket* before, std::uint32_t seqNumber) const noexcept
    {
        const SharedPacket* const at = before != nullptr ? before->next() : pendingHead_;
        return at != nullptr && at->seqNumber() == seqNumber && at->confirmed();
    }

    // Links the packet in after `before` (placeBefore's place, still right:
    // what exposeStrays drops lies above the packet's number). A neighbour
    // that witnesses it (witnesses), or the twin's copy, confirms the packet
    // held. False when nothing changed: one of its number was
    // pending there already, and counted (a copy that confirms an
    // unconfirmed packet makes it count).
    bool insertPending(SharedPacket& packet, SharedPacket* before, bool& lone) noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        const NetFeed* const feed = packet.source();
        Cursor* const cursor = cursorOf(feed);
        SharedPacket* const after = before != nullptr ? before->next() : pendingHead_;
        if (after != nullptr && after->seqNumber() == seqNumber)
        {
            if (cursor != nullptr)
                cursor->at = after;
            if (after->source() == feed)
                return false;
            // A packet of its number that differs is no copy: one of the
            // two is no packet of the stream, and neither witnesses the
            // other.
            const bool copy = samePayload(*after, packet);
            if (!after->confirmed() && !copy)
                return false;
            const bool counted = !unconfirmed(*after) && !after->contradicted();
            // The twin's copy of a packet held above the witness: the
            // sender is on the numbering followed.
            if (rule_.onProbation() && copy)
                rule_.witnessedBy(feed);
            confirm(*after);
            // Only a copy is the twin's (strays of one number on both feeds
            // witness nothing).
            if (copy)
                after->markTwinSeen(true);
            return !counted;
        }
        packet.addReference();
        packet.setNext(after);
        if (before == nullptr)
            pendingHead_ = &packet;
        else
            before->setNext(&packet);
        if (after == nullptr)
            pendingTail_ = &packet;
        packet.markConfirmed(false);
        packet.markContradicted(false);
        packet.markTwinSeen(false);
        if (after != nullptr && after == loneTop_)
            belowLoneTop_ = &packet;
        // Lowest first: the lone witnesses left are those above the last
        // one confirmed.
        if (before != nullptr && before->seqNumber() + 1 == seqNumber && witnesses(*before))
        {
            confirm(*before);
            confirm(packet);
        }
        // A packet below a contradicted one fills the stream up to it: no
        // witness of its number.
        if (after != nullptr && seqNumber + 1 == after->seqNumber() && witnesses(*after)
            && !after->contradicted())
        {
            confirm(packet);
            confirm(*after);
        }
        // A lone witness starts the lone witnesses at the end of the list,
        // or joins them from below; only an engine takes it for one.
        if (!packet.confirmed()
            && (after == nullptr ? loneTop_ == nullptr && channel_.decidesAfterLooking() : after == loneTop_))
        {
            loneTop_ = &packet;
            belowLoneTop_ = before;
        }
        if (cursor != nullptr)
            cursor->at = &packet;
        lone = unconfirmed(packet);
        return true;
    }

    // Whether a neighbour pending witnesses an arrival: it counts
    // (confirmed, or within the interval: the old numbering going on past a
    // loss). A far lone packet's successor is no second witness, on its own
    // feed or on the twin (strays on both feeds may be numbered next to
    // each other).
    bool witnesses(const SharedPacket& neighbour) const noexcept { return !unconfirmed(neighbour); }

    void confirm(SharedPacket& packet) noexcept
    {
        packet.markConfirmed(true);
        if (loneTop_ != nullptr && packet.seqNumber() >= loneTop_->seqNumber())
        {
            belowLoneTop_ = &packet;
            loneTop_ = packet.next();
        }
    }

    // Hands on the pending packets that continue the stream. A callback that
    // stops the channel ends the drain: the rest stays pending. A packet
    // its own feed went back below (contradicted) waits, next in line,
    // for its twin's copy (taken in its place when it differs), a packet
    // held next to it, or its wait.
    void drainPending()
    {
        while (pendingHead_ != nullptr && pendingHead_->seqNumber() == rule_.expected() && !events_.halted())
        {
            if (__builtin_expect(pendingHead_->contradicted(), 0) && !pendingHead_->confirmed())
                return;
            SharedPacket* const packet = unlinkHead();
            // The list's reference is dropped whatever handing on throws.
            struct Release
            {
                ~Release() { packet->release(); }
                SharedPacket* packet;
            } release {packet};
            deliver(*packet);
        }
    }

    // Gives up the expected packet and the hole up to the lowest counted
    // packet pending (unconfirmed ones below it with it), hands on what
    // follows, and measures the wait of a next hole from the first packet
    // still pending.
    void giveUp(bool timeOut, bool spanExceeded);

    // Under an engine, whether no packet of the run in sequence from
    // `start` (pending) had its copy from the twin: one feed's strays in a
    // row, or strays of both feeds numbered next to each other, witness
    // nothing for each other.
    bool unwitnessedRun(const SharedPacket& start) const noexcept;

    // After a give-up: the wait of the next hole, from the first packet
    // still pending.
    void measureNextHole() noexcept
    {
        if (!holeWaits())
            return;
        waitStartNs_ = pendingHead_->receiveTime().ticks();
        pendingSinceNs_ = events_.now().ticks();
        // Still beyond the interval: due at once, once looked at.
        markedDueNs_ = beyondInterval() ? std::max<std::uint64_t>(waitStartNs_, 1) : 0;
    }

    // The first packet of a run (nothing expected) is handed on at once:
    // no latency at the join. Under an engine it is on probation (the
    // rule's join): a stray as the very first datagram would otherwise
    // make every real packet old for good. After 2^32-1 on probation, where
    // the number expected wraps to 0, every packet is old: weighed as one.
    [[gnu::noinline, gnu::cold]] void join(SharedPacket& packet);

    // After a give-up went on from the lone witness `witness` (`first`
    // expected before it), the lone packets still held above it that lay
    // beyond the interval from `first`, not in sequence with it (strays on
    // a quiet channel) have no more claim to the numbering than it had: each is
    // dropped and told, so that the old numbering, going on, can take the
    // give-up back. False when an error's callback stopped the run.
    [[gnu::noinline, gnu::cold]] bool dropLoneAbove(std::uint32_t first, std::uint32_t witness);

    void releaseWitness() noexcept;

    void releaseKept() noexcept;

    // On probation, the witness the give-up or the join went on from.
    void holdWitness(SharedPacket& packet) noexcept;

    void endProbation() noexcept;

    // Ends the probation and hands the kept packets (the old numbering's,
    // marked confirmed) to the caller as a chain, one reference each.
    void takeKept(SharedPacket*& head, SharedPacket*& tail) noexcept;

    // Keeps the packet in order; a copy of one kept changes nothing.
    void keep(SharedPacket& packet) noexcept;
    // On probation, a packet handed on: its print, and the packet kept
    // when it is the old numbering's too (below).
    void noteHanded(SharedPacket& packet) noexcept;
    // Lets go of the packets kept numbered from `seqNumber` on.
    void releaseKeptFrom(std::uint32_t seqNumber) noexcept;
    // After a take-back that waits: the join's probation from the lowest kept.
    void joinKept(const SharedPacket& arrival) noexcept;

    // An old packet on probation, as the rule answers: dropped, kept, or
    // kept and the take-back (the realtime processor voids what was handed
    // on since and tells the client), or the number contested given up
    // (giveUpContested: its kept packet goes, told, then the take-back with
    // all pending kept, a hole at that number when packets are kept below
    // it; when not all handed on since is kept, J stays and only the error
    // tells it). One kept must frame.
    [[gnu::noinline, gnu::cold]] void weighOld(SharedPacket& packet);
    // On the join's probation: it came later than the wait after J.
    bool lateAfterJoin(const SharedPacket& packet) const noexcept;

    // The take-back, once the arrival that makes it is kept: to the number
    // expected before the give-up, the hole below the lowest kept waiting
    // anew from the arrival (the join's: to the lowest kept). `twin`: both
    // feeds sent the arrival, so the numbering it returns to is witnessed;
    // `keepPending`: what is pending is of it too, all of it kept.
    [[gnu::noinline, gnu::cold]] void takeBack(const SharedPacket& arrival, bool twin = false,
                                               bool keepPending = false);
    [[gnu::noinline, gnu::cold]] void giveUpContested(const SharedPacket& arrival, bool handedKept);
};

}

#include "cme/channel/IncrementalReceiverRoads.h"
