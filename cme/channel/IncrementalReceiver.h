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
// than lostPacketWaitTime; then the pending packets before the last unbroken
// run are discarded and the run is handed on (the give-up, below).
//
// One datagram is one witness. A packet pending alone in its run, seen on
// one feed only, is a lone witness of its number (not confirmed(): each
// pending packet carries the mark). Numbered beyond the interval with only
// lone witnesses above it (unconfirmed) it does not count for the
// interval, and a give-up of an earlier hole does not go on from it, until
// its twin's copy or a packet next to it confirms it; but it is waited for
// as any early packet, from its own receive time. Every lone witness whose
// own feed then delivers a lower number (a feed delivers in order, and a
// sender does not come back to numbers it left) is dropped and told
// (exposeStrays), the last one held or any below it. So strays numbered
// ahead, one or several in a row, are dropped at their feed's next packet
// and move nothing, while a real jump, which its twin or its successor
// confirms, is given up as before, and one seen on one feed only with
// silence after it when its wait runs out. Nothing real is dropped: what
// goes is contradicted by the feed it came on; a packet a feed delivered
// in order is never taken for a stray.
//
// The take-back. A stray on a channel that stays quiet for the wait is
// taken as any early packet (a give-up that goes on from a lone witness;
// lone witnesses held above it then go as strays). Until something
// confirms it, the receiver keeps the packet it expected before it when it
// comes, and when the next one follows on a feed that delivered it, the
// old numbering went on in sequence: the expected number returns to it and
// both are handed on, which the realtime processor takes as the take-back
// of the gap it revealed (weighTakeBack). The processor decides from what
// it is handed, so a replay repeats it; the receiver asks it first
// (canTakeBack) and hands nothing older on when it would refuse. Only the
// witness's own feed may undo it once processed (its messages applied): a
// twin lagging behind a real witness by more than the wait delivers the old
// numbering in sequence too; on the twin's evidence the processor takes
// back only a witness still queued, nothing of it applied. A single late
// packet after a give-up stays old.
//
// The join. The first packet of a run (nothing expected) is handed on at
// once, without waiting, and under an engine is on probation as a lone
// witness (join): any X, then X + 1, on its own feed, below it by more than
// one, take it back, the stream going on from X (weighJoin). The twin is
// no evidence there: at the join it commonly lags a few packets behind.
// Anything above the first packet, or its copy on the twin, confirms it.
//
// The wait. A packet goes missing when the receiver first holds a packet
// beyond it: its wait starts at the receive time of the earliest packet
// pending beyond it, not at the last packet handed on, so a quiet spell
// before an early packet does not count (the copy from the other feed still
// has the whole wait to come). When missing packets come and the next
// expected one is still missing, its wait starts at the receive time of the
// first packet still pending after it, or of a packet received earlier that
// is pending from then on. Receive times are the kernel's (the instant the
// datagram reached its socket), so the wait counts in the stream's own
// time, however far behind its sockets the reader is.
//
// Decide after looking. Under a feed engine (channel.decidesAfterLooking()),
// an arrival that finds a limit exceeded gives nothing up: the decision
// falls due (dueTime, in arrival time: the first instant at which the
// expected packet has waited too long, or the receive time of the packet
// that took the pending packets beyond the interval; a wait that ran out
// must also have passed since the packet behind the hole was read, so that
// a copy a sender put on the twin late keeps its wait: visitTime), and the engine's
// worker decides (onDrained) once every socket of the channel has been
// read up to that instant: everything each socket received before it has
// been read, because a datagram read from it was received after it, or a
// read begun after it came back short (a read begun, too, after the packet
// behind the hole was read: a datagram reaches its socket a little after the
// kernel stamps it, but the twin's copy of a missing packet reaches its
// socket before the packet behind it can be read; pendingSince). A copy of a missing packet that reached the other
// feed's socket by then has therefore been read, and filled its hole, before
// anything is given up, however long the callbacks or a stall of the worker
// took; and a busy socket is looked at without being emptied, so under a
// backlog the decision comes as soon as the reads reach the instant (the
// engine reads the socket that is behind first), and a silent or absent
// feed holds nothing back. While packets are pending the receiver keeps the
// instant to be visited at (visitTime) and calls nothing for it: the worker
// holding the channel reads it as it lets the channel go, and the engine
// visits the channel when it comes, also when nothing arrives, reads its
// sockets and decides. So a hole that
// nothing fills is given up, with the same warning and the same gap, about
// lostPacketWaitTime after the packet behind it was received, on a busy
// channel, behind a backlog and on one that fell quiet right after it; and
// what is held stays within the interval plus what one visit reads before
// the look is complete. Without an engine (a caller handing packets itself,
// as the tests and fuzzers do) the arrival is all there is to look at: it
// decides at once, and checkPacketWait is the timed check. A replay does
// not run the receiver at all: the log holds the stream as the receiver
// handed it on (see LogPlayer.h).
//
// The give-up. The warning names every packet pending; then the pending
// packets before the last unbroken run are discarded unprocessed (a later
// hole among them is given up with the first), and the run is handed on,
// which the realtime processor sees as one gap from the expected number to
// the start of the run. Under an engine only the runs whose first packet
// (and the first packet of every run before it) was received before a
// datagram that every socket has given count: a hole behind a later packet
// may still have its copy in the twin's socket (a backlog read in turns
// always has fresh holes at the front of its reads, and a silent socket
// found empty says nothing of copies still on their way to it), so it stays
// pending, with its wait from that packet, and is decided in its turn.
//
// The pending list is linked through the packets themselves, so holding
// early packets allocates nothing. Each feed's last place in it is kept (a
// feed delivers in order) and an arrival is placed from there, or at the
// tail: the usual arrivals (the feed ahead appending, the feed behind
// meeting its twin's copies in order and filling holes) cost a step or two
// however many packets are pending, so holding costs what not holding does;
// the one walk that finds an arrival's place also finds a copy of it held.
// The latest receive time is kept as packets come. Only a give-up walks the
// list (for its warning), and a feed that went back more than one place
// (for the strays it may show).
//
// The receiver tells the channel's events (ChannelEvents.h): halted(),
// now() (the engine's watch), raiseReceive(packet), admitFramed(packet)
// (false, after telling why, for a packet whose messages do not frame),
// raiseWarning(issue, text), a failing feed and a datagram that is no
// packet. It hands the ordered stream to the channel (`Channel`; a test
// passes a recording host): onIncremental(packet); and asks it for
// decidesAfterLooking(), canTakeBack(first, witness, ownFeed), the channel lock
// (tryAcquire, release) and the reaction to a silent feed
// (onReceiveTimeout).
//
// Thread safety: called by feed engine workers holding the channel lock.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/PacketRecord.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/PacketChain.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/SharedReceiver.h"

#include <algorithm>
#include <cstdint>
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
        // expected number while it is 0). While packets are pending, its own
        // feed going back below them may show strays among them.
        if (seqNumber < expectedSeqNumber_)
        {
            if (__builtin_expect(pendingHead_ != nullptr, 0) && exposeStrays(packet))
                return;
            // After a give-up that went on from a lone witness, the old
            // numbering going on may take it back.
            if (__builtin_expect(probation_.witness != 0, 0))
                weighTakeBack(packet);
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
        if (seqNumber == expectedSeqNumber_ && pendingHead_ == nullptr)
        {
            deliver(packet);
            return;
        }
        if (__builtin_expect(expectedSeqNumber_ == 0, 0))
        {
            join(packet);
            return;
        }
        if (exposeStrays(packet))
            return;
        const bool waiting = holeWaits();
        // A copy already pending changes nothing, unless it is the twin's
        // copy of an unconfirmed packet: the hole before that is waited
        // for from now on.
        if (!insertPending(packet, before))
            return;
        const std::uint32_t expected = expectedSeqNumber_;
        drainPending();
        if (!holeWaits() || events_.halted())
        {
            markedDueNs_ = 0;
            return;
        }
        // Every pending packet lies beyond the expected one now. Unless the
        // expected one is still the one missing before this arrival, its
        // wait is measured anew, from the first packet pending after it.
        const std::uint64_t received = packet.receiveTime().ticks();
        const bool newHole = !waiting || expectedSeqNumber_ != expected;
        if (newHole)
            waitStartNs_ = std::min(pendingHead_->receiveTime().ticks(), received);
        else if (received < waitStartNs_)
            waitStartNs_ = received;
        const bool spanExceeded = beyondInterval();
        if (channel_.decidesAfterLooking())
        {
            // Decided once the channel's sockets were read up to the instant
            // it fell due (onDrained): for the interval, the arrival that
            // took the pending packets beyond it, in arrival time.
            if (!spanExceeded)
                markedDueNs_ = 0;
            else if (markedDueNs_ == 0)
                markedDueNs_ = received != 0 ? received : 1;
            if (newHole)
                pendingSinceNs_ = events_.now().ticks();
            return;
        }
        const std::uint64_t now = events_.now().ticks();
        // Signed: a watch that steps back gives nothing up.
        const std::int64_t elapsedNs = static_cast<std::int64_t>(now - waitStartNs_);
        const bool timeOut = elapsedNs > lostPacketWaitNs_;
        if (timeOut || spanExceeded)
        {
            giveUp(timeOut, spanExceeded, everything);
            settle();
        }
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
    // nanoseconds, in the sockets' own time: all they received before it),
    // and has given datagrams received up to `arrivalsRead`: gives up what
    // was due by then, the wait over or the interval exceeded by an arrival
    // received at or before it, with the warning and the gap of an arrival;
    // later holes go with it only up to a run received by arrivalsRead (a
    // socket found empty before such a run's packet reached the twin's may
    // not have held the copy yet). Otherwise keeps the due instant.
    // The channel tells what its gap and recovery roads throw (onError).
    void onDrained(std::uint64_t lookedUntil, std::uint64_t arrivalsRead) final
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
        if (timeOut || spanExceeded)
        {
            markedDueNs_ = 0;
            giveUp(timeOut, spanExceeded, arrivalsRead);
        }
        settle();
    }

    // The timed check of a channel without an engine: when the packet
    // expected next has been waited for longer than lostPacketWaitTime by
    // the engine's watch, gives it up as an arrival would (same warning, same
    // gap). Nothing while nothing is pending or after a callback stopped
    // the run. What the channel throws while a packet is handed on goes to the
    // caller.
    void checkPacketWait()
    {
        if (!holeWaits() || events_.halted())
            return;
        const std::int64_t elapsedNs = static_cast<std::int64_t>(events_.now().ticks() - waitStartNs_);
        if (elapsedNs > lostPacketWaitNs_)
        {
            giveUp(true, false, everything);
            settle();
        }
    }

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
        , outOfOrderPacketMaxInterval_(settings.outOfOrderPacketMaxInterval)
        , lostPacketWaitNs_(static_cast<std::int64_t>(settings.lostPacketWaitTime) * 1000)
    {
    }

    ~IncrementalReceiver()
    {
        endProbation();
        releasePending();
    }

    IncrementalReceiver(const IncrementalReceiver&) = delete;
    IncrementalReceiver& operator=(const IncrementalReceiver&) = delete;

    // Back to the state after construction: nothing expected, every
    // pending packet released.
    void reset() noexcept
    {
        endProbation();
        expectedSeqNumber_ = 0;
        waitStartNs_ = 0;
        markedDueNs_ = 0;
        pendingSinceNs_ = 0;
        releasePending();
    }

private:
    Channel& channel_;
    ChannelEvents& events_;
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
    // ascending order, so its next packet goes at or after that place. The
    // twin that is behind fills holes and meets its copies one place at a
    // time, the one ahead appends at the tail: each arrival costs a step or
    // two, however many packets are pending.
    struct Cursor
    {
        const NetFeed* source;
        SharedPacket* at;
    };
    Cursor cursors_[2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    // Under an engine, the first of the last pending packets that are all
    // lone witnesses of their numbers (not confirmed(), see exposeStrays);
    // null when the last packet is confirmed, and always without an engine:
    // it is set only where the engine is asked, so nothing else asks again.
    // belowLoneTop_ is the packet pending before it (null: none).
    SharedPacket* loneTop_ = nullptr;
    SharedPacket* belowLoneTop_ = nullptr;
    // After a give-up that went on from a lone witness, until something
    // confirms it (see weighTakeBack): the expected number before the
    // give-up, the witness's number (0: no probation) and feed, and the
    // old expected packet once it came (one reference) with the feeds that
    // delivered it.
    struct Probation
    {
        std::uint32_t first = 0;
        std::uint32_t witness = 0;
        // The witness was the first packet of the run (see join).
        bool join = false;
        const NetFeed* feed = nullptr;
        SharedPacket* held = nullptr;
        const NetFeed* heldFeeds[2] = {nullptr, nullptr};
    };
    Probation probation_;

    // A lone witness among the last packets pending, numbered beyond the
    // interval: not taken as the stream's numbering until confirmed. Such
    // packets are the last ones pending.
    bool unconfirmed(const SharedPacket& packet) const noexcept
    {
        return loneTop_ != nullptr && packet.seqNumber() >= loneTop_->seqNumber()
            && packet.seqNumber() - expectedSeqNumber_ > outOfOrderPacketMaxInterval_;
    }

    bool unconfirmedTail() const noexcept { return pendingTail_ != nullptr && unconfirmed(*pendingTail_); }

    // A hole is waited for: something is pending (unconfirmed packets too,
    // from their own receive time: when nothing of the old numbering comes
    // within the wait, the lowest is taken).
    bool holeWaits() const noexcept { return pendingHead_ != nullptr; }

    // The held packets reach beyond the interval: the last of them that is
    // not unconfirmed (below the lone witnesses when the first of them is
    // unconfirmed; one of them, within the interval, otherwise).
    bool beyondInterval() const noexcept
    {
        const SharedPacket* const last =
            !unconfirmedTail() ? pendingTail_ : unconfirmed(*loneTop_) ? belowLoneTop_ : nullptr;
        return last != nullptr && last->seqNumber() - expectedSeqNumber_ > outOfOrderPacketMaxInterval_;
    }

    // After a give-up: nothing due while nothing is pending or once a
    // callback stopped the drain.
    void settle() noexcept
    {
        if (pendingHead_ == nullptr || events_.halted())
            markedDueNs_ = 0;
    }

    // The first packet of the run the give-up goes on from (list not empty):
    // the last unbroken run pending whose first packet, like the first of
    // every run before it, was received by `lookedUntil`. Every socket has
    // given a datagram received after it, so the holes before such a run
    // hold no copy that came with the packets around them; a later run waits
    // with its hole, which falls due in its turn. Only a give-up asks, which
    // walks the list for its warning anyway.
    SharedPacket* runStartLookedAt(std::uint64_t lookedUntil) const noexcept
    {
        SharedPacket* runStart = pendingHead_;
        for (SharedPacket* packet = pendingHead_; packet->next() != nullptr; packet = packet->next())
        {
            SharedPacket* const next = packet->next();
            if (next->seqNumber() == packet->seqNumber() + 1)
                continue;
            // A lone witness is not taken as the stream's new numbering.
            if (next->receiveTime().ticks() > lookedUntil || unconfirmed(*next))
                break;
            runStart = next;
        }
        return runStart;
    }

    void releasePending() noexcept
    {
        releasePacketChain(pendingHead_, pendingTail_);
        cursors_[0] = cursors_[1] = Cursor {nullptr, nullptr};
        loneTop_ = belowLoneTop_ = nullptr;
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

    // Strays. A feed delivers in order, so a packet pending as a lone
    // witness of its number (no copy of it from the twin, no packet pending
    // next to it: not confirmed()) whose own feed then delivers a lower
    // number, other than the one just before it, cannot be the sender's: a
    // sender that jumped ahead does not come back to the numbers it left.
    // Only under an engine (decidesAfterLooking), where packets come from
    // sockets: a caller that hands packets itself (tests, fuzzers) has each
    // taken as it is handed, as before. Every such packet of the arrival's
    // feed is unlinked and dropped, lowest first, and an error BadPacket
    // tells each; the stream, the expected number and the other pending
    // packets stay. True when the arrival is not to be taken any further: an
    // error's callback stopped or restarted the run.
    //
    // The feed's cursor is where its last packet went, at or above each of
    // its lone witnesses (a lower arrival, not the one just before, drops
    // them; one just before confirms its neighbour), so the arrival is
    // checked with one comparison and the list is walked only when the feed
    // went back more than one place: a stray, or a feed reordering.
    //
    // Until then a lone witness beyond the interval with only lone
    // witnesses above it (unconfirmed: one stray or several in a row) does
    // not count for the interval (beyondInterval), and a give-up of an
    // earlier hole does not go on from it (runStartLookedAt); alone, it is
    // waited for from its own receive time (holeWaits) and taken when the
    // wait runs out. Its copy on the twin, or a packet pending next to it
    // (its successor, say), makes it an ordinary pending packet, which then
    // counts.
    bool exposeStrays(const SharedPacket& arrival)
    {
        const NetFeed* const feed = arrival.source();
        const std::uint64_t above = std::uint64_t {arrival.seqNumber()} + 1;
        const Cursor* const cursor = feed == nullptr ? nullptr : cursorFor(feed);
        if (__builtin_expect(cursor == nullptr || cursor->at == nullptr || cursor->at->seqNumber() <= above, 1)
            || !channel_.decidesAfterLooking())
            return false;
        const std::uint32_t expected = expectedSeqNumber_;
        const std::string source = packetRecordSource(arrival, events_.source());
        bool dropped = false;
        for (;;)
        {
            SharedPacket* before = nullptr;
            SharedPacket* stray = pendingHead_;
            while (stray != nullptr
                   && (stray->source() != feed || stray->confirmed() || stray->seqNumber() <= above))
            {
                before = stray;
                stray = stray->next();
            }
            if (stray == nullptr)
                break;
            std::string text = "Packet #" + std::to_string(stray->seqNumber()) + " received on feed " + feed->id
                + " of channel " + events_.source() + " is dropped: the feed went on below it, with packet #"
                + std::to_string(arrival.seqNumber())
                + ", and no other packet or copy came to confirm its number, so it is no packet of the stream. ";
            unlinkStray(before, stray);
            stray->release();
            dropped = true;
            // Nothing is held across the callback: it may stop or restart
            // the run; the walk begins again at the head.
            events_.raiseRepeatableError(Issue::BadPacket, source, text);
            if (events_.halted() || expectedSeqNumber_ != expected)
                return true;
        }
        if (dropped && !holeWaits())
            markedDueNs_ = 0;
        return false;
    }

    // Unlinks a lone witness pending after `before` (null: the first),
    // whose reference goes to the caller. It has no neighbour pending, so
    // what is left keeps its witnesses.
    void unlinkStray(SharedPacket* before, SharedPacket* stray) noexcept
    {
        SharedPacket* const next = stray->next();
        if (before == nullptr)
            pendingHead_ = next;
        else
            before->setNext(next);
        stray->setNext(nullptr);
        forget(stray);
        if (next == nullptr)
            pendingTail_ = before;
        if (stray == loneTop_)
            loneTop_ = next;
    }

    // The cursor of a feed, or null when it has none.
    const Cursor* cursorFor(const NetFeed* source) const noexcept
    {
        for (const Cursor& cursor : cursors_)
        {
            if (cursor.source == source)
                return &cursor;
        }
        return nullptr;
    }

    Cursor* cursorOf(const NetFeed* source) noexcept
    {
        for (Cursor& cursor : cursors_)
        {
            if (cursor.source == nullptr)
                cursor.source = source;
            if (cursor.source == source)
                return &cursor;
        }
        return nullptr;
    }

    // Hands the packet on in order: in the channel, to the realtime
    // processor's process (RealtimeProcessor.h).
    void deliver(SharedPacket& packet)
    {
        expectedSeqNumber_ = packet.seqNumber() + 1;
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
    // what exposeStrays drops lies above the packet's number). Two packets
    // pending next to each other confirm each other; the twin's copy
    // confirms the packet held. False when nothing changed: one of its
    // number was pending there already, and counted (a copy that confirms
    // an unconfirmed packet makes it count).
    bool insertPending(SharedPacket& packet, SharedPacket* before) noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        Cursor* const cursor = cursorOf(packet.source());
        SharedPacket* const after = before != nullptr ? before->next() : pendingHead_;
        if (after != nullptr && after->seqNumber() == seqNumber)
        {
            if (cursor != nullptr)
                cursor->at = after;
            if (after->source() == packet.source())
                return false;
            const bool counted = !unconfirmed(*after);
            confirm(*after);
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
        if (after != nullptr && after == loneTop_)
            belowLoneTop_ = &packet;
        // Lowest first: the lone witnesses left are those above the last
        // one confirmed.
        if (before != nullptr && before->seqNumber() + 1 == seqNumber)
        {
            confirm(*before);
            confirm(packet);
        }
        if (after != nullptr && seqNumber + 1 == after->seqNumber())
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
        return true;
    }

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
    // stops the channel ends the drain: the rest stays pending; so does a
    // stop handed over from another thread (the only work ever handed), not
    // yet served: the holder serves it once the frames below return, and
    // nothing the packet in hand released reaches the client meanwhile.
    void drainPending()
    {
        while (pendingHead_ != nullptr && pendingHead_->seqNumber() == expectedSeqNumber_ && !events_.halted()
               && !handed())
        {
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

    // What has been read of every socket: all there is, without an engine.
    static constexpr std::uint64_t everything = ~std::uint64_t {0};

    // Gives up the expected packet, and with it the holes and the packets
    // pending before the run found by runStartLookedAt(lookedUntil); what
    // is pending beyond waits on, its wait counted from the first packet
    // still pending.
    void giveUp(bool timeOut, bool spanExceeded, std::uint64_t lookedUntil)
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
        // Only numbers are kept across the warning: its callback may stop
        // the run, or stop and start it again, which empties the list.
        const std::uint32_t expected = expectedSeqNumber_;
        const SharedPacket* const start = runStartLookedAt(lookedUntil);
        const std::uint32_t runStart = start->seqNumber();
        // The run goes on from a lone witness (then only lone witnesses are
        // held above it): on probation until confirmed.
        const NetFeed* const witnessFeed
            = loneTop_ != nullptr && runStart >= loneTop_->seqNumber() ? start->source() : nullptr;
        // Taken by its wait from beyond the interval: the lone packets held
        // above it, however close to it, have no more claim than it had.
        const bool startUnconfirmed = witnessFeed != nullptr && unconfirmed(*start);
        events_.raiseWarning(Issue::PacketLoss, text);
        if (events_.halted() || expectedSeqNumber_ != expected)
            return;
        while (pendingHead_ != nullptr && pendingHead_->seqNumber() < runStart)
            unlinkHead()->release();
        expectedSeqNumber_ = runStart;
        drainPending();
        if (witnessFeed != nullptr && !events_.halted() && expectedSeqNumber_ == runStart + 1
            && (pendingHead_ == nullptr
                || ((startUnconfirmed || unconfirmed(*pendingHead_)) && dropLoneAbove(expected, runStart))))
        {
            endProbation();
            probation_.first = expected;
            probation_.witness = runStart;
            probation_.feed = witnessFeed;
        }
        if (!holeWaits() || events_.halted())
            return;
        waitStartNs_ = pendingHead_->receiveTime().ticks();
        pendingSinceNs_ = events_.now().ticks();
        // Still beyond the interval: due at once, once looked at.
        markedDueNs_ = beyondInterval() ? std::max<std::uint64_t>(waitStartNs_, 1) : 0;
    }

    // The first packet of a run (nothing expected) is handed on at once:
    // no latency at the join. Under an engine it is a lone witness on
    // probation, as after a give-up that went on from one: a stray as the
    // very first datagram would otherwise make every real packet old for
    // good. Its own feed going on in sequence below it takes it back
    // (weighTakeBack); the twin, which commonly lags a few packets at the
    // join, is no evidence. After 2^32-1 on probation, where the number
    // expected wraps to 0, every packet is old: weighed likewise.
    [[gnu::noinline, gnu::cold]] void join(SharedPacket& packet)
    {
        if (probation_.witness == ~std::uint32_t {0} && expectedSeqNumber_ == 0 && pendingHead_ == nullptr)
        {
            weighTakeBack(packet);
            return;
        }
        deliverAside(packet);
        const std::uint32_t seqNumber = packet.seqNumber();
        if (!channel_.decidesAfterLooking() || packet.source() == nullptr || events_.halted()
            || expectedSeqNumber_ != seqNumber + 1 || pendingHead_ != nullptr)
            return;
        endProbation();
        probation_.join = true;
        probation_.witness = seqNumber;
        probation_.feed = packet.source();
    }

    // After a give-up went on from the lone witness `witness`, the lone
    // witnesses beyond the interval still held above it (strays in a row on
    // a quiet channel; nothing else is held) have no more claim to the numbering than it had: each is dropped and
    // told, so that the old numbering `first`, going on, can take the
    // give-up back. False when an error's callback stopped or restarted
    // the run.
    [[gnu::noinline, gnu::cold]] bool dropLoneAbove(std::uint32_t first, std::uint32_t witness)
    {
        while (pendingHead_ != nullptr)
        {
            SharedPacket* const stray = unlinkHead();
            const NetFeed* const feed = stray->source();
            std::string text = "Packet #" + std::to_string(stray->seqNumber()) + " received on feed "
                + (feed != nullptr ? feed->id : std::string("?")) + " of channel " + events_.source()
                + " is dropped: it was held alone above packet #" + std::to_string(witness)
                + ", which the give-up of packet #" + std::to_string(first)
                + " went on from, and no other packet or copy came to confirm its number, so it is no packet of "
                  "the stream. ";
            const std::string source = packetRecordSource(*stray, events_.source());
            stray->release();
            // Nothing is held across the callback.
            events_.raiseRepeatableError(Issue::BadPacket, source, text);
            if (events_.halted() || expectedSeqNumber_ != witness + 1)
                return false;
        }
        return true;
    }

    void endProbation() noexcept
    {
        if (probation_.held != nullptr)
            probation_.held->release();
        probation_ = Probation();
    }

    // The take-back. A give-up that went on from a lone witness W (the run
    // was W alone, seen on one feed only; E expected before it) may have
    // taken a stray for the stream's numbering on a quiet channel. Until W
    // is confirmed (an arrival above it: the expected number moves or a
    // packet is pending; or W's copy from another feed), an old packet is
    // weighed here: E is held (one reference), and E + 1 from a feed that
    // delivered E shows the old numbering going on in sequence, which a
    // sender that jumped to W does not do. Then, when the channel's
    // realtime processor can take the gap back (canTakeBack: it decides
    // the same from the stream it is handed, so a replay repeats it; a
    // processed W only on the evidence of W's own feed), the expected
    // number returns to E, and E and E + 1 are handed on. A single late
    // packet stays old, as after any give-up. The join's probation is
    // weighed by weighJoin. Only numbers are kept across the callbacks.
    [[gnu::noinline, gnu::cold]] void weighTakeBack(SharedPacket& packet)
    {
        if (events_.halted())
            return;
        if (pendingHead_ != nullptr || expectedSeqNumber_ != probation_.witness + 1)
        {
            endProbation();
            return;
        }
        const std::uint32_t seqNumber = packet.seqNumber();
        const NetFeed* const feed = packet.source();
        if (feed == nullptr)
            return;
        if (seqNumber == probation_.witness)
        {
            if (feed != probation_.feed)
                endProbation();
            return;
        }
        const bool ownFeed = feed == probation_.feed;
        if (probation_.join)
        {
            weighJoin(packet, ownFeed);
            return;
        }
        if (seqNumber == probation_.first)
        {
            if (probation_.held == nullptr)
            {
                if (!events_.admitFramed(packet))
                    return;
                packet.addReference();
                probation_.held = &packet;
                probation_.heldFeeds[0] = feed;
            }
            else if (probation_.heldFeeds[0] != feed)
            {
                probation_.heldFeeds[1] = feed;
            }
            return;
        }
        if (seqNumber != probation_.first + 1 || probation_.held == nullptr
            || (feed != probation_.heldFeeds[0] && feed != probation_.heldFeeds[1]) || !events_.admitFramed(packet))
            return;
        takeBack(packet, probation_.first, ownFeed);
    }

    // The join's probation (see join): X, then X + 1 from the witness's own
    // feed, below the witness by more than one (X + 1 < W - 1: a feed
    // that swaps two neighbours is followed), show the old numbering going
    // on where the first packet was numbered ahead of it. The twin's
    // packets are no evidence: at the join it may lag a few packets behind.
    void weighJoin(SharedPacket& packet, bool ownFeed)
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        const std::uint32_t witness = probation_.witness;
        if (!ownFeed || seqNumber + 1 >= witness)
            return;
        SharedPacket* const held = probation_.held;
        if (held != nullptr && held->seqNumber() + 1 == seqNumber)
        {
            if (events_.admitFramed(packet))
                takeBack(packet, held->seqNumber(), true);
            return;
        }
        // A feed delivers in order: its latest packet is the one X + 1 is
        // to follow.
        if (seqNumber + 2 >= witness || !events_.admitFramed(packet))
            return;
        if (held != nullptr)
            held->release();
        packet.addReference();
        probation_.held = &packet;
        probation_.heldFeeds[0] = probation_.feed;
    }

    // The old numbering went on in sequence, `first` (held) then `next`:
    // both are handed on when the channel's realtime processor can take
    // the gap it revealed at the witness back from `first`. Only the
    // witness's own feed may undo a packet processed already (the twin
    // lagging behind a real witness by more than the wait also delivers
    // the old numbering in sequence); refused on the twin's evidence, the
    // probation goes on, for the own feed may still show it.
    void takeBack(SharedPacket& next, std::uint32_t first, bool ownFeed)
    {
        if (!channel_.canTakeBack(first, probation_.witness, ownFeed))
        {
            if (ownFeed)
                endProbation();
            return;
        }
        SharedPacket* const held = probation_.held;
        probation_.held = nullptr;
        endProbation();
        // The hold's reference is dropped whatever handing on throws.
        struct Release
        {
            ~Release() { packet->release(); }
            SharedPacket* packet;
        } release {held};
        expectedSeqNumber_ = first;
        deliverAside(*held);
        if (events_.halted() || expectedSeqNumber_ != first + 1)
            return;
        deliverAside(next);
    }
};

}
