// The incremental receiver's numbering against a plain reference. The input
// decodes to a script: a real stream of packets (one heartbeat; by number
// and tag, a third carry a book message after it and a sixth one short book
// message instead, so a stray of a real number may touch books where the
// real packet does not) sent on feeds A and B (or A alone), each copy lost (at random, or in long runs) or
// delayed (a lag per feed, beyond the wait among them; neighbours swapped
// on a feed), sent in bursts or with pauses beyond the wait, numbered from
// 1, 1000, below 2^31 or below 2^32-1 (crossing it), perhaps with a real
// jump far ahead that one feed sees first; then a tail sent on every feed
// without loss (A alone in one-feed scripts). Strays come on top: up to
// four datagrams of any number (far ahead, 2^32-1, just ahead, far below, a
// real packet's number with other bytes, or 500 above it: in sequence when
// several) on either feed. A regime may come on top: a leak (after a quiet
// moment longer than the wait, two strays in sequence far ahead on B, then
// more every 3 ms while the real stream goes on), B out after the same two
// strays (its real copies lost for 30 ms, 200 ms or until the tail), a jump
// both feeds confirm (the run joined before it) followed by late copies on
// A of the first numbers it skipped, or three jumps that take the stream
// round 2^32 over the numbers it handed on first. The script runs through
// a receiver deciding at once (its timed check runs before each arrival,
// as the channel's would), once without the strays and once with them;
// every packet is held by its feed only during onPacket and freed when
// released, so a packet kept without a reference is a use after free.
//
// The reference is the plain rule, written here on its own: E the number
// expected; below E old (and, from the numbering's first number less the
// interval, a sign that the numbering goes on); within the interval of E, one past it, or next
// after the last held: held until the wait (from the receipt of the lowest
// packet held, or of the packet handed on last when later) runs out or what
// is held reaches beyond the interval,
// then given up to the lowest held, hole by hole; and the one change: a
// packet further ahead (a jump) is set aside until its twin's copy comes,
// or a packet next to it once nothing of the numbering followed came for
// the wait (then the packets aside around it are followed, the holes up to
// them given up), or until the stream comes within the interval of it (it
// is held as any); it is dropped once the numbering followed went on three
// waits after it came, or when it is the first of 512 aside (the interval
// if more) as another comes. A packet aside confirmed brings the run around
// it (each within one past the interval of another).
//
// Only stray-free runs are compared with the reference; runs with strays
// are held to properties (C2, a change of numbering told, is the realtime
// processor's, tested with it), on both roads (deciding at once, and after
// looking as under a feed engine).
// Asserted (a failed assertion aborts: a finding):
//   C0 without strays: the same packets handed on, in the same order, and
//      the same give-ups; no switch, no doubt;
//   C1 one stray far from every real number: the real packets handed on
//      and the give-ups are those without it;
//   C3 the tail, sent two waits after the last stray, is handed on (but
//      for numbers a stray within the interval above took: given up to it,
//      which no rule tells from a real loss);
//   C4 no packet (number and bytes) handed on twice, ever;
//   C5 a stray handed on is told (a doubt of its number, or a switch after
//      it) when a real packet of its number came before it that the plain
//      rule hands on, or came after it (unless a later number took its
//      slot among the packets handed on last, mod 64, or the stream went
//      round 2^32, before it came);
//      a doubt's print says whether its packet touched books;
//   C6 in a leak, or B out for good after strays, at the interval 100,
//      with no other stray and no real jump past the strays' numbers, when
//      a real packet came on both feeds before that the run without them
//      hands on (twin copies confirmed the numbering): every real packet
//      handed on without the strays is handed on with them (but a witness
//      of one feed: one copy in a leak or before the strays, copies three
//      waits apart, or in a leak all three waits before the stream's first
//      twin copies after the strays; and one that came later than the wait
//      on every feed), and the gaps are those without them, plus the one
//      to the strays, one per switch, and one per real packet handed on
//      only with them or witness lost;
//   C7 with strays, and without them after looking: a real packet that came
//      (from the first real one handed on) is handed on or its number told:
//      within a give-up (from its E to the number handed on next), doubted,
//      handed on as a stray before a switch, or kept far and dropped after
//      it came, named by the drop's range, with a switch that has every
//      security reset, or a gap told, from after it came: the switch came
//      after it and the numbering it leaves processed more than one packet
//      since its last gap or switch; or, one packet at most, that gap (or
//      that switch's own instant, in turn) came after it.
// NUMBERING_TRACE=1 prints each run's events.
#include "cme/channel/ChannelEvents.h"
#include "cme/channel/Handler.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/IncrementalReceiver.h"
#include "cme/channel/fuzz/FuzzChannel.h"
#include "cme/protocol/Watch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

constexpr std::int64_t s_us = 1000;
constexpr std::int64_t s_ms = 1000 * s_us;
constexpr std::uint64_t s_start = 1000 * s_ms;
constexpr std::int64_t s_wait = 10 * s_ms;

void check(bool holds, const char* what)
{
    if (!holds)
    {
        std::fprintf(stderr, "NumberingFuzz: %s\n", what);
        std::abort();
    }
}

bool tracing()
{
    static const bool on = std::getenv("NUMBERING_TRACE") != nullptr;
    return on;
}

// One datagram: number, feed (0 A, 1 B), when it arrives, and whose bytes
// (0: the real packet's; a stray's tag otherwise).
struct Arrival
{
    std::uint64_t at;
    std::uint32_t seqNumber;
    int feed;
    int tag;
};

// What a run tells: "H<number>/<tag>" handed on, "G<E>" a give-up,
// "S<number>" a switch (then handed on), "D<number>" a doubt.
using Events = std::vector<std::string>;

// Far packets dropped unconfirmed, from `low` to `high`, told at `at`
// before the event `before` of a run.
struct Dropped
{
    std::size_t before;
    std::uint64_t at;
    std::uint32_t low, high;
};

std::string handedText(std::uint32_t seqNumber, int tag)
{
    return "H" + std::to_string(seqNumber) + "/" + std::to_string(tag);
}

class Watch final : public WatchService
{
public:
    const char* id() const override { return "fuzz"; }
    Timestamp now() override { return Timestamp(time); }
    std::uint64_t time = s_start;
};

// The channel as the receiver sees it: it records what it is told, and
// reads every packet handed on (freed memory is a finding).
class Host final : public HandlerListener
{
public:
    Host(std::uint32_t interval, bool afterLooking)
        : afterLooking(afterLooking)
        , receiver(*this, events, settings(interval))
    {
        events.listener(*this);
        events.watch(&watch);
        feeds[0].id = "310IA";
        feeds[1].id = "310IB";
    }

    static RealtimeFeedSettings settings(std::uint32_t interval)
    {
        RealtimeFeedSettings feedSettings;
        feedSettings.outOfOrderPacketMaxInterval = interval;
        feedSettings.lostPacketWaitTime = static_cast<std::uint32_t>(s_wait / s_us);
        return feedSettings;
    }

    bool tryAcquire() { return true; }
    void release() {}
    bool decidesAfterLooking() const noexcept { return afterLooking; }
    void onReceiveTimeout(const NetFeed&) {}
    void onWarning(Handler&, const IssueArgs& args) override
    {
        const std::string& text = args.text();
        if (tracing())
            std::fprintf(stderr, "  %.2f ms warning %s\n", static_cast<double>(watch.time - s_start) / s_ms, text.c_str());
        const std::size_t at = text.find('#');
        if (text.rfind("Cannot wait for packet #", 0) == 0 && at != std::string::npos)
            tell("G" + text.substr(at + 1, text.find(' ', at) - at - 1));
    }
    // Far packets dropped unconfirmed (told): "numbered from A to B".
    void onError(Handler&, const IssueArgs& args) override
    {
        const std::string& text = args.text();
        const std::size_t from = text.find(" numbered from ");
        if (from != std::string::npos)
            dropped.push_back(Dropped {told.size(), watch.time, static_cast<std::uint32_t>(std::stoul(text.substr(from + 15))),
                static_cast<std::uint32_t>(std::stoul(text.substr(text.find(" to ", from) + 4)))});
        if (tracing())
            std::fprintf(stderr, "  %.2f ms error %s\n", static_cast<double>(watch.time - s_start) / s_ms,
                         args.text().c_str());
    }

    void onIncremental(SharedPacket& packet) { tell(handedText(packet.seqNumber(), tagOf(packet))); }
    void onNumberingSwitch(SharedPacket& packet)
    {
        tell("S" + std::to_string(packet.seqNumber()));
        tell(handedText(packet.seqNumber(), tagOf(packet)));
    }
    void onDoubtedPacket(const HandedPacket& handed, const SharedPacket& other)
    {
        check(handed.seqNumber() == other.seqNumber(), "a doubt names two packets of one number");
        // The script's strays differ from the real packets in their sending
        // time: their print differs too.
        check(!handed.samePrint(other), "a doubt names a packet and its copy");
        // The doubted packet's print tells whether it touched books (what
        // the realtime processor resets by).
        const int tag = static_cast<int>(handed.print[0] >> 40 & 0xff);
        check(handed.heartbeatsOnly() == (kindOf(handed.seqNumber(), tag) == Kind::Heartbeat),
            "a doubt tells whether the packet touched books");
        tagOf(other);
        tell("D" + std::to_string(handed.seqNumber()));
    }
    void tell(std::string event)
    {
        if (tracing())
            std::fprintf(stderr, "  %.2f ms %s\n", static_cast<double>(watch.time - s_start) / s_ms, event.c_str());
        told.push_back(std::move(event));
        toldAt.push_back(watch.time);
        toldBegun.push_back(begun);
    }

    // What the packet of this number and tag holds: one heartbeat (22
    // bytes), a heartbeat and a book message (62: its print only its
    // start), or one short book message (22).
    enum class Kind
    {
        Heartbeat,
        WithBook,
        ShortBook
    };
    static Kind kindOf(std::uint32_t seqNumber, int tag)
    {
        const std::uint32_t at = (seqNumber + static_cast<std::uint32_t>(tag)) % 6;
        return at % 3 == 0 ? Kind::WithBook : at == 1 ? Kind::ShortBook : Kind::Heartbeat;
    }

    // Every byte of the packet read, as processing would.
    static int tagOf(const SharedPacket& packet)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(packet.data());
        check(packet.size() == (kindOf(packet.seqNumber(), bytes[5]) == Kind::WithBook ? 62 : 22),
            "a packet handed on has its bytes");
        unsigned sum = 0;
        for (std::size_t i = 0; i < packet.size(); ++i)
            sum += bytes[i];
        (void)sum;
        return bytes[5];
    }

    // Deciding after looking, the engine's visits before `at`: every
    // datagram received before the visit was read (arrivals come in time
    // order), so the receiver hears that the sockets were read up to it.
    void visitBefore(std::uint64_t at)
    {
        for (int visits = 0; visits < 100000; ++visits)
        {
            const std::uint64_t visit = receiver.visitTime();
            if (visit == 0 || visit >= at)
                return;
            watch.time = std::max(watch.time, visit);
            const std::size_t toldBefore = told.size();
            receiver.onDrained(visit, visit);
            // Nothing decided: the next visit waits for a later instant (a
            // worker that decided something comes again at once).
            if (receiver.visitTime() == visit && told.size() == toldBefore)
                return;
        }
        check(false, "the receiver asks to be visited without end");
    }

    void arrive(const Arrival& arrival)
    {
        if (afterLooking)
            visitBefore(arrival.at);
        watch.time = std::max(watch.time, arrival.at);
        if (!afterLooking)
            receiver.checkPacketWait();
        unsigned char bytes[62] = {};
        std::memcpy(bytes, &arrival.seqNumber, 4);
        bytes[4] = 1;
        bytes[5] = static_cast<unsigned char>(arrival.tag);
        // One heartbeat: size 10, block 0, template 12, schema 1, version 9
        // (a short book message: template 46).
        const Kind kind = kindOf(arrival.seqNumber, arrival.tag);
        const unsigned char templateId = kind == Kind::ShortBook ? 46 : 12;
        const unsigned char message[10] = {10, 0, 0, 0, templateId, 0, 1, 0, 9, 0};
        std::memcpy(bytes + 12, message, sizeof message);
        std::size_t size = 22;
        if (kind == Kind::WithBook)
        {
            // A book message (size 40, block 11, template 46), its body the
            // packet's own.
            const unsigned char book[10] = {40, 0, 11, 0, 46, 0, 1, 0, 9, 0};
            std::memcpy(bytes + 22, book, sizeof book);
            for (std::size_t i = 32; i < sizeof bytes; ++i)
                bytes[i] = static_cast<unsigned char>((arrival.seqNumber >> (i % 4 * 8)) ^ (arrival.tag + i));
            size = sizeof bytes;
        }
        SharedPacket* packet = factory.construct();
        std::memcpy(packet->payload(), bytes, size);
        packet->setData(packet->payload(), size);
        packet->setReceiveTime(Timestamp(arrival.at));
        // Read as it arrives (an engine's read begins then).
        packet->setReadTime(Timestamp(arrival.at));
        packet->setSource(&feeds[arrival.feed]);
        ++begun;
        receiver.onPacket(*packet);
        packet->release();
    }

    void finish(std::uint64_t at)
    {
        if (afterLooking)
            visitBefore(at + 1);
        watch.time = std::max(watch.time, at);
        if (!afterLooking)
            receiver.checkPacketWait();
    }

    // Decides after looking, as under a feed engine.
    const bool afterLooking;
    // No cache: a packet released is freed.
    SharedPacketFactory factory {64, 0};
    Watch watch;
    NetFeed feeds[2];
    HandlerSettings handlerSettings = fuzzSettings();
    Handler handler {handlerSettings};
    const std::string source = "310";
    ChannelEvents events {handler, handlerSettings, source};
    Events told;
    std::vector<std::uint64_t> toldAt;
    // How many arrivals had reached the receiver when each event was told
    // (arrivals of one instant are ordered too).
    std::vector<std::size_t> toldBegun;
    std::size_t begun = 0;
    std::vector<Dropped> dropped;
    // Last: constructed after, and destroyed before, what it reports to.
    IncrementalReceiver<Host> receiver;
};

// The plain rule with the jump change (above), on numbers alone.
class Reference
{
public:
    explicit Reference(std::uint32_t interval)
        : interval_(interval)
    {
    }

    void arrive(const Arrival& arrival)
    {
        take(arrival);
        // After every arrival, what the stream came within the interval of.
        absorb(arrival.at);
    }

    void check(std::uint64_t now)
    {
        decide(now);
        absorb(now);
    }

    Events told;

private:
    struct Aside
    {
        std::uint64_t at;
        int feed;
        // Set aside as the kept-th (the first gives way when full).
        std::uint64_t kept;
    };
    std::uint32_t interval_;
    bool joined_ = false;
    std::uint32_t expected_ = 0;
    // Where the numbering followed began, less the interval.
    std::uint32_t first_ = 0;
    std::uint64_t lastFollowed_ = 0;
    std::uint64_t waitStart_ = 0;
    std::uint64_t lastHanded_ = 0;
    // By number; ordered by their distance from E where it matters.
    std::map<std::uint32_t, std::uint64_t> held_;
    std::map<std::uint32_t, Aside> aside_;
    std::uint64_t kept_ = 0;

    void take(const Arrival& arrival)
    {
        const std::uint64_t at = arrival.at;
        const std::uint32_t n = arrival.seqNumber;
        // Aside, three waits of the numbering followed at most (this packet
        // among it when it is no far number).
        const bool followed = joined_ && static_cast<std::int32_t>(n - first_) >= 0
            && static_cast<std::int32_t>(n - expected_) <= static_cast<std::int64_t>(interval_) + 1;
        const std::uint64_t clock = followed ? std::max(lastFollowed_, at) : lastFollowed_;
        for (auto it = aside_.begin(); it != aside_.end();)
            it = static_cast<std::int64_t>(clock - it->second.at) > 3 * s_wait ? aside_.erase(it) : std::next(it);
        if (!joined_)
        {
            joined_ = true;
            first_ = n - interval_;
            hand(n, at);
            return;
        }
        const std::int64_t ahead = ahead_(n);
        if (ahead < 0)
        {
            // Old; of the numbering followed, which goes on, from its first
            // number less the interval.
            if (static_cast<std::int32_t>(n - first_) >= 0)
                lastFollowed_ = std::max(lastFollowed_, at);
            return;
        }
        const bool goesOn = !held_.empty() && n == top() + 1;
        if (ahead <= static_cast<std::int64_t>(interval_) + 1 || goesOn)
        {
            lastFollowed_ = std::max(lastFollowed_, at);
            if (held_.count(n) != 0)
                return;
            const bool waiting = !held_.empty();
            const std::uint32_t before = expected_;
            held_[n] = at;
            drain();
            measure(at, !waiting || expected_ != before);
            return;
        }
        const auto found = aside_.find(n);
        if (found != aside_.end())
        {
            if (found->second.feed != arrival.feed)
                follow(n, at);
            return;
        }
        if (aside_.size() == std::max<std::uint32_t>(interval_, 512))
            aside_.erase(std::min_element(aside_.begin(), aside_.end(), [](const auto& a, const auto& b) {
                return a.second.kept < b.second.kept;
            }));
        aside_[n] = Aside {at, arrival.feed, ++kept_};
        const bool next = aside_.count(n + 1) != 0 || aside_.count(n - 1) != 0;
        if (next && static_cast<std::int64_t>(at - lastFollowed_) > s_wait)
            follow(n, at);
    }

    std::int64_t ahead_(std::uint32_t n) const { return static_cast<std::int32_t>(n - expected_); }

    // The held number nearest E, and the farthest.
    std::uint32_t bottom() const
    {
        return std::min_element(held_.begin(), held_.end(),
                                [&](const auto& a, const auto& b) { return ahead_(a.first) < ahead_(b.first); })
            ->first;
    }
    std::uint32_t top() const
    {
        return std::max_element(held_.begin(), held_.end(),
                                [&](const auto& a, const auto& b) { return ahead_(a.first) < ahead_(b.first); })
            ->first;
    }

    // The numbering followed was last heard of at the latest receipt of a
    // packet of it, handed on among them.
    void hand(std::uint32_t n, std::uint64_t at)
    {
        expected_ = n + 1;
        lastHanded_ = at;
        lastFollowed_ = std::max(lastFollowed_, at);
        told.push_back(handedText(n, 0));
    }

    void drain()
    {
        while (held_.count(expected_) != 0)
        {
            const std::uint64_t at = held_[expected_];
            held_.erase(expected_);
            hand(expected_, at);
        }
    }

    void measure(std::uint64_t at, bool newHole)
    {
        if (held_.empty())
            return;
        if (newHole)
            waitStart_ = std::max(lastHanded_, held_[bottom()]);
        else
            waitStart_ = std::max(lastHanded_, std::min(waitStart_, at));
        decide(at);
    }

    void decide(std::uint64_t now)
    {
        while (!held_.empty())
        {
            const bool timeOut = static_cast<std::int64_t>(now - waitStart_) > s_wait;
            if (!timeOut && ahead_(top()) <= static_cast<std::int64_t>(interval_))
                return;
            giveUp();
        }
    }

    void giveUp()
    {
        told.push_back("G" + std::to_string(expected_));
        expected_ = bottom();
        drain();
        // What is aside within the interval now counts for the next hole
        // (and what is handed on may bring it near more).
        while (takeNear())
            drain();
        if (!held_.empty())
            waitStart_ = std::max(lastHanded_, held_[bottom()]);
    }

    bool takeNear()
    {
        bool any = false;
        for (auto it = aside_.begin(); it != aside_.end();)
        {
            const std::int64_t ahead = ahead_(it->first);
            if (ahead > static_cast<std::int64_t>(interval_) || static_cast<std::int32_t>(it->first - first_) < 0)
            {
                ++it;
                continue;
            }
            if (ahead >= 0)
                held_.emplace(it->first, it->second.at);
            any = true;
            it = aside_.erase(it);
        }
        return any;
    }

    void follow(std::uint32_t confirmed, std::uint64_t at)
    {
        // The run around it: each aside within one past the interval of
        // another taken.
        std::uint32_t from = confirmed;
        std::set<std::uint32_t> run {confirmed};
        for (bool grew = true; grew;)
        {
            grew = false;
            for (auto it = aside_.begin(); it != aside_.end();)
            {
                bool close = false;
                for (const std::uint32_t taken : run)
                {
                    const std::int64_t distance = static_cast<std::int32_t>(it->first - taken);
                    close = close || (distance >= -static_cast<std::int64_t>(interval_) - 1
                                      && distance <= static_cast<std::int64_t>(interval_) + 1);
                }
                if (!close)
                {
                    ++it;
                    continue;
                }
                if (static_cast<std::int32_t>(it->first - from) < 0)
                    from = it->first;
                run.insert(it->first);
                held_[it->first] = it->second.at;
                it = aside_.erase(it);
                grew = true;
            }
        }
        // The holes up to it are given up as any (what is aside near them
        // held on the way); the numbering begins at it then.
        drain();
        while (!held_.empty() && static_cast<std::int32_t>(from - expected_) > 0)
            giveUp();
        first_ = from - interval_;
        if (!held_.empty())
            waitStart_ = at;
        decide(at);
    }

    void absorb(std::uint64_t at)
    {
        for (;;)
        {
            const bool waiting = !held_.empty();
            const std::uint32_t before = expected_;
            if (!takeNear())
                return;
            drain();
            measure(at, !waiting || expected_ != before);
        }
    }
};

class Reader
{
public:
    Reader(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Script
{
    std::uint32_t interval = 100;
    // 0: none; 1 a leak on B, 2 B out after strays on it (both after a
    // quiet moment); 3 late copies after a jump; 4 jumps round 2^32.
    unsigned regime = 0;
    // The regime's strays begin (0: none) after this many others.
    std::uint64_t quietAt = 0;
    std::size_t otherStrays = 0;
    // A real jump ahead of the regime's strays (2,000,000,000).
    bool jumpPastStrays = false;
    // B out until the tail.
    bool outForGood = false;
    std::vector<Arrival> real;
    std::vector<Arrival> strays;
    // Numbers of the tail (sent two waits after the last stray).
    std::vector<std::uint32_t> tail;
    std::uint64_t end = 0;
};

Script decode(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    Script script;
    const unsigned shape = in.byte();
    static const std::uint32_t s_intervals[] = {2, 4, 10, 100};
    script.interval = s_intervals[shape & 3];
    const bool oneFeed = (shape & 4) != 0;
    static const std::uint32_t s_bases[] = {1, 1000, 4294967295u - 40, 2147483640u};
    std::uint32_t number = s_bases[(shape >> 3) & 3];
    const unsigned count = 8 + in.byte() % 100;
    const unsigned jumpAt = (shape & 32) != 0 ? in.byte() % count : count;
    static const std::int64_t s_lags[] = {0, 300 * s_us, 2 * s_ms, 12 * s_ms, 35 * s_ms};
    const unsigned lagByte = in.byte();
    const std::int64_t lags[2] = {s_lags[lagByte % 5], s_lags[(lagByte / 5) % 5]};
    const unsigned lossByte = in.byte();
    // Per feed: every copy lost with this chance in 256, and one long run.
    const unsigned lossRate[2] = {(lossByte & 7) * 12, ((lossByte >> 3) & 7) * 12};
    unsigned longFrom[2] = {count, count};
    unsigned longTo[2] = {count, count};
    for (int feed = 0; feed < 2; ++feed)
    {
        if ((lossByte >> (6 + feed)) & 1)
        {
            longFrom[feed] = in.byte() % count;
            longTo[feed] = longFrom[feed] + 1 + in.byte() % 60;
        }
    }
    std::uint64_t sent = s_start;
    std::uint32_t jumpedTo = 0;
    std::uint64_t feedAt[2] = {0, 0};
    std::vector<Arrival> copies[2];
    for (unsigned i = 0; i < count; ++i)
    {
        if (i == jumpAt)
        {
            static const std::uint32_t s_jumps[] = {1000, 70000, 2000000000};
            const std::uint32_t jump = s_jumps[in.byte() % 3];
            number += jump;
            script.jumpPastStrays = jump == s_jumps[2];
            jumpedTo = number;
        }
        static const std::int64_t s_gaps[] = {0, 0, 50 * s_us, 200 * s_us, s_ms, 3 * s_ms, 11 * s_ms, 25 * s_ms};
        sent += static_cast<std::uint64_t>(s_gaps[in.byte() % 8]);
        const unsigned copyByte = in.byte();
        for (int feed = 0; feed < (oneFeed ? 1 : 2); ++feed)
        {
            const bool lost = ((copyByte >> (feed * 4)) & 15) * 16 < lossRate[feed]
                || (i >= longFrom[feed] && i < longTo[feed]);
            if (lost)
                continue;
            feedAt[feed] = std::max<std::uint64_t>(feedAt[feed], sent + static_cast<std::uint64_t>(lags[feed]));
            copies[feed].push_back(Arrival {feedAt[feed], number, feed, 0});
        }
        ++number;
    }
    // Neighbours swapped on a feed, each once, numbered within the
    // interval of each other: a feed reorders, within the interval.
    bool reordered = false;
    for (int feed = 0; feed < 2; ++feed)
    {
        std::vector<bool> swapped(copies[feed].size(), false);
        const unsigned swaps = in.byte() % 8;
        for (unsigned s = 0; s < swaps && copies[feed].size() > 1; ++s)
        {
            const std::size_t k = in.byte() % (copies[feed].size() - 1);
            Arrival& first = copies[feed][k];
            Arrival& second = copies[feed][k + 1];
            if (swapped[k] || swapped[k + 1] || second.seqNumber - first.seqNumber > script.interval)
                continue;
            swapped[k] = swapped[k + 1] = true;
            std::swap(first.seqNumber, second.seqNumber);
            reordered = true;
        }
    }
    for (const std::vector<Arrival>& feed : copies)
        script.real.insert(script.real.end(), feed.begin(), feed.end());
    // Strays among the real stream.
    const unsigned strays = in.byte() % 5;
    std::uint64_t lastStray = s_start;
    for (unsigned s = 0; s < strays && !script.real.empty(); ++s)
    {
        const Arrival& near = script.real[in.byte() * 7 % script.real.size()];
        const unsigned kind = in.byte();
        std::uint32_t stray = near.seqNumber;
        switch (kind % 6)
        {
        case 0: stray += 1000000 + in.byte(); break;
        case 1: stray = 4294967295u; break;
        case 2: stray += 1 + in.byte() % 8; break;
        case 3: stray -= 5000 + in.byte(); break;
        case 4: break;
        default: stray += 500 + s; break;
        }
        const std::uint64_t at = near.at + static_cast<std::uint64_t>(in.byte() % 40) * 100 * s_us;
        script.strays.push_back(Arrival {at, stray, oneFeed ? 0 : static_cast<int>((kind >> 3) & 1),
                                         static_cast<int>(2 + s)});
        lastStray = std::max(lastStray, at);
    }
    // The regime on top (the byte after the strays).
    const unsigned regimeByte = in.byte();
    script.regime = regimeByte % 5;
    std::stable_sort(script.real.begin(), script.real.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    const bool lossless = lossRate[0] == 0 && lossRate[1] == 0 && longFrom[0] == count && longFrom[1] == count;
    if (script.regime == 4 && jumpAt == count && (oneFeed || lags[0] == lags[1]) && lossless && !reordered
        && !script.real.empty())
    {
        // Three jumps of 1431655766 (each serially ahead; the three 2^32
        // and 2 on), at numbers of the stream: it goes on 2 past where it
        // began, over the numbers it handed on first; each after a pause
        // beyond the wait. On one feed, or two equally late, without loss or
        // reordering (a twin lagging, a jump lost, or neighbours swapped
        // across one would mix the jumps' order).
        // Cuts at numbers that came, each numbering two of them at least (a
        // jump of one packet is never followed, and the next would go back).
        const std::uint32_t base = s_bases[(shape >> 3) & 3];
        std::set<std::uint32_t> came;
        for (const Arrival& arrival : script.real)
            came.insert(arrival.seqNumber - base);
        const std::vector<std::uint32_t> numbers(came.begin(), came.end());
        std::set<std::size_t> at;
        for (int k = 0; k < 3 && numbers.size() > 3; ++k)
            at.insert(2 + in.byte() % (numbers.size() - 3));
        std::set<std::uint32_t> cuts;
        std::size_t previous = 0;
        for (const std::size_t k : at)
        {
            if (k < previous + 2)
                continue;
            cuts.insert(numbers[k]);
            previous = k;
        }
        const auto jumps = [&](std::uint32_t n) {
            return static_cast<std::uint32_t>(
                std::count_if(cuts.begin(), cuts.end(), [&](std::uint32_t cut) { return n - base >= cut; }));
        };
        const auto renumber = [&](std::uint32_t n) { return n + jumps(n) * 1431655766u; };
        for (Arrival& arrival : script.real)
        {
            arrival.at += jumps(arrival.seqNumber) * static_cast<std::uint64_t>(s_wait + s_ms);
            arrival.seqNumber = renumber(arrival.seqNumber);
        }
        for (Arrival& stray : script.strays)
        {
            stray.at += jumps(stray.seqNumber) * static_cast<std::uint64_t>(s_wait + s_ms);
            stray.seqNumber = renumber(stray.seqNumber);
            lastStray = std::max(lastStray, stray.at);
        }
        std::stable_sort(script.real.begin(), script.real.end(),
                         [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
        number = renumber(number);
    }
    // The first datagram of the run (the join), and whether the stream
    // before the jump came first: else the join is after the jump, and the
    // late copies below would meet the join's numbering, not a jump.
    const auto first = std::min_element(script.real.begin(), script.real.end(),
                                         [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    const bool joinedBeforeJump
        = first != script.real.end() && static_cast<std::int32_t>(first->seqNumber - jumpedTo) < 0;
    if (script.regime == 3 && jumpAt > 0 && jumpAt + 1 < count && !oneFeed && script.interval == 100
        && longFrom[0] == count && longFrom[1] == count && joinedBeforeJump)
    {
        // A jump both feeds confirm (the twin's copy of its first packet
        // comes before either feed's next packet of it; and no loss is
        // longer than the interval, which would be a jump on one feed),
        // then late copies
        // on A, 15 ms later, of the first numbers it skipped (real packets
        // late past the wait).
        std::uint64_t firstAt[2] = {~std::uint64_t {0}, ~std::uint64_t {0}};
        std::uint64_t nextAt[2] = {~std::uint64_t {0}, ~std::uint64_t {0}};
        for (const Arrival& arrival : script.real)
        {
            std::uint64_t& at = arrival.seqNumber == jumpedTo ? firstAt[arrival.feed] : nextAt[arrival.feed];
            at = arrival.seqNumber == jumpedTo || arrival.seqNumber == jumpedTo + 1 ? std::min(at, arrival.at) : at;
        }
        const std::uint64_t confirmed = std::max(firstAt[0], firstAt[1]);
        const std::uint32_t skipped = s_bases[(shape >> 3) & 3] + jumpAt;
        const unsigned late = 1 + in.byte() % 3;
        for (unsigned k = 0; k < late && confirmed < std::min(nextAt[0], nextAt[1]); ++k)
            script.real.push_back(Arrival {confirmed + 15 * s_ms + k * 100 * s_us, skipped + k, 0, 0});
    }
    if ((script.regime == 1 || script.regime == 2) && !oneFeed)
    {
        // A quiet moment (nothing for more than the wait): two strays in
        // sequence far ahead on B once the wait passed in it; then a leak
        // (strays going on on B every 3 ms while the real stream goes on),
        // or B out (its real copies lost from then on, for 30 ms, 200 ms
        // or until the tail).
        std::uint64_t quiet = 0;
        std::uint32_t highest = 0;
        for (std::size_t k = 0; k + 1 < script.real.size() && quiet == 0; ++k)
        {
            highest = std::max(highest, script.real[k].seqNumber);
            if (script.real[k + 1].at - script.real[k].at > static_cast<std::uint64_t>(s_wait + s_ms))
                quiet = script.real[k].at + static_cast<std::uint64_t>(s_wait + 500 * s_us);
        }
        const std::uint32_t stray = highest + 1000000 + in.byte();
        script.quietAt = quiet;
        script.otherStrays = script.strays.size();
        const unsigned more = script.regime == 1 ? 1 + in.byte() % 30 : 0;
        static const std::uint64_t s_outages[] = {30 * s_ms, 200 * s_ms, ~std::uint64_t {0} / 2};
        const std::uint64_t outage = s_outages[in.byte() % 3];
        script.outForGood = outage == s_outages[2];
        for (unsigned k = 0; k < 2 + more && quiet != 0; ++k)
        {
            const std::uint64_t at = quiet + (k < 2 ? k * 50 * s_us : (k - 1) * 3 * s_ms);
            script.strays.push_back(Arrival {at, stray + k, 1, static_cast<int>(std::min(10u + k, 255u))});
            lastStray = std::max(lastStray, at);
        }
        if (script.regime == 2 && quiet != 0)
            script.real.erase(std::remove_if(script.real.begin(), script.real.end(),
                                             [&](const Arrival& arrival) {
                                                 return arrival.feed == 1 && arrival.at >= quiet
                                                     && arrival.at - quiet < outage;
                                             }),
                              script.real.end());
        script.regime = quiet != 0 ? script.regime : 0;
    }
    // The tail: the real stream on every feed, two waits after the rest (the contract's bound).
    std::uint64_t last = lastStray;
    for (const Arrival& arrival : script.real)
        last = std::max(last, arrival.at);
    sent = last + 2 * s_wait;
    for (unsigned i = 0; i < 6; ++i, ++number, sent += 200 * s_us)
    {
        for (int feed = 0; feed < (oneFeed ? 1 : 2); ++feed)
            script.real.push_back(Arrival {sent + static_cast<std::uint64_t>(feed) * 50 * s_us, number, feed, 0});
        script.tail.push_back(number);
    }
    script.end = sent + 5 * s_wait;
    return script;
}

// Where each real arrival stands among the arrivals with strays (ordered's).
std::vector<std::size_t> realPositions(const Script& script)
{
    std::vector<std::size_t> order(script.real.size() + script.strays.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto at = [&](std::size_t i) {
        return i < script.real.size() ? script.real[i].at : script.strays[i - script.real.size()].at;
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return at(a) < at(b); });
    std::vector<std::size_t> position(script.real.size());
    for (std::size_t p = 0; p < order.size(); ++p)
        if (order[p] < script.real.size())
            position[order[p]] = p;
    return position;
}

std::vector<Arrival> ordered(const Script& script, bool withStrays)
{
    std::vector<Arrival> arrivals = script.real;
    if (withStrays)
        arrivals.insert(arrivals.end(), script.strays.begin(), script.strays.end());
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    return arrivals;
}

struct Run
{
    Events told;
    std::vector<std::uint64_t> at;
    std::vector<Dropped> dropped;
    std::vector<std::size_t> begun;
};

Run run(const Script& script, const std::vector<Arrival>& arrivals, bool afterLooking)
{
    Host host(script.interval, afterLooking);
    for (const Arrival& arrival : arrivals)
        host.arrive(arrival);
    host.finish(script.end);
    return Run {host.told, host.toldAt, host.dropped, host.toldBegun};
}

void dump(const char* what, const Events& events)
{
    if (!tracing())
        return;
    std::fprintf(stderr, "%s:", what);
    for (const std::string& event : events)
        std::fprintf(stderr, " %s", event.c_str());
    std::fprintf(stderr, "\n");
}

// What a run hands on, and each once (C4).
std::vector<std::string> handedOnce(const Events& events)
{
    std::vector<std::string> handed;
    std::set<std::string> seen;
    for (const std::string& event : events)
    {
        if (event[0] != 'H')
            continue;
        check(seen.insert(event).second, "C4 no packet is handed on twice");
        handed.push_back(event);
    }
    return handed;
}

std::uint32_t numberOf(const std::string& event)
{
    return static_cast<std::uint32_t>(std::stoul(event.substr(1)));
}

// C7: a real packet that came, from the first real packet handed on, is
// handed on, or its number is told: given up (from the give-up's E up to
// the packet handed on next), doubted, or handed on as a stray before a
// switch (which voids it, C5), or kept far and dropped, named, with a
// switch that has every security reset from after it came: by itself, or,
// when the numbering it leaves processed one packet at most since its last
// gap, by that gap (a gap that voids the books: what the numbering left
// was to be given is rebuilt with them). (A number a stray carried too is
// C5's.)
void checkLossesTold(const Script& script, const Run& ran)
{
    const Events& told = ran.told;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> givenUp;
    std::set<std::uint32_t> doubted;
    bool switched = false;
    const std::vector<std::string> handed = handedOnce(told);
    const std::set<std::string> handedSet(handed.begin(), handed.end());
    for (std::size_t k = told.size(); k-- > 0;)
    {
        switched = switched || told[k][0] == 'S';
        if (told[k][0] == 'D' || (switched && told[k][0] == 'H' && told[k].substr(told[k].find('/')) != "/0"))
            doubted.insert(numberOf(told[k]));
        if (told[k][0] != 'G')
            continue;
        std::size_t next = k + 1;
        while (next < told.size() && told[next][0] != 'H')
            ++next;
        if (next < told.size())
            givenUp.emplace_back(numberOf(told[k]), numberOf(told[next]));
    }
    const auto firstReal = std::find_if(handed.begin(), handed.end(), [](const std::string& event) {
        return event.substr(event.find('/')) == "/0";
    });
    if (firstReal == handed.end())
        return;
    const std::uint32_t first = numberOf(*firstReal);
    // From when each switch has every security reset, or a gap told: its
    // own instant when the numbering it leaves processed more than one
    // packet since its last gap or switch; else that one's (the processor
    // then resets only what the one packet since touched, the gap having
    // told the rest: under a policy that recovers, it voided every book).
    // A give-up right before a switch is the new numbering's, not a gap of
    // the one left.
    std::vector<std::uint64_t> everyResetFrom;
    std::size_t processed = 0;
    std::uint64_t boundary = 0;
    for (std::size_t k = 0; k < told.size(); ++k)
    {
        const char kind = told[k][0];
        if (kind == 'G' && k + 1 < told.size() && told[k + 1][0] == 'S')
            continue;
        if (kind == 'S')
            everyResetFrom.push_back(processed > 1 ? ran.at[k] : boundary);
        if (kind == 'G' || kind == 'S')
            boundary = kind == 'G' ? ran.at[k] : everyResetFrom.back();
        processed = kind == 'H' ? processed + 1 : kind == 'G' || kind == 'S' ? 0 : processed;
    }
    for (const Arrival& arrival : script.real)
    {
        const std::uint32_t n = arrival.seqNumber;
        const bool strayed = std::any_of(script.strays.begin(), script.strays.end(),
                                         [n](const Arrival& stray) { return stray.seqNumber == n; });
        if (static_cast<std::int32_t>(n - first) < 0 || handedSet.count(handedText(n, 0)) != 0
            || doubted.count(n) != 0 || strayed)
            continue;
        const bool named = std::any_of(givenUp.begin(), givenUp.end(), [n](const auto& range) {
            return n - range.first < range.second - range.first;
        });
        // Dropped after it came, named, and a switch that has every
        // security reset from after it came.
        const bool droppedAtSwitch
            = std::any_of(ran.dropped.begin(), ran.dropped.end(),
                          [&](const Dropped& d) { return d.at >= arrival.at && n - d.low <= d.high - d.low; })
            && std::any_of(everyResetFrom.begin(), everyResetFrom.end(),
                           [&](std::uint64_t from) { return from >= arrival.at; });
        check(named || droppedAtSwitch,
              "C7 a real packet lost is told: a give-up or a doubt names its number, or a drop and a switch");
    }
}

// The real numbers every copy of which came more than the wait after a
// higher number had come: a hole a rule gives up on its wait, whatever it
// waited from after a change of numbering (the plain rule, waiting for an
// earlier hole first, may still have taken it).
std::set<std::uint32_t> lateOnEveryFeed(const Script& script)
{
    std::vector<Arrival> byTime = script.real;
    std::stable_sort(byTime.begin(), byTime.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    std::set<std::uint32_t> late;
    std::set<std::uint32_t> inTime;
    std::size_t seen = 0;
    std::uint32_t highest = 0;
    for (const Arrival& arrival : byTime)
    {
        for (; seen < byTime.size() && byTime[seen].at + s_wait < arrival.at; ++seen)
            highest = seen == 0 || serialAhead(byTime[seen].seqNumber, highest) > 0 ? byTime[seen].seqNumber : highest;
        if (seen != 0 && serialAhead(highest, arrival.seqNumber) > 0)
            late.insert(arrival.seqNumber);
        else
            inTime.insert(arrival.seqNumber);
    }
    for (const std::uint32_t n : inTime)
        late.erase(n);
    return late;
}

// The numbers of the real packets that came on both feeds before `at`
// (twin copies), and on both ever.
std::set<std::uint32_t> twins(const Script& script, std::uint64_t at)
{
    std::set<std::uint32_t> seen[2];
    for (const Arrival& arrival : script.real)
        if (arrival.at < at)
            seen[arrival.feed].insert(arrival.seqNumber);
    std::set<std::uint32_t> both;
    for (const std::uint32_t n : seen[0])
        if (seen[1].count(n) != 0)
            both.insert(n);
    return both;
}

// Whether a real packet that came on both feeds before the strays is one
// the run without them handed on (or held: a twin copy of a packet held
// counts too): the numbering the strays find is one that twin copies
// confirmed. Copies of an old number (below the first packet handed on)
// are no packet of the numbering followed, and confirm nothing.
bool twinHandedOn(const Script& script, const Events& without)
{
    const std::set<std::uint32_t> twin = twins(script, script.quietAt);
    return std::any_of(without.begin(), without.end(), [&](const std::string& event) {
        return event[0] == 'H' && twin.count(numberOf(event)) != 0;
    });
}

// The properties of a run with strays (C1, C3, C4, C5, C6, C7), against the
// same road's run without them.
void checkStrays(const Script& script, const Events& without, const Run& strayRun)
{
    const Events& with = strayRun.told;
    dump("with strays", with);
    const std::vector<std::string> handed = handedOnce(with);
    const std::set<std::string> handedSet(handed.begin(), handed.end());
    checkLossesTold(script, strayRun);
    // C6: strays on one feed (a leak, or strays then that feed out) take no
    // real packet from a stream twin copies confirmed, and cost at most the
    // gap to them and one per change of numbering. Not asserted, open:
    // - an interval below 100: the switch back holds the run it takes (each
    //   packet within one past the interval of another) at once, and gives
    //   its holes up at once where the plain rule, taking the packets as
    //   they came, waited for their twins; a far packet one past the
    //   interval at the switch stays aside; and a loss on A alone longer
    //   than the interval is a jump followed on one feed's evidence, so the
    //   numbering the strays leave may be no twin-confirmed one, and the
    //   switch back on the stream's twin copies does not take up what A
    //   alone carried below them (lost, told by the far drop and the switch);
    // - a real jump past the strays' numbers: followed ahead from them, it
    //   passes over the stream kept aside below them (as the plain rule
    //   drops what a jump followed passes);
    // - B back after a short outage: its first packets in sequence take the
    //   channel back at once, and A's packets below them, lagging, are lost,
    //   told by the gap to the strays (the same datagrams as strays on B
    //   below A's stream kept aside, which must not take it);
    // - other strays: a stray of a real number, or within the interval
    //   above one, takes it as C3 says.
    if ((script.regime == 1 || (script.regime == 2 && script.outForGood)) && script.otherStrays == 0
        && !script.jumpPastStrays && script.interval == 100 && twinHandedOn(script, without))
    {
        // A real packet one feed alone carried is one witness as a stray
        // is: in a leak, or before the strays came (in an outage what A
        // alone carries after them is the stream). So is one whose copies
        // came three waits apart or more (a lagging twin): kept far, the
        // first copy is dropped unconfirmed three waits later, before the
        // second can confirm it (the other feed's packets move the clock of
        // the numbering followed). In a leak, so is one whose copies came
        // all three waits or more before the stream's first twin copies
        // after the strays (within three waits of each other): kept far, a
        // copy is dropped unconfirmed (the leak's packets move that clock,
        // as a real jump's would), or passed over with the gap to the
        // strays (as the plain rule drops what a jump followed passes).
        std::set<std::uint32_t> twin = twins(script, ~std::uint64_t {0});
        std::map<std::uint32_t, std::uint64_t> lastAt[2];
        std::set<std::uint32_t> early;
        for (const Arrival& arrival : script.real)
        {
            if (arrival.at <= script.quietAt + 50 * s_us)
                early.insert(arrival.seqNumber);
            std::uint64_t& at = lastAt[arrival.feed][arrival.seqNumber];
            at = std::max(at, arrival.at);
        }
        std::uint64_t back = ~std::uint64_t {0};
        for (const Arrival& arrival : script.real)
        {
            const auto other = lastAt[1 - arrival.feed].find(arrival.seqNumber);
            if (arrival.at > script.quietAt && other != lastAt[1 - arrival.feed].end() && other->second > script.quietAt
                && std::max(arrival.at, other->second) - std::min(arrival.at, other->second) < 3 * s_wait)
                back = std::min(back, std::max(arrival.at, other->second));
        }
        for (const std::uint32_t n : std::set<std::uint32_t>(twin))
        {
            const std::uint64_t a = lastAt[0][n];
            const std::uint64_t b = lastAt[1][n];
            if (std::max(a, b) - std::min(a, b) >= 3 * s_wait || (script.regime == 1 && std::max(a, b) + 3 * s_wait < back))
                twin.erase(n);
        }
        // Nor is one that came later than the wait on every feed (lost, it
        // is told: C7).
        const std::set<std::uint32_t> late = lateOnEveryFeed(script);
        std::ptrdiff_t witnessesLost = 0;
        for (const std::string& event : without)
        {
            const bool witness = event[0] == 'H'
                && ((twin.count(numberOf(event)) == 0 && (script.regime == 1 || early.count(numberOf(event)) != 0))
                    || late.count(numberOf(event)) != 0);
            check(event[0] != 'H' || witness || handedSet.count(event) != 0,
                  "C6 strays on one feed take no real packet from a stream both feeds carry");
            witnessesLost += event[0] == 'H' && handedSet.count(event) == 0;
        }
        const auto count = [](const Events& events, char kind) {
            return std::count_if(events.begin(), events.end(), [kind](const std::string& e) { return e[0] == kind; });
        };
        // (Real packets handed on with the strays only may bring holes of
        // their own, and so may each witness lost.)
        const std::set<std::string> handedWithout(without.begin(), without.end());
        const auto more = std::count_if(handed.begin(), handed.end(), [&](const std::string& event) {
            return event.substr(event.find('/')) == "/0" && handedWithout.count(event) == 0;
        });
        check(count(with, 'G') <= count(without, 'G') + 1 + count(with, 'S') + more + witnessesLost,
              "C6 strays on one feed cost the gap to them and one per change of numbering at most");
    }
    // C3: the tail is handed on, but for numbers a stray just above took
    // (no rule tells a stray held alone, its wait run out, from a real
    // packet whose neighbours were lost: the hole is given up to it, and
    // its own number, doubted, is its own).
    for (const std::uint32_t number : script.tail)
    {
        bool taken = false;
        for (const Arrival& stray : script.strays)
        {
            const std::int64_t above = static_cast<std::int32_t>(stray.seqNumber - number);
            taken = taken || (above >= 0 && above <= static_cast<std::int64_t>(script.interval) + 1);
        }
        check(taken || handedSet.count(handedText(number, 0)) != 0,
              "C3 no freeze: the tail after the strays is handed on");
    }
    // C1: one stray far from every real number changes nothing real.
    if (script.strays.size() == 1)
    {
        const std::uint32_t stray = script.strays.front().seqNumber;
        bool far = true;
        for (const Arrival& arrival : script.real)
        {
            const std::int64_t distance = static_cast<std::int32_t>(stray - arrival.seqNumber);
            far = far && (distance > 2 * static_cast<std::int64_t>(script.interval) + 2 || distance < -200);
        }
        if (far)
        {
            Events real;
            for (const std::string& event : with)
            {
                if (event[0] == 'G' || (event[0] == 'H' && event.back() == '0' && event[event.size() - 2] == '/'))
                    real.push_back(event);
            }
            check(real == without, "C1 one stray far from the stream changes nothing real");
        }
    }
    // C5: a stray handed on is told when a real packet of its number came
    // before it (held or kept far, it was passed over for the stray), or
    // after it while the receiver still knows it (no later number handed
    // on took its place among the latest 64).
    const std::vector<std::size_t> positions = realPositions(script);
    for (std::size_t k = 0; k < with.size(); ++k)
    {
        const std::string& event = with[k];
        if (event[0] != 'H' || event.substr(event.find('/')) == "/0")
            continue;
        const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(event.substr(1)));
        bool told = false;
        for (std::size_t j = k + 1; j < with.size() && !told; ++j)
            told = with[j][0] == 'S' || with[j] == "D" + std::to_string(number);
        if (told)
            continue;
        for (std::size_t r = 0; r < script.real.size(); ++r)
        {
            const Arrival& arrival = script.real[r];
            if (arrival.seqNumber != number)
                continue;
            // Whether it reached the receiver before event j (an instant's
            // arrivals in their order).
            const auto cameBefore = [&](std::size_t j) { return positions[r] < strayRun.begun[j]; };
            // Before it, in place of a packet the plain rule hands on (not of
            // one it drops as old, nor of one dropped far or given up, told,
            // after it came and before the stray was handed on: no rule
            // knows it came then; nor of one the stream went round 2^32
            // from since: its number is new again).
            const bool wentRound = std::any_of(script.real.begin(), script.real.end(), [&](const Arrival& other) {
                const std::int32_t away = static_cast<std::int32_t>(other.seqNumber - number);
                return other.at > arrival.at && other.at <= strayRun.at[k] && (away > (1 << 30) || away < -(1 << 30));
            });
            const bool plainTakes = !wentRound
                && std::find(without.begin(), without.end(), handedText(number, 0)) != without.end();
            bool toldLost = std::any_of(strayRun.dropped.begin(), strayRun.dropped.end(), [&](const Dropped& d) {
                return d.before <= k && d.at >= arrival.at && number - d.low <= d.high - d.low;
            });
            for (std::size_t j = 0; j < k; ++j)
            {
                std::size_t next = j + 1;
                while (next < k && with[next][0] != 'H')
                    ++next;
                toldLost = toldLost
                    || (with[j][0] == 'G' && next < k && strayRun.at[j] >= arrival.at
                        && number - numberOf(with[j]) < numberOf(with[next]) - numberOf(with[j]));
            }
            check(!cameBefore(k) || !plainTakes || toldLost,
                "C5 a stray handed on in place of a real packet that came before it is told");
            if (cameBefore(k))
                continue;
            // Its slot among the latest 64 taken by a later number, or the
            // stream gone round 2^32 since the stray (its number is new
            // again: a real packet of it nearly 2^31 away came between).
            bool forgotten = std::any_of(script.real.begin(), script.real.end(), [&](const Arrival& other) {
                const std::size_t o = static_cast<std::size_t>(&other - script.real.data());
                const std::int32_t away = static_cast<std::int32_t>(other.seqNumber - number);
                return positions[o] >= strayRun.begun[k] && positions[o] < positions[r]
                    && (away > (1 << 30) || away < -(1 << 30));
            });
            for (std::size_t j = k + 1; j < with.size() && !cameBefore(j) && !forgotten; ++j)
                forgotten = with[j][0] == 'H' && std::stoul(with[j].substr(1)) % 64 == number % 64;
            check(forgotten, "C5 a stray handed on is told when a real packet of its number comes");
        }
    }
}

// Deciding after looking, without strays: no packet twice, none out of
// order, no switch or doubt, the tail handed on. (Not the plain rule's very
// packets: a decision falls at the engine's visit, after the datagrams of
// its instant were read, and a hole waits also from the read of the packet
// behind it; the same scripts may then hold or give up otherwise.)
void checkAfterLooking(const Script& script, const Run& looked)
{
    const Events& told = looked.told;
    dump("after looking, without strays", told);
    const std::vector<std::string> handed = handedOnce(told);
    const std::set<std::string> handedSet(handed.begin(), handed.end());
    for (const std::string& event : told)
        check(event[0] == 'H' || event[0] == 'G', "C0 after looking: no switch or doubt without strays");
    for (std::size_t k = 1; k < handed.size(); ++k)
        check(static_cast<std::int32_t>(std::stoul(handed[k].substr(1)) - std::stoul(handed[k - 1].substr(1))) > 0,
              "C0 after looking: the packets handed on in order");
    for (const std::uint32_t number : script.tail)
        check(handedSet.count(handedText(number, 0)) != 0, "C0 after looking: the tail is handed on");
    checkLossesTold(script, looked);
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Script script = decode(data, size);
    const std::vector<Arrival> plain = ordered(script, false);
    if (tracing())
    {
        std::fprintf(stderr, "interval %u regime %u\n", script.interval, script.regime);
        for (const Arrival& arrival : ordered(script, true))
            std::fprintf(stderr, "  %.2f ms %c %u%s\n", static_cast<double>(arrival.at - s_start) / s_ms,
                         "AB"[arrival.feed], arrival.seqNumber, arrival.tag != 0 ? " stray" : "");
    }
    Reference reference(script.interval);
    for (const Arrival& arrival : plain)
    {
        reference.check(arrival.at);
        reference.arrive(arrival);
    }
    reference.check(script.end);
    const Events without = run(script, plain, false).told;
    dump("reference", reference.told);
    dump("without strays", without);
    handedOnce(without);
    check(without == reference.told, "C0 without strays the plain rule's packets, order and give-ups");
    const Run lookedWithout = run(script, plain, true);
    checkAfterLooking(script, lookedWithout);
    if (script.strays.empty())
        return 0;
    const std::vector<Arrival> strayed = ordered(script, true);
    checkStrays(script, without, run(script, strayed, false));
    checkStrays(script, lookedWithout.told, run(script, strayed, true));
    return 0;
}
