// IncrementalReceiver: puts a channel's A and B incremental packets into one
// ordered stream for the realtime processor; numbers compare serially. With E
// the number expected next: E is handed on; a number near above E is held
// until its hole's wait runs out or what is held passes the interval; one
// below E is old (doubting the one handed on for it when its bytes differ:
// RecentPackets.h); any other is far (FarNumbering.h), followed once a second
// datagram confirms it. Nothing is handed on twice. Case by case, with costs:
// docs/settings.md, "A stray packet numbered ahead, and a real jump".
// Under a feed engine (decidesAfterLooking) what falls due is decided once
// every socket was read up to that instant (onDrained); without one,
// arrivals decide at once and checkPacketWait is the timed check.
//
// Held packets are linked through themselves, placed from their feed's last
// place (a feed delivers in order): holding allocates nothing. Callbacks may
// stop the run or reset the receiver: no pointer into the lists is kept
// across one.
//
// Thread safety: called by feed engine workers holding the channel lock.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/FarNumbering.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/PacketChain.h"
#include "cme/channel/RecentPackets.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/SharedReceiver.h"
#include "cme/protocol/PacketFraming.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace Quarn::CME::Telq
{

template <typename Channel>
class IncrementalReceiver final : public SharedReceiver
{
public:
    IncrementalReceiver(Channel& channel, ChannelEvents& events, const RealtimeFeedSettings& settings) noexcept
        : channel_(channel)
        , events_(events)
        , interval_(settings.outOfOrderPacketMaxInterval)
        , lostPacketWaitNs_(static_cast<std::int64_t>(settings.lostPacketWaitTime) * 1000)
        , far_(std::max<std::uint32_t>(settings.outOfOrderPacketMaxInterval, s_minFarPackets))
    {
    }
    ~IncrementalReceiver() { reset(); }
    IncrementalReceiver(const IncrementalReceiver&) = delete;
    IncrementalReceiver& operator=(const IncrementalReceiver&) = delete;

    bool tryAcquire() override { return channel_.tryAcquire(); }
    void release() override { channel_.release(); }
    void onTimeout(const NetFeed& feed) override { channel_.onReceiveTimeout(feed); }
    void onFailure(const NetFeed& feed, const char* text) override { events_.onReceiveFailure(feed, text); }
    void onBadDatagram(const NetFeed& feed, std::size_t size, std::size_t maxSize) override
    {
        events_.onBadDatagram(feed, size, maxSize);
    }

    // The receive event for every copy, then the rule (nothing once halted).
    void onPacket(SharedPacket& packet) final
    {
        if (__builtin_expect(!events_.quietReceive(), 0))
        {
            if (events_.halted())
                return;
            events_.raiseReceive(packet);
        }
        if (packet.seqNumber() == expected_ && pendingHead_ == nullptr && !unusual_)
        {
            if (__builtin_expect(framesWithin(packet), 1))
            {
                packet.markFramed();
                deliver(packet);
            }
            else
                events_.admitFramed(packet);
            return;
        }
        if (!unusual_ && takeCopy(packet))
            return;
        arrive(packet);
        absorbFar(packet.receiveTime().ticks());
    }

    std::uint64_t dueTime() const noexcept final
    {
        std::uint64_t due = waitDeadline();
        for (const std::uint64_t marked : {markedDueNs_, farDueNs_})
            due = marked != 0 && (due == 0 || marked < due) ? marked : due;
        return due;
    }

    // The due instant (0: none, or halted); a hole's wait not before a whole
    // wait since the packet behind the hole was read (pendingSince).
    std::uint64_t visitTime() const noexcept final
    {
        const std::uint64_t due = events_.halted() ? 0 : dueTime();
        return due == 0 || due != waitDeadline() || pendingSinceNs_ == 0 ? due
                                                                         : std::max(afterWait(pendingSinceNs_), due);
    }

    std::uint64_t pendingSince() const noexcept final { return pendingHead_ == nullptr ? 0 : pendingSinceNs_; }

    // Every socket was read up to `lookedUntil`: decides what was due then.
    void onDrained(std::uint64_t lookedUntil, std::uint64_t) final
    {
        confirmDue(lookedUntil);
        decide(true, lookedUntil);
        absorbFar(lookedUntil);
    }

    // Without an engine: gives up a hole waited for too long by the watch.
    void checkPacketWait()
    {
        confirmDue(events_.now().ticks());
        decide(false, 0);
        absorbFar(events_.now().ticks());
    }

    // When the hole at E has waited too long (watch ns); 0: nothing held.
    std::uint64_t waitDeadline() const noexcept { return pendingHead_ == nullptr ? 0 : afterWait(waitStartNs_); }

    // Nothing expected, every packet let go.
    void reset() noexcept
    {
        joined_ = switching_ = twoFeeds_ = jumping_ = false;
        evidence_ = Evidence::Joined;
        unusual_ = true;
        waitStartNs_ = pendingSinceNs_ = markedDueNs_ = farDueNs_ = lastFollowedNs_ = lastHandedNs_ = skewNs_ = 0;
        std::fill(std::begin(left_), std::end(left_), Left {});
        belowRuns_[0] = belowRuns_[1] = BelowRun {};
        releaseHeld();
        for (SharedPacket*& other : doubts_)
            if (SharedPacket* const doubted = std::exchange(other, nullptr))
                doubted->release();
        far_.clear();
        recent_.clear();
    }

private:
    // The far store keeps this many at least, the interval when larger (what
    // a jump on one feed brings in a wait).
    static constexpr std::uint32_t s_minFarPackets = 512;
    // How far from E a number stays told from numbers to come (2^26 short
    // of 2^31: room for the stream's progress until E moves again).
    static constexpr std::int64_t s_farthest = (std::int64_t {1} << 31) - (1 << 26);
    // A numbering left: the numbers it handed on, from its latest jump ahead
    // up to its E, and whether twin copies confirmed it (then or since).
    struct Left
    {
        std::uint32_t first = 0, end = 0;
        bool set = false, twin = false;

        bool holds(std::uint32_t seqNumber) const noexcept
        {
            return set && serialAhead(seqNumber, first) >= 0 && serialAhead(seqNumber, end) < 0;
        }
    };
    // A feed's last far packet below, and the receipt of the first of its
    // run in sequence (0: none).
    struct BelowRun
    {
        const NetFeed* feed = nullptr;
        std::uint32_t last = 0;
        std::uint64_t sinceNs = 0;
    };
    // Where a feed's last packet was held.
    struct Cursor
    {
        const NetFeed* source;
        SharedPacket* at;
    };

    Channel& channel_;
    ChannelEvents& events_;
    std::uint32_t interval_;
    std::int64_t lostPacketWaitNs_;
    bool joined_ = false;
    // Since the last reset, a packet came on another feed than the one that
    // began the numbering followed, or a twin's copy came.
    bool twoFeeds_ = false;
    // What the numbering followed was taken on: the join's one packet, a
    // run on one feed, or twin copies (its own, or of one it handed on).
    enum class Evidence
    {
        Joined,
        OneFeed,
        Twin
    };
    Evidence evidence_ = Evidence::Joined;
    // Off the usual road: not joined, far packets kept, or E below a numbering left.
    bool unusual_ = true;
    // A switch below: the next packet handed on tells it.
    bool switching_ = false;
    // A switch below took the stream from more than the interval plus one
    // below the run that confirmed it: the numbering begins at the run
    // (jumpTo_) when a give-up reaches it.
    bool jumping_ = false;
    std::uint32_t jumpTo_ = 0;
    std::uint32_t expected_ = 0;
    // Where the numbering followed began less the interval, the feed that
    // began it, its latest packet's receive time.
    std::uint32_t first_ = 0;
    const NetFeed* startFeed_ = nullptr;
    std::uint64_t lastFollowedNs_ = 0;
    std::uint64_t waitStartNs_ = 0; // the hole's wait began (receive time)
    std::uint64_t pendingSinceNs_ = 0; // its packet behind was read (watch; under an engine)
    std::uint64_t lastHandedNs_ = 0;
    std::uint64_t skewNs_ = 0; // the most two copies of a packet came apart
    // Receive times (0: none): what is held went beyond the interval (under an
    // engine), a silence may confirm farConfirmed_.
    std::uint64_t markedDueNs_ = 0;
    std::uint64_t farDueNs_ = 0;
    std::uint32_t farConfirmed_ = 0;
    BelowRun belowRuns_[2];
    SharedPacket* pendingHead_ = nullptr;
    SharedPacket* pendingTail_ = nullptr;
    Cursor cursors_[2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    // Other packets of numbers held, doubted once those are handed on.
    SharedPacket* doubts_[4] = {};
    Left left_[8];
    FarNumbering far_;
    RecentPackets recent_;

    template <typename Is>
    bool anyLeft(Is is) const noexcept
    {
        return std::any_of(
            std::begin(left_), std::end(left_), [&](const Left& range) { return range.set && is(range); });
    }
    // Handed on by a numbering left: never again.
    bool left(std::uint32_t seqNumber) const noexcept
    {
        return anyLeft([&](const Left& range) { return range.holds(seqNumber); });
    }
    // Of the numbering followed, handed on or given up.
    bool past(std::uint32_t seqNumber) const noexcept
    {
        return serialAhead(seqNumber, first_) >= 0 && serialAhead(seqNumber, expected_) < 0;
    }
    bool waited(std::uint64_t ns) const noexcept { return static_cast<std::int64_t>(ns) > lostPacketWaitNs_; }
    std::uint64_t afterWait(std::uint64_t ns) const noexcept
    {
        return ns + static_cast<std::uint64_t>(lostPacketWaitNs_) + 1;
    }
    // Nothing of the numbering followed came for the wait before `at`.
    bool silentAt(std::uint64_t at) const noexcept { return waited(at - lastFollowedNs_); }
    // Whether `copy` came on the other feed than its packet (from `source`
    // at `ns`); how far apart they came then counts for the skew.
    bool noteTwin(const NetFeed* source, std::uint64_t ns, const SharedPacket& copy) noexcept
    {
        if (copy.source() == source)
            return false;
        twoFeeds_ = true;
        const std::uint64_t a = copy.receiveTime().ticks();
        skewNs_ = std::max(skewNs_, a > ns ? a - ns : ns - a);
        return true;
    }
    void noteFollowed(const SharedPacket& packet) noexcept
    {
        lastFollowedNs_ = std::max<std::uint64_t>(lastFollowedNs_, packet.receiveTime().ticks());
    }

    // The first packet after a switch below tells it.
    [[gnu::always_inline]] void deliver(SharedPacket& packet, bool switching = false)
    {
        // Read first: the stores to the window may alias the packet.
        const std::uint32_t seqNumber = packet.seqNumber();
        const std::uint64_t received = packet.receiveTime().ticks();
        recent_.note(packet);
        expected_ = seqNumber + 1;
        lastHandedNs_ = received;
        lastFollowedNs_ = std::max(lastFollowedNs_, received);
        if (__builtin_expect(switching, 0))
            channel_.onNumberingSwitch(packet);
        else
            channel_.onIncremental(packet);
    }

    [[gnu::noinline]] void arrive(SharedPacket& packet)
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        const std::uint64_t received = packet.receiveTime().ticks();
        if (!joined_)
        {
            if (events_.admitFramed(packet))
            {
                joined_ = true;
                evidence_ = Evidence::Joined;
                first_ = seqNumber - interval_;
                startFeed_ = packet.source();
                lastFollowedNs_ = received;
                deliver(packet);
            }
            return;
        }
        if (!channel_.decidesAfterLooking() && !confirmDue(received))
            return;
        twoFeeds_ = twoFeeds_ || packet.source() != startFeed_;
        if (!far_.empty())
        {
            // Far packets three waits older than the numbering followed's
            // latest packet (this one, unless far) go, told.
            const bool followed = serialAhead(seqNumber, first_) >= 0
                && serialAhead(seqNumber, expected_) <= static_cast<std::int64_t>(interval_) + 1;
            const std::uint64_t followedNs = followed ? std::max(lastFollowedNs_, received) : lastFollowedNs_;
            const std::uint64_t limitNs = followedNs - 3 * lostPacketWaitNs_;
            if (SharedPacket* const dropped = far_.takeIf([&](const SharedPacket& packet) {
                    return static_cast<std::int64_t>(packet.receiveTime().ticks() - limitNs) < 0;
                }))
                tellDropped(dropped, "neither a copy on the other feed nor a packet in sequence while the numbering "
                                     "followed was silent for the wait confirmed them. ");
            if (events_.halted())
                return;
        }
        if (left(seqNumber))
        {
            if (!weighRecent(packet) && past(seqNumber))
                noteFollowed(packet);
            // Still a step of its feed's run below: the stream may go on there.
            if (serialAhead(seqNumber, first_) < 0)
                stepBelow(packet);
            return;
        }
        const std::int32_t ahead = serialAhead(seqNumber, expected_);
        if (ahead < 0)
        {
            if (weighRecent(packet))
                return;
            first_ = expected_ - first_ > (1u << 30) ? expected_ - (1u << 30) : first_;
            if (serialAhead(seqNumber, first_) >= 0)
                return noteFollowed(packet);
            if (evidence_ == Evidence::Twin)
                return;
        }
        // One past the interval exceeds it (a give-up); further is a jump,
        // unless it goes on from what is held.
        if (ahead < 0
            || (static_cast<std::uint64_t>(ahead) > static_cast<std::uint64_t>(interval_) + 1
                && (pendingTail_ == nullptr || pendingTail_->seqNumber() + 1 != seqNumber)))
        {
            if (events_.admitFramed(packet))
                onFar(packet, ahead < 0);
            return;
        }
        // A copy of a packet held goes on its number, framed or not.
        if (__builtin_expect(!framesWithin(packet), 0))
        {
            if (!held(seqNumber))
                events_.admitFramed(packet);
            return;
        }
        packet.markFramed();
        noteFollowed(packet);
        holdAndMeasure([&] { return hold(packet); }, received);
    }

    // A number handed on lately: true, after a copy, or the doubt (once) of
    // the one handed on for another packet of it.
    bool weighRecent(SharedPacket& packet)
    {
        const HandedPacket* const handed = recent_.find(packet.seqNumber());
        if (handed == nullptr || handed->doubted())
            return handed != nullptr;
        if (handed->samePrint(packet))
            noteCopy(*handed, packet);
        else if (framesWithin(packet))
        {
            // The callbacks may clear the slot.
            const HandedPacket doubted = *handed;
            recent_.markDoubted(packet.seqNumber());
            channel_.onDoubtedPacket(doubted, packet);
        }
        return true;
    }

    // A copy of a packet handed on: the numbering followed goes on; from the
    // other feed it confirms that, or the numbering left that handed it on.
    void noteCopy(const HandedPacket& handed, const SharedPacket& copy) noexcept
    {
        const bool twin = noteTwin(handed.source, handed.receiveNs, copy);
        if (past(copy.seqNumber()))
        {
            noteFollowed(copy);
            evidence_ = twin ? Evidence::Twin : evidence_;
        }
        else if (twin)
            confirmLeft(copy.seqNumber());
    }
    [[gnu::cold, gnu::noinline]] void confirmLeft(std::uint32_t seqNumber) noexcept
    {
        for (Left& range : left_)
            range.twin = range.twin || range.holds(seqNumber);
    }

    // The steady A and B road: the twin's copy of a packet handed on lately,
    // noted as weighRecent would. False for any other packet.
    bool takeCopy(const SharedPacket& packet) noexcept
    {
        const HandedPacket* const handed = recent_.find(packet.seqNumber());
        if (handed == nullptr || handed->doubted() || !past(packet.seqNumber()) || !handed->samePrint(packet))
            return false;
        noteCopy(*handed, packet);
        return true;
    }

    // When the run the packet goes on below from its feed's last far packet
    // began (0: none); it is the last now. Its feed's packet before it still
    // kept far (a jump's first, kept while it lay ahead) begins a run.
    std::uint64_t stepBelow(const SharedPacket& packet) noexcept
    {
        const NetFeed* const feed = packet.source();
        const bool first = belowRuns_[0].feed == feed || (belowRuns_[0].feed == nullptr && belowRuns_[1].feed != feed);
        BelowRun& run = belowRuns_[first ? 0 : 1];
        const bool next = run.feed == feed && run.sinceNs != 0 && packet.seqNumber() == run.last + 1;
        const SharedPacket* const kept = next ? nullptr : far_.find(packet.seqNumber() - 1);
        const std::uint64_t since = next ? run.sinceNs : std::max<std::uint64_t>(packet.receiveTime().ticks(), 1);
        run = BelowRun {feed, packet.seqNumber(), since};
        return next || (kept != nullptr && kept->source() == feed) ? run.sinceNs : 0;
    }

    // A far packet (framed): kept aside; followed once confirmed.
    void onFar(SharedPacket& packet, bool below)
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        const std::uint64_t received = packet.receiveTime().ticks();
        SharedPacket* evicted = nullptr;
        const FarNumbering::Offer offer = far_.offer(packet, evicted);
        if (evicted != nullptr)
        {
            tellEvicted(evicted);
            if (events_.halted())
                return;
        }
        if (offer == FarNumbering::Offer::Refused)
            keepDoubt(packet);
        // (Below, twin copies left no numbering here.)
        const SharedPacket* const kept = offer == FarNumbering::Offer::TwinCopy ? far_.find(seqNumber) : nullptr;
        if (kept != nullptr && noteTwin(kept->source(), kept->receiveTime().ticks(), packet))
            return follow(seqNumber, received, true);
        // Below: which feed's run may be followed, docs/settings.md ("Far below").
        const std::uint64_t runSince = below ? stepBelow(packet) : 0;
        // At or above where a numbering left that twin copies confirmed stopped.
        const auto goesOnTwin = [&] {
            return anyLeft([&](const Left& range) { return range.twin && serialAhead(seqNumber, range.end) >= 0; });
        };
        const bool bySilence = below ? runSince != 0 && offer != FarNumbering::Offer::Refused
                && (packet.source() == startFeed_
                    || (evidence_ == Evidence::OneFeed && goesOnTwin() && waited(received - runSince)
                        && waited(received - lastFollowedNs_ - skewNs_ - 2 * lostPacketWaitNs_)))
                                     : offer == FarNumbering::Offer::InSequence;
        // With one feed, a run below within the wait of a numbering taken on
        // one feed's run (strays, say) is followed once that numbering was
        // silent for the wait: no twin will confirm it, and it may not go on.
        const bool silent = silentAt(received);
        if (!bySilence || (!silent && (!below || twoFeeds_ || evidence_ != Evidence::OneFeed)))
            return;
        if (silent && !channel_.decidesAfterLooking())
            return follow(seqNumber, received);
        const std::uint64_t due = silent ? std::max<std::uint64_t>(received, 1) : afterWait(lastFollowedNs_);
        // The first due first; of runs waiting for the same silence, the
        // latest packet (the first may give way in the far store meanwhile).
        if (farDueNs_ == 0 || due < farDueNs_ || (due == farDueNs_ && !silent))
        {
            farDueNs_ = due;
            farConfirmed_ = seqNumber;
        }
    }

    // The run of farConfirmed_, once due by `now`: followed if its packet is
    // still kept and the numbering followed was silent then; one deferred to
    // that silence only while one feed sends. Without an engine its holes
    // wait from now. False once the run is stopped.
    bool confirmDue(std::uint64_t now)
    {
        if (farDueNs_ != 0 && static_cast<std::int64_t>(now - farDueNs_) >= 0 && !events_.halted())
        {
            const std::uint64_t at = std::exchange(farDueNs_, 0);
            const SharedPacket* const kept = far_.find(farConfirmed_);
            const bool deferred = kept != nullptr && kept->receiveTime().ticks() < at;
            if (kept != nullptr && silentAt(at) && !(deferred && twoFeeds_))
                follow(farConfirmed_, channel_.decidesAfterLooking() ? at : now);
        }
        return !events_.halted();
    }

    // Far packets a later one took the place of in the full store, told.
    [[gnu::cold]] void tellEvicted(SharedPacket* evicted)
    {
        tellDropped(evicted, "the receiver keeps at most " + std::to_string(far_.maxPackets())
                                 + " far packets while none is confirmed, and a later one took their place. ");
    }
    // Releases far packets (a chain, one reference each) and tells why.
    [[gnu::cold]] void tellDropped(SharedPacket* dropped, const std::string& why)
    {
        std::uint32_t count = 0;
        std::uint32_t lowest = dropped->seqNumber();
        std::uint32_t highest = lowest;
        releaseEachPacket(dropped, [&](SharedPacket& packet) {
            ++count;
            lowest = serialAhead(packet.seqNumber(), lowest) < 0 ? packet.seqNumber() : lowest;
            highest = serialAhead(packet.seqNumber(), highest) > 0 ? packet.seqNumber() : highest;
        });
        events_.raiseRepeatableError(Issue::BadPacket, events_.source(),
            std::to_string(count) + " packet(s) numbered from " + std::to_string(lowest) + " to "
                + std::to_string(highest) + " of channel " + events_.source() + ", far from the packet expected #"
                + std::to_string(expected_) + ", were dropped: " + why);
    }

    // Follows the run of `confirmed` aside but for what was handed on; its
    // holes wait from `atNs`.
    [[gnu::cold]] void follow(std::uint32_t confirmed, std::uint64_t atNs, bool twin = false)
    {
        farDueNs_ = 0;
        SharedPacket* chain = nullptr;
        SharedPacket* lowest = nullptr;
        const NetFeed* feed = nullptr;
        std::uint64_t latest = 0;
        const auto gather = [&](SharedPacket* taken) {
            forEachPacket(taken, [&](SharedPacket& packet) {
                const std::uint32_t seqNumber = packet.seqNumber();
                if (left(seqNumber) || recent_.find(seqNumber) != nullptr || past(seqNumber))
                {
                    packet.setNext(nullptr);
                    return packet.release();
                }
                packet.setNext(std::exchange(chain, &packet));
                lowest = lowest == nullptr || serialAhead(seqNumber, lowest->seqNumber()) < 0 ? &packet : lowest;
                feed = seqNumber == confirmed ? packet.source() : feed;
                latest = std::max<std::uint64_t>(latest, packet.receiveTime().ticks());
            });
        };
        gather(far_.takeRun(confirmed, interval_ + 1));
        if (chain == nullptr)
            return;
        const std::uint32_t before = expected_;
        const bool ahead = serialAhead(lowest->seqNumber(), expected_) >= 0;
        // Below, from where the nearest numbering left that twin copies
        // confirmed stopped, so that real packets reordered or kept aside
        // meanwhile are taken (not on the starting feed's run: strays there
        // would take the stream kept aside below them).
        std::uint32_t from = lowest->seqNumber();
        const Left* resumed = nullptr;
        for (const Left& range : left_)
            if (range.set && serialAhead(from, range.end) >= 0
                && (resumed == nullptr || serialAhead(range.end, resumed->end) > 0))
                resumed = &range;
        bool bridged = false;
        if ((twin || feed != startFeed_) && !ahead && resumed != nullptr && resumed->twin)
        {
            SharedPacket* const since = far_.take(resumed->end, from - 1);
            const std::uint32_t run = from;
            from = since != nullptr || static_cast<std::uint32_t>(serialAhead(from, resumed->end)) <= far_.maxPackets()
                ? resumed->end
                : from;
            // More than the interval plus one above where the stream is
            // taken from (what was kept lies beyond the run's reach): the gap
            // up to the run is a jump's, no part of the numbering once given
            // up.
            bridged = serialAhead(run, from) > static_cast<std::int64_t>(interval_) + 1;
            jumpTo_ = run;
            gather(since);
        }
        // What it skips is far below now, so that a real stream left for
        // strays comes back as far packets do.
        const Left left {first_ + interval_, expected_, true, evidence_ == Evidence::Twin};
        startFeed_ = feed;
        evidence_ = twin ? Evidence::Twin : Evidence::OneFeed;
        jumping_ = bridged;
        belowRuns_[0] = belowRuns_[1] = BelowRun {};
        SharedPacket* leftHeld = nullptr;
        if (!ahead)
        {
            // The first packet handed on from here tells the switch.
            leave(left);
            first_ = from - interval_;
            leftHeld = std::exchange(pendingHead_, nullptr);
            releaseHeld();
            recent_.clear();
            lastFollowedNs_ = latest;
            expected_ = from;
            switching_ = true;
        }
        releaseEachPacket(chain, [&](SharedPacket& packet) { hold(packet); });
        if (ahead)
        {
            // The holes below it are given up as any, far packets they come
            // within the interval of held on the way: the numbering left
            // reaches up to the hole given up to it (to it, when none is).
            drainPending();
            std::uint32_t end = from;
            while (pendingHead_ != nullptr && serialAhead(from, expected_) > 0 && !events_.halted())
            {
                end = pendingHead_->seqNumber() == from ? expected_ : end;
                giveUp("Packets far ahead are confirmed by a second datagram: the stream goes on from them. ");
            }
            // Stopped short of it by a callback: up to E. Not after a reset
            // from one: nothing is followed then.
            end = serialAhead(from, expected_) > 0 ? expected_ : end;
            if (joined_)
                leave(Left {left.first, end, true, left.twin});
            first_ = from - interval_;
        }
        else
        {
            // Another packet of a number held, kept far (refused for it) or
            // set aside is doubted in its turn; any other is gone.
            pruneDoubts(leftHeld);
            drainPending();
        }
        // What is now nearly 2^31 away or more is forgotten: 2^32 on, its
        // numbers come again.
        const auto stale = [&](std::uint32_t seqNumber) {
            const std::int64_t away = std::int64_t {serialAhead(seqNumber, before)} - serialAhead(expected_, before);
            return away < -s_farthest || away >= s_farthest;
        };
        for (Left& range : left_)
            range = range.set && (stale(range.first) || stale(range.end)) ? Left {} : range;
        recent_.forget(stale);
        setAside(leftHeld);
        measure(atNs, true, true);
    }

    // What a numbering left below held (a chain, one reference each): those
    // ahead of E are kept far, as the stream left for strays comes back to
    // them (another packet of their number, kept before or come since, is
    // doubted); the far packets they take the place of are told.
    [[gnu::cold]] void setAside(SharedPacket* chain)
    {
        SharedPacket* evicted = nullptr;
        releaseEachPacket(chain, [&](SharedPacket& packet) {
            SharedPacket* out = nullptr;
            if (joined_ && !events_.halted() && serialAhead(packet.seqNumber(), expected_) >= 0)
                far_.offer(packet, out);
            if (out != nullptr)
                out->setNext(std::exchange(evicted, out));
        });
        if (chain != nullptr)
            pruneDoubts();
        if (evicted != nullptr)
            tellEvicted(evicted);
    }

    // Lets go the other packets of numbers neither held, kept far, nor in
    // `leaving` (what a switch below is about to set aside).
    void pruneDoubts(const SharedPacket* leaving = nullptr) noexcept
    {
        for (SharedPacket*& other : doubts_)
            if (other != nullptr && !held(other->seqNumber()) && far_.find(other->seqNumber()) == nullptr
                && findPacket(leaving, other->seqNumber()) == nullptr)
                std::exchange(other, nullptr)->release();
        std::fill(std::remove(std::begin(doubts_), std::end(doubts_), nullptr), std::end(doubts_), nullptr);
    }

    // Keeps a numbering left first, one range with those it meets (followed
    // back, then left again); the oldest gives way.
    void leave(Left range) noexcept
    {
        for (Left& kept : left_)
        {
            if (!kept.set || serialAhead(range.first, kept.end) > 0 || serialAhead(kept.first, range.end) > 0)
                continue;
            range.first = serialAhead(kept.first, range.first) < 0 ? kept.first : range.first;
            range.end = serialAhead(kept.end, range.end) > 0 ? kept.end : range.end;
            range.first = range.end - range.first > (1u << 30) ? range.end - (1u << 30) : range.first;
            range.twin = range.twin || kept.twin;
            kept = Left {};
        }
        std::fill(std::remove_if(std::begin(left_), std::end(left_), [](const Left& kept) { return !kept.set; }),
            std::end(left_), Left {});
        std::move_backward(std::begin(left_), std::end(left_) - 1, std::end(left_));
        left_[0] = range;
    }

    // Holds the packet at its place (a reference taken); false when its
    // number is held (another packet of it is doubted later).
    bool hold(SharedPacket& packet) noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        Cursor* const cursor = cursorOf(packet.source());
        SharedPacket* before = precedes(pendingTail_, seqNumber)   ? pendingTail_
            : cursor != nullptr && precedes(cursor->at, seqNumber) ? cursor->at
                                                                   : nullptr;
        SharedPacket* after = before != nullptr ? before->next() : pendingHead_;
        for (; precedes(after, seqNumber); after = after->next())
            before = after;
        const bool copy = after != nullptr && after->seqNumber() == seqNumber;
        if (cursor != nullptr)
            cursor->at = copy ? after : &packet;
        if (copy)
        {
            if (!samePayload(*after, packet))
                keepDoubt(packet);
            else if (noteTwin(after->source(), after->receiveTime().ticks(), packet))
                evidence_ = Evidence::Twin;
            return false;
        }
        packet.addReference();
        packet.setNext(after);
        if (before == nullptr)
            pendingHead_ = &packet;
        else
            before->setNext(&packet);
        pendingTail_ = after == nullptr ? &packet : pendingTail_;
        return true;
    }

    // Keeps another packet of a number held or kept far, to doubt the one
    // handed on (one per number: the twin's copy would take a second slot).
    void keepDoubt(SharedPacket& packet) noexcept
    {
        SharedPacket** const slot = doubtOf(packet.seqNumber());
        if (slot != std::end(doubts_) && *slot == nullptr)
        {
            packet.addReference();
            *slot = &packet;
        }
    }
    static bool precedes(const SharedPacket* packet, std::uint32_t seqNumber) noexcept
    {
        return packet != nullptr && serialAhead(seqNumber, packet->seqNumber()) > 0;
    }
    // The slot doubting `seqNumber`, else the first free, else the end.
    SharedPacket** doubtOf(std::uint32_t seqNumber) noexcept
    {
        return std::find_if(std::begin(doubts_), std::end(doubts_), [&](SharedPacket* other) {
            return other == nullptr || other->seqNumber() == seqNumber;
        });
    }
    void releaseHeld() noexcept
    {
        releasePacketChain(pendingHead_, pendingTail_);
        cursors_[0] = cursors_[1] = Cursor {nullptr, nullptr};
    }
    bool held(std::uint32_t seqNumber) const noexcept { return findPacket(pendingHead_, seqNumber) != nullptr; }
    Cursor* cursorOf(const NetFeed* source) noexcept
    {
        for (Cursor& cursor : cursors_)
        {
            cursor.source = cursor.source == nullptr ? source : cursor.source;
            if (cursor.source == source)
                return &cursor;
        }
        return nullptr;
    }

    void drainPending()
    {
        while (pendingHead_ != nullptr && pendingHead_->seqNumber() == expected_ && !events_.halted())
        {
            PacketHold handed {unlinkFirstPacket(pendingHead_, pendingTail_)};
            for (Cursor& cursor : cursors_)
                cursor.at = cursor.at == handed.packet ? nullptr : cursor.at;
            deliver(*handed.packet, std::exchange(switching_, false));
            if (__builtin_expect(doubts_[0] != nullptr, 0))
                settleDoubt(*handed.packet);
        }
    }

    [[gnu::cold]] void settleDoubt(SharedPacket& handed)
    {
        SharedPacket** const slot = doubtOf(handed.seqNumber());
        if (slot == std::end(doubts_) || *slot == nullptr)
            return;
        PacketHold other {*slot};
        std::move(slot + 1, std::end(doubts_), slot);
        doubts_[std::size(doubts_) - 1] = nullptr;
        // The packet it differed from may have gone (a far packet dropped)
        // and its copy been handed on: a copy of the one handed on is none.
        if (samePayload(handed, *other.packet))
            return;
        recent_.markDoubted(handed.seqNumber());
        channel_.onDoubtedPacket(HandedPacket::of(handed), *other.packet);
    }

    bool beyondInterval() const noexcept
    {
        return pendingTail_ != nullptr
            && serialAhead(pendingTail_->seqNumber(), expected_) > static_cast<std::int64_t>(interval_);
    }

    // Holds (`take`) and drains; a hole that opens or moves waits from the
    // earliest packet behind it, at most from `atNs`. False: nothing held.
    template <typename Take>
    bool holdAndMeasure(Take take, std::uint64_t atNs)
    {
        const bool waiting = pendingHead_ != nullptr;
        const std::uint32_t expected = expected_;
        if (!take())
            return false;
        drainPending();
        measure(atNs, !waiting || expected_ != expected);
        return true;
    }

    // After packets were held: the hole's wait (from the earliest packet
    // behind it, or `received` when `fromNow`), and what is due.
    void measure(std::uint64_t received, bool newHole, bool fromNow = false)
    {
        if (pendingHead_ == nullptr || events_.halted())
        {
            markedDueNs_ = 0;
            return;
        }
        waitStartNs_ = newHole && fromNow ? received
            : newHole                     ? std::max(lastHandedNs_, pendingHead_->receiveTime().ticks())
                                          : std::max(lastHandedNs_, std::min(waitStartNs_, received));
        if (!channel_.decidesAfterLooking())
            return decide(false, 0);
        markedDueNs_ = !beyondInterval() ? 0 : markedDueNs_ != 0 ? markedDueNs_ : std::max<std::uint64_t>(received, 1);
        if (newHole)
            pendingSinceNs_ = readAt(*pendingHead_);
    }
    // When the engine's read that took the packet began; now without one.
    std::uint64_t readAt(const SharedPacket& packet) const
    {
        const std::uint64_t read = packet.readTime().ticks();
        return read != 0 ? read : events_.now().ticks();
    }

    // Gives up what is due, hole after hole: by the watch, or after looking
    // (up to `lookedUntil`) also not before a wait since the packet behind the
    // hole was read. Signed: a watch that steps back gives nothing up.
    void decide(bool looked, std::uint64_t lookedUntil)
    {
        while (pendingHead_ != nullptr && !events_.halted())
        {
            const bool timeOut = looked
                ? waited(lookedUntil - waitStartNs_) && waited(events_.now().ticks() - pendingSinceNs_)
                : waited(events_.now().ticks() - waitStartNs_);
            const bool spanExceeded
                = (!looked || (markedDueNs_ != 0 && markedDueNs_ <= lookedUntil)) && beyondInterval();
            if (!timeOut && !spanExceeded)
                break;
            markedDueNs_ = looked ? 0 : markedDueNs_;
            giveUp(timeOut ? "Packet wait time is out. " : "",
                spanExceeded ? "Incoming packets exceed bounds of interval used to collect out-of-order and "
                               "missed packets. "
                             : "");
        }
        if (!looked || pendingHead_ == nullptr || events_.halted())
            markedDueNs_ = 0;
    }

    // Gives up the hole at E up to the lowest held, hands on what follows;
    // a next hole waits from the first packet still held.
    void giveUp(const char* cause, const char* alsoCause = "")
    {
        const std::uint32_t expected = expected_;
        std::string text = "Cannot wait for packet #" + std::to_string(expected) + " any more. " + cause + alsoCause
            + "Pending packets are [";
        for (const SharedPacket* packet = pendingHead_; packet != nullptr; packet = packet->next())
            text += (packet != pendingHead_ ? "," : "") + std::to_string(packet->seqNumber());
        // Only numbers are kept across the warning's callback.
        events_.raiseWarning(Issue::PacketLoss, text + "]. ");
        if (events_.halted() || pendingHead_ == nullptr || expected_ != expected)
            return;
        expected_ = pendingHead_->seqNumber();
        // The jump's gap given up: what came before it is a numbering left,
        // and packets in the gap are far below (twin copies follow back).
        if (jumping_ && serialAhead(expected_, jumpTo_) >= 0)
        {
            jumping_ = false;
            if (expected_ == jumpTo_)
            {
                leave(Left {first_ + interval_, expected, true, evidence_ == Evidence::Twin});
                first_ = jumpTo_ - interval_;
            }
        }
        drainPending();
        // Far packets now within the interval count for the next hole (and
        // those handed on may bring it near others).
        while (!events_.halted() && holdNearFar())
            drainPending();
        if (pendingHead_ == nullptr || events_.halted())
            return;
        // Its packet behind was read before this give-up: a hole after
        // another is not one more wait.
        waitStartNs_ = std::max(lastHandedNs_, pendingHead_->receiveTime().ticks());
        pendingSinceNs_ = readAt(*pendingHead_);
        markedDueNs_ = beyondInterval() ? std::max<std::uint64_t>(waitStartNs_, 1) : 0;
    }

    // Holds far packets the stream came within the interval of, as arrivals
    // at `atNs`, until none is; then whether the road is the usual one again.
    void absorbFar(std::uint64_t atNs)
    {
        while (!far_.empty() && !events_.halted() && holdAndMeasure([&] { return holdNearFar(); }, atNs))
            continue;
        unusual_ = !joined_ || !far_.empty()
            || anyLeft([&](const Left& range) { return serialAhead(range.end, expected_) > 0; });
    }

    // Holds the far packets within the interval of E; those below go, weighed
    // as any late packet. False when there were none.
    bool holdNearFar()
    {
        SharedPacket* const chain = far_.take(first_, expected_ + interval_);
        releaseEachPacket(chain, [&](SharedPacket& packet) {
            if (serialAhead(packet.seqNumber(), expected_) >= 0)
                hold(packet);
            else
                weighRecent(packet);
        });
        return chain != nullptr;
    }
};

}
