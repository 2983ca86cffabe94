// The incremental receiver's roads off the packet path (IncrementalReceiver.h
// declares them and says what each does): the strays, the give-up, the join,
// and the old numbering weighed on probation. Included at the end of
// IncrementalReceiver.h only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace Quarn::CME::Telq
{

template <typename Channel>
bool IncrementalReceiver<Channel>::exposeStrays(const SharedPacket& arrival)
{
    const NetFeed* const feed = arrival.source();
    const std::uint32_t below = arrival.seqNumber();
    const Cursor* const cursor = feed == nullptr ? nullptr : cursorFor(feed);
    if (__builtin_expect(cursor == nullptr || cursor->at == nullptr
                             || !SequenceRule::contradicts(cursor->at->seqNumber(), below),
                         1))
        return false;
    if (!channel_.decidesAfterLooking())
        return false;
    // Within the interval a feed may reorder: its packets held above
    // the arrival stay, marked.
    if (!rule_.far(cursor->at->seqNumber()))
    {
        for (SharedPacket* held = pendingHead_; held != nullptr; held = held->next())
        {
            if (held->source() == feed && SequenceRule::contradicts(held->seqNumber(), below))
                held->markContradicted(true);
        }
        return false;
    }
    const std::string source = packetRecordSource(arrival, events_.source());
    bool dropped = false;
    for (;;)
    {
        SharedPacket* before = nullptr;
        SharedPacket* stray = pendingHead_;
        // A feed reorders within the interval, also far from E (a run
        // joined at a stray below the stream).
        while (stray != nullptr
            && (stray->source() != feed || !unconfirmed(*stray)
                || !SequenceRule::contradicts(stray->seqNumber(), below) || !rule_.far(stray->seqNumber(), below)))
        {
            before = stray;
            stray = stray->next();
        }
        if (stray == nullptr)
            break;
        std::string text = "Packet #" + std::to_string(stray->seqNumber()) + " received on feed " + feed->id
            + " of channel " + events_.source() + " is dropped: the feed went on below it, with packet #"
            + std::to_string(below)
            + ", and no other packet or copy came to confirm its number, so it is no packet of the stream. ";
        unlinkStray(before, stray);
        stray->release();
        dropped = true;
        // Nothing is held across the callback; the walk begins again at
        // the head.
        events_.raiseRepeatableError(Issue::BadPacket, source, text);
        if (events_.halted())
            return true;
    }
    if (dropped && !holeWaits())
        markedDueNs_ = 0;
    return false;
}

template <typename Channel>
bool IncrementalReceiver<Channel>::replaceStray(SharedPacket* before, SharedPacket* stray)
{
    const NetFeed* const feed = stray->source();
    std::string text = "Packet #" + std::to_string(stray->seqNumber()) + " received on feed "
        + (feed != nullptr ? feed->id : std::string("?")) + " of channel " + events_.source()
        + " is dropped: the feed went on below it, and another packet of its number came that differs, so it "
          "is no packet of the stream. ";
    const std::string source = packetRecordSource(*stray, events_.source());
    // A give-up went on from it, but it waited, never handed on: the old
    // numbering kept since comes back in front of the list.
    const bool witnessWaiting = stray == witness_ && stray->seqNumber() == rule_.expected();
    unlinkStray(before, stray);
    stray->release();
    events_.raiseRepeatableError(Issue::BadPacket, source, text);
    if (events_.halted())
        return true;
    // Nothing kept: the give-up went on from a stray and nothing was
    // handed on since; it is undone, its hole waits anew (the probation
    // of an earlier give-up goes on).
    if (witnessWaiting && keptHead_ == nullptr && rule_.undoGiveUp())
    {
        releaseWitness();
        if (!rule_.onProbation())
            releaseKept();
    }
    if (witnessWaiting && keptHead_ != nullptr && rule_.onProbation())
    {
        SharedPacket* keptHead = nullptr;
        SharedPacket* keptTail = nullptr;
        takeKept(keptHead, keptTail);
        if (loneTop_ != nullptr && loneTop_ == pendingHead_)
            belowLoneTop_ = keptTail;
        keptTail->setNext(pendingHead_);
        if (pendingTail_ == nullptr)
            pendingTail_ = keptTail;
        pendingHead_ = keptHead;
        rule_.expect(pendingHead_->seqNumber());
    }
    return false;
}

template <typename Channel>
void IncrementalReceiver<Channel>::giveUp(bool timeOut, bool spanExceeded)
{
    const std::uint32_t expected = rule_.expected();
    // A contradicted packet next in line whose wait ran out: taken as
    // the stream's (nothing is missing before it).
    if (pendingHead_->seqNumber() == expected)
    {
        pendingHead_->markContradicted(false);
        drainPending();
        measureNextHole();
        return;
    }
    std::string text = "Cannot wait for packet #" + std::to_string(expected) + " any more. ";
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
    SharedPacket* const start = runStart();
    const std::uint32_t witness = start->seqNumber();
    const NetFeed* const feed = start->source();
    // Taken without a second witness (under an engine): on probation. A
    // run within the interval that no copy from the twin witnessed is
    // lone too, whatever its neighbours: strays in a row confirm one
    // another.
    const bool lone = (loneTop_ != nullptr && witness >= loneTop_->seqNumber()) || unwitnessedRun(*start);
    // Only numbers are kept across the warning: a start from its
    // callback is refused, but a reset of the receiver (a test's, or
    // its owner's) empties the list.
    events_.raiseWarning(Issue::PacketLoss, text);
    if (events_.halted() || pendingHead_ == nullptr || rule_.expected() != expected)
        return;
    while (pendingHead_->seqNumber() != witness)
        unlinkHead()->release();
    rule_.expect(witness);
    // A probation that goes on (a second lone packet followed) keeps the
    // old numbering's packets kept so far, and what it handed on, but for
    // the packets kept from the witness's number on (a take-back to this
    // hole hands on only what follows it).
    if (!rule_.onProbation())
        handed_.clear();
    else
        releaseKeptFrom(rule_.witness());
    rule_.followed(expected, witness, feed, lone);
    if (!rule_.onProbation())
        releaseKept();
    holdWitness(*pendingHead_);
    drainPending();
    if (lone && pendingHead_ != nullptr && !dropLoneAbove(expected, witness))
        return;
    measureNextHole();
}

template <typename Channel>
bool IncrementalReceiver<Channel>::unwitnessedRun(const SharedPacket& start) const noexcept
{
    if (!channel_.decidesAfterLooking() || start.source() == nullptr)
        return false;
    const SharedPacket* packet = &start;
    for (;;)
    {
        if (packet->twinSeen())
            return false;
        const SharedPacket* const next = packet->next();
        if (next == nullptr || next->seqNumber() != packet->seqNumber() + 1)
            return true;
        packet = next;
    }
}

template <typename Channel>
void IncrementalReceiver<Channel>::join(SharedPacket& packet)
{
    if (rule_.onProbation() && pendingHead_ == nullptr)
    {
        weighOld(packet);
        return;
    }
    deliverAside(packet);
    if (pendingHead_ != nullptr)
        return;
    releaseKept();
    rule_.joined(packet.seqNumber(), packet.source(), channel_.decidesAfterLooking());
    joinedNs_ = packet.receiveTime().ticks();
    handed_.clear();
    handed_.note(packet);
    holdWitness(packet);
}

template <typename Channel>
bool IncrementalReceiver<Channel>::dropLoneAbove(std::uint32_t first, std::uint32_t witness)
{
    while (pendingHead_ != nullptr && !pendingHead_->confirmed() && rule_.far(pendingHead_->seqNumber(), first))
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
        events_.raiseRepeatableError(Issue::BadPacket, source, text);
        if (events_.halted())
            return false;
    }
    return true;
}

template <typename Channel>
void IncrementalReceiver<Channel>::keep(SharedPacket& packet) noexcept
{
    const std::uint32_t seqNumber = packet.seqNumber();
    // What is handed on rises: at the tail, mostly.
    SharedPacket* before = keptTail_;
    if (before == nullptr || before->seqNumber() >= seqNumber)
    {
        if (findPacket(keptHead_, seqNumber, before) != nullptr)
            return;
    }
    SharedPacket* const at = before != nullptr ? before->next() : keptHead_;
    packet.addReference();
    packet.setNext(at);
    if (before == nullptr)
        keptHead_ = &packet;
    else
        before->setNext(&packet);
    if (at == nullptr)
        keptTail_ = &packet;
    if (++keptCount_ > std::max<std::uint32_t>(rule_.maxInterval(), 2))
    {
        unlinkFirstPacket(keptHead_, keptTail_)->release();
        --keptCount_;
    }
}

template <typename Channel>
void IncrementalReceiver<Channel>::noteHanded(SharedPacket& packet) noexcept
{
    handed_.note(packet);
    // What is kept to be handed on again lies within the interval of the
    // lowest kept (a take-back reaches no further), while the list is less
    // than half full: the rest is room for the old numbering still to come
    // (a full list drops its lowest).
    if (keptHead_ != nullptr
        && (packet.seqNumber() - keptHead_->seqNumber() >= rule_.maxInterval()
            || keptCount_ + 2 > std::max<std::uint32_t>(rule_.maxInterval(), 2) / 2))
        return;
    // After a witness within the interval, what both feeds sent is the old
    // numbering's too, and no copy of it comes any more; at the join, so
    // is what a feed taken for the old numbering's (a packet of it kept: it
    // went back below the run's first packet, or sent that number
    // otherwise) hands on from then on: that feed sends each number once,
    // so no copy of it comes from there. Kept, so that a take-back hands it
    // on again in its turn.
    const NetFeed* const feed = packet.source();
    if ((rule_.nearWitness() && packet.twinSeen()) || (rule_.joinWitness() && oldFeed(feed)))
    {
        keep(packet);
        return;
    }
    // At the join, once a packet of J's number that differs from J is kept,
    // either of the two may be the stray: what any feed hands on from then
    // on is kept, so that giving that number up hands it on again.
    if (!rule_.joinWitness() || witness_ == nullptr)
        return;
    SharedPacket* before = nullptr;
    const SharedPacket* const contested = findPacket(keptHead_, witness_->seqNumber(), before);
    if (contested != nullptr && !samePayload(*contested, *witness_))
        keep(packet);
}

template <typename Channel>
void IncrementalReceiver<Channel>::joinKept(const SharedPacket& arrival) noexcept
{
    if (arrival.source() == nullptr)
        return;
    rule_.joined(pendingHead_->seqNumber(), arrival.source(), true);
    joinedNs_ = arrival.receiveTime().ticks();
    handed_.clear();
    holdWitness(*pendingHead_);
}

template <typename Channel>
void IncrementalReceiver<Channel>::releaseKeptFrom(std::uint32_t seqNumber) noexcept
{
    SharedPacket* before = nullptr;
    findPacket(keptHead_, seqNumber, before);
    SharedPacket* rest = before != nullptr ? before->next() : keptHead_;
    if (rest == nullptr)
        return;
    SharedPacket* restTail = keptTail_;
    if (before != nullptr)
        before->setNext(nullptr);
    else
        keptHead_ = nullptr;
    keptTail_ = before;
    keptCount_ -= static_cast<std::uint32_t>(releasePacketChain(rest, restTail));
}

template <typename Channel>
void IncrementalReceiver<Channel>::weighOld(SharedPacket& packet)
{
    const std::uint32_t seqNumber = packet.seqNumber();
    SequenceRule::OldPacket about;
    // One walk of the kept packets: its neighbours and its own number.
    bool below2 = false;
    bool above2 = false;
    bool contested = false;
    bool ownKept = false;
    // The packets handed on since the witness that are kept (all of them:
    // a take-back hands each on again).
    const std::uint32_t sinceWitness = witness_ != nullptr ? rule_.expected() - witness_->seqNumber() - 1 : 0;
    std::uint32_t keptSince = 0;
    for (const SharedPacket* kept = keptHead_; kept != nullptr; kept = kept->next())
    {
        about.belowKept = about.belowKept || kept->seqNumber() == seqNumber - 1;
        about.aboveKept = about.aboveKept || kept->seqNumber() == seqNumber + 1;
        below2 = below2 || kept->seqNumber() == seqNumber - 2;
        above2 = above2 || kept->seqNumber() == seqNumber + 2;
        if (kept->seqNumber() == seqNumber)
        {
            about.keptTwin = kept->source() != packet.source() && samePayload(*kept, packet);
            ownKept = true;
        }
        if (witness_ != nullptr && kept->seqNumber() == witness_->seqNumber())
            contested = !samePayload(*kept, *witness_);
        if (witness_ != nullptr && kept->seqNumber() - witness_->seqNumber() - 1 < sinceWitness)
            ++keptSince;
    }
    // The arrival, a copy of one handed on since, is kept in its place.
    if (!ownKept && witness_ != nullptr && seqNumber - witness_->seqNumber() - 1 < sinceWitness)
        ++keptSince;
    about.contested = contested;
    // A feed delivers each number once: a second packet of the witness's
    // number from the witness's own feed is a stray, unless that feed went
    // back below it first, or the twin sent it first (kept, the same
    // bytes); at the join only the latter (the first the feed sent is
    // taken, as the plain rule does; one late is weighed as redelivered).
    const bool ownFeedBack = about.keptTwin || (!rule_.joinWitness() && oldFeed(packet.source()));
    about.otherThanWitness = witness_ != nullptr && witness_->seqNumber() == seqNumber
        && !samePayload(*witness_, packet) && (witness_->source() != packet.source() || ownFeedBack);
    about.late = lateAfterJoin(packet);
    about.third = about.belowKept ? below2 || about.aboveKept : about.aboveKept && above2;
    about.twinCopy = handed_.confirmedBy(packet);
    about.redelivered = handed_.redeliveredBy(packet);
    const SequenceRule::Old old = rule_.weighOld(seqNumber, packet.source(), about);
    if (!rule_.onProbation())
        releaseKept();
    if (old == SequenceRule::Old::Drop || !events_.admitFramed(packet))
        return;
    // Its feed is taken for the old numbering's (a twin that lags below J
    // is too: what it then hands on is kept, which matters only to a
    // take-back).
    if (!oldFeed(packet.source()))
        oldFeeds_[oldFeeds_[0] != nullptr ? 1 : 0] = packet.source();
    keep(packet);
    if (old == SequenceRule::Old::TakeBack)
        takeBack(packet, about.keptTwin);
    else if (old == SequenceRule::Old::Contested)
        giveUpContested(packet, keptSince == sinceWitness);
}

template <typename Channel>
void IncrementalReceiver<Channel>::giveUpContested(const SharedPacket& arrival, bool handedKept)
{
    const NetFeed* const feed = witness_->source();
    std::string text = "Packet #" + std::to_string(witness_->seqNumber()) + " handed on from feed "
        + (feed != nullptr ? feed->id : std::string("?")) + " of channel " + events_.source() + " differs from ";
    const std::string alike =
        ", and both feeds went on past it alike: one of the two is no packet of the stream, and nothing tells which";
    SharedPacket* before = nullptr;
    SharedPacket* const kept = findPacket(keptHead_, witness_->seqNumber(), before);
    // Not all that was handed on since is kept (J's own feed went on by two
    // packets or more before the other packet came), or the kept one was
    // pushed out: the number stays as handed on, told.
    if (!handedKept || kept == nullptr)
    {
        text += "a packet of its number received on another feed" + alike + "; it stays handed on. ";
        endProbation();
        events_.raiseRepeatableError(Issue::BadPacket, packetRecordSource(arrival, events_.source()), text);
        return;
    }
    const NetFeed* const other = kept->source();
    text += "the packet of its number received on feed " + (other != nullptr ? other->id : std::string("?")) + alike
        + "; what was handed on from it is taken back, and its number is given up. ";
    unlinkPacketAfter(keptHead_, keptTail_, before)->release();
    --keptCount_;
    events_.raiseRepeatableError(Issue::BadPacket, packetRecordSource(arrival, events_.source()), text);
    // A stop, or a reset of the receiver, from the callback: nothing more.
    if (events_.halted() || !rule_.onProbation() || keptHead_ == nullptr)
        return;
    takeBack(arrival, true, true);
}

template <typename Channel>
void IncrementalReceiver<Channel>::takeBack(const SharedPacket& arrival, bool twin, bool keepPending)
{
    const NetFeed* const feed = arrival.source();
    // A pair within the holes given up takes back to them: what is kept
    // below the first of them (below the run's first packet) goes.
    // The successor of a packet kept of the witness's number takes back
    // through that number: the pair is weighed there.
    const std::uint32_t pairAt =
        arrival.seqNumber() == rule_.witness() + 1 ? rule_.witness() : arrival.seqNumber();
    const bool join = rule_.joinTakeBack(pairAt);
    // The join's: what is kept beyond the interval below the pair is of
    // another numbering (a stray kept below the first packet).
    const std::uint32_t keepFrom = join ? pairAt - std::min(pairAt, rule_.maxInterval()) : rule_.takeBackFrom();
    while (keptHead_ != nullptr && keptHead_->seqNumber() < keepFrom)
    {
        unlinkFirstPacket(keptHead_, keptTail_)->release();
        --keptCount_;
    }
    // The hole of the give-up that holds the lowest kept is the old
    // numbering's: what of it is still missing below the lowest kept waits
    // anew (read before the probation ends).
    const std::uint32_t lowest = keptHead_->seqNumber();
    const std::uint32_t from = join ? lowest : rule_.holeHolding(lowest);
    SharedPacket* keptTail = nullptr;
    // What is pending belongs to the numbering followed: dropped, but for
    // what both feeds sent, which is kept (after a witness within the
    // interval it is the old numbering's too), and all of it with
    // `keepPending`. The kept packets are the pending ones from now on, but
    // for those beyond the interval from the lowest (a packet of the
    // witness's number that differed from it), which go with the numbering
    // followed.
    // One link per packet: each leaves the pending list before it is kept.
    while (pendingHead_ != nullptr)
    {
        SharedPacket* const held = unlinkFirstPacket(pendingHead_, pendingTail_);
        if (held->twinSeen() || keepPending)
            keep(*held);
        held->release();
    }
    cursors_[0] = cursors_[1] = Cursor {nullptr, nullptr};
    loneTop_ = belowLoneTop_ = nullptr;
    markedDueNs_ = 0;
    takeKept(pendingHead_, keptTail);
    SharedPacket* last = pendingHead_;
    while (last->next() != nullptr && !rule_.far(last->next()->seqNumber(), pendingHead_->seqNumber()))
        last = last->next();
    SharedPacket* beyond = last->next();
    last->setNext(nullptr);
    pendingTail_ = last;
    SharedPacket* beyondTail = nullptr;
    releasePacketChain(beyond, beyondTail);
    if (!join && static_cast<std::int32_t>(pendingHead_->seqNumber() - from) > 0)
    {
        rule_.expect(from);
        waitStartNs_ = std::max(pendingHead_->receiveTime().ticks(), arrival.receiveTime().ticks());
        pendingSinceNs_ = events_.now().ticks();
        // Only under an engine (a probation's): its visit decides.
        markedDueNs_ = beyondInterval() ? std::max<std::uint64_t>(waitStartNs_, 1) : 0;
        // The numbering it returns to rests on one feed's evidence too,
        // unless both feeds sent the arrival: on the join's probation from
        // the lowest kept (what lies below the hole is old).
        if (!twin)
            joinKept(arrival);
        return;
    }
    rule_.expect(pendingHead_->seqNumber());
    // The first one out of line: the realtime processor takes it for the
    // take-back.
    SharedPacket* const first = unlinkHead();
    struct Release
    {
        ~Release() { packet->release(); }
        SharedPacket* packet;
    } release {first};
    deliverAside(*first);
    if (events_.halted())
        return;
    // A take-back rests on one feed's evidence, unless both feeds sent the
    // arrival: the numbering it returns to is on the join's probation in
    // turn (strays in a row on that feed may have made it).
    if (feed != nullptr && !twin)
    {
        rule_.joined(first->seqNumber(), feed, true);
        joinedNs_ = first->receiveTime().ticks();
        handed_.clear();
        handed_.note(*first);
        holdWitness(*first);
    }
    drainPending();
    measureNextHole();
}

// Off the packet path as well: an old packet's road, a stray unlinked, and
// the probation's witness and kept packets held and let go. The small ones
// are inline, as if defined in the class, so that the roads above keep
// them inlined.

template <typename Channel>
void IncrementalReceiver<Channel>::onOld(SharedPacket& packet)
{
    if (pendingHead_ != nullptr)
    {
        if (exposeStrays(packet))
            return;
        if (loneOnly())
            waitStartNs_ = std::max(waitStartNs_, packet.receiveTime().ticks());
    }
    if (rule_.onProbation())
        weighOld(packet);
}

template <typename Channel>
inline auto IncrementalReceiver<Channel>::cursorFor(const NetFeed* source) const noexcept -> const Cursor*
{
    for (const Cursor& cursor : cursors_)
    {
        if (cursor.source == source)
            return &cursor;
    }
    return nullptr;
}

template <typename Channel>
inline auto IncrementalReceiver<Channel>::cursorOf(const NetFeed* source) noexcept -> Cursor*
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

template <typename Channel>
inline void IncrementalReceiver<Channel>::unlinkStray(SharedPacket* before, SharedPacket* stray) noexcept
{
    SharedPacket* const next = stray->next();
    unlinkPacketAfter(pendingHead_, pendingTail_, before);
    forget(stray);
    if (stray == loneTop_)
        loneTop_ = next;
}

template <typename Channel>
inline void IncrementalReceiver<Channel>::releaseWitness() noexcept
{
    if (witness_ != nullptr)
        witness_->release();
    witness_ = nullptr;
}

template <typename Channel>
inline void IncrementalReceiver<Channel>::releaseKept() noexcept
{
    releasePacketChain(keptHead_, keptTail_);
    keptCount_ = 0;
    handed_.clear();
    oldFeeds_[0] = oldFeeds_[1] = nullptr;
    releaseWitness();
}

template <typename Channel>
inline void IncrementalReceiver<Channel>::holdWitness(SharedPacket& packet) noexcept
{
    releaseWitness();
    if (!rule_.onProbation())
        return;
    witness_ = &packet;
    witness_->addReference();
}

template <typename Channel>
inline void IncrementalReceiver<Channel>::endProbation() noexcept
{
    releaseKept();
    rule_.end();
}

template <typename Channel>
inline bool IncrementalReceiver<Channel>::samePayload(const SharedPacket& a, const SharedPacket& b) noexcept
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

template <typename Channel>
bool IncrementalReceiver<Channel>::lateAfterJoin(const SharedPacket& packet) const noexcept
{
    return rule_.probationJoin()
        && static_cast<std::int64_t>(packet.receiveTime().ticks() - joinedNs_) > lostPacketWaitNs_;
}

template <typename Channel>
void IncrementalReceiver<Channel>::takeKept(SharedPacket*& head, SharedPacket*& tail) noexcept
{
    rule_.end();
    releaseWitness();
    oldFeeds_[0] = oldFeeds_[1] = nullptr;
    for (SharedPacket* kept = keptHead_; kept != nullptr; kept = kept->next())
        kept->markConfirmed(true);
    head = keptHead_;
    tail = keptTail_;
    keptHead_ = keptTail_ = nullptr;
    keptCount_ = 0;
}

}
