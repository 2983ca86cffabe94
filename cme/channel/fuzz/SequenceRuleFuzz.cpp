// The sequence rule against a model. The input decodes to a script: a real
// stream of heartbeat packets sent on feeds A and B (each copy lost, or
// delayed within a bound: a reordering within the interval and the wait,
// copies on either feed first), steps of the clock (pauses beyond the wait
// among them), and strays: datagrams on one feed numbered ahead (far
// beyond the interval, 2^32-1, or within the interval). The script runs
// through an incremental receiver deciding after looking (the engine's
// road, with a manual watch: the engine's visits come at visitTime), once
// without its strays and once with them. What the receiver hands on is
// read as the realtime processor reads it: a number at or below the last
// one handed on takes back what was handed on from it (told).
//
// Asserted (SequenceRule.h):
//   (a) without strays, what is handed on is what the plain rule hands on
//       under the script's bounds (every real number that reached a feed,
//       once, rising), with no take-back, and a give-up only for a number
//       lost on both feeds;
//   (c) with strays, every real packet of the reference is handed on in
//       the end (after the take-backs), but for a number a stray within the
//       interval took first, before the real packet of its number on the
//       same feed (the case no rule tells apart), and, when the script's
//       first datagram is a stray, for the numbers below the lowest real
//       one handed on; the tail of the script (the old numbering in
//       sequence on both feeds) is;
//   (d) between take-backs the numbers handed on rise, each once, and a
//       take-back voids a stray, or a number a stray within the interval
//       took first, or hands on again what follows such a number (one of
//       its two packets is the stray, and nothing tells which: told);
//       otherwise no real packet is handed on twice;
//   (b, f) with strays, at most one give-up more than without them per run
//       of strays (and per stray within the interval, which waits as an
//       early packet), and no stray far ahead stays handed on once the
//       real numbering went on past the script's tail, but for strays the
//       run was joined at below the real stream (past 2^32-1), followed by
//       a give-up.
// A failed assertion aborts (a finding).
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
#include <set>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;

constexpr std::uint64_t s_ms = 1000000;
constexpr std::uint64_t s_start = 1000 * s_ms;
constexpr std::uint32_t s_interval = 100;
constexpr std::uint32_t s_waitUs = 10000;

// SEQUENCE_RULE_ONLY=<prefix> (e.g. "(c)") aborts on the checks whose
// message starts with it and lets the others pass: a finding minimized
// under it keeps the fault it was found for.
void check(bool holds, const char* what)
{
    static const char* const only = std::getenv("SEQUENCE_RULE_ONLY");
    if (!holds && only != nullptr && std::strncmp(what, only, std::strlen(only)) != 0)
        return;
    if (!holds)
    {
        std::fprintf(stderr, "SequenceRuleFuzz: %s\n", what);
        std::abort();
    }
}

class Watch final : public WatchService
{
public:
    const char* id() const override { return "fuzz"; }
    Timestamp now() override { return Timestamp(time); }
    std::uint64_t time = s_start;
};

// One arrival: a datagram numbered `seqNumber` on feed 0 (A) or 1 (B),
// received at `at`; a stray or a real packet.
struct Arrival
{
    std::uint64_t at;
    std::uint32_t seqNumber;
    int feed;
    bool stray;
    // Sets a stray's bytes apart from every other stray's: one stray is
    // never the copy of another, which would witness its number as the
    // twin's copy of a real packet does.
    std::uint8_t tag = 0;
};

// The channel as the receiver sees it: it records what is handed on.
class Host final : public HandlerListener
{
public:
    Host()
        : receiver(*this, events, feedSettings())
    {
        events.listener(*this);
        events.watch(&watch);
        feeds[0].id = "310IA";
        feeds[1].id = "310IB";
    }

    static RealtimeFeedSettings feedSettings()
    {
        RealtimeFeedSettings settings;
        settings.outOfOrderPacketMaxInterval = s_interval;
        settings.lostPacketWaitTime = s_waitUs;
        return settings;
    }

    bool tryAcquire() { return true; }
    void release() {}
    bool decidesAfterLooking() const noexcept { return true; }
    void onReceiveTimeout(const NetFeed&) {}
    void onWarning(Handler&, const IssueArgs& args) override
    {
        ++giveUps;
        if (tracing)
            std::fprintf(stderr, "  %llu warning: %s\n", static_cast<unsigned long long>((watch.time - s_start) / 100000),
                         args.text().c_str());
    }
    void onError(Handler&, const IssueArgs& args) override
    {
        if (tracing)
            std::fprintf(stderr, "  %llu error: %s\n", static_cast<unsigned long long>((watch.time - s_start) / 100000),
                         args.text().c_str());
    }
    bool tracing = false;
    // The run has its strays.
    bool strays = false;
    // The numbers a stray within the interval took first (Script).
    const std::set<std::uint32_t>* tookFirst = nullptr;

    // Read as realtime processing reads the stream (its take-back).
    void onIncremental(SharedPacket& packet)
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        const bool stray = packet.data()[4] == 2;
        if (tracing)
            std::fprintf(stderr, "  %llu handed %u%s\n", static_cast<unsigned long long>((watch.time - s_start) / 100000),
                         seqNumber, stray ? "s" : "");
        if (!handed.empty() && seqNumber <= handed.back().seqNumber)
        {
            // A number at or below the last one handed on is a take-back,
            // told by realtime processing; what it voids must hold a stray,
            // else a real packet is handed on twice (and told as no packet
            // of the stream).
            ++takeBacks;
            // Or what follows a number a stray took first, handed on
            // again: that number is given up, or voided (told).
            bool voidsStray = tookFirst != nullptr && tookFirst->count(seqNumber - 1) != 0;
            while (!handed.empty() && handed.back().seqNumber >= seqNumber)
            {
                voidsStray = voidsStray || handed.back().stray
                    || (tookFirst != nullptr && tookFirst->count(handed.back().seqNumber) != 0);
                handed.pop_back();
            }
            // Without strays every take-back fails (a) once the run is
            // over, which names it.
            check(voidsStray || !strays, "(d) a take-back voids a stray: no real packet is handed on twice");
        }
        handed.push_back(Arrival {watch.time, seqNumber, 0, stray});
    }

    // The engine's visits due before `until`, then the arrival.
    void visitUntil(std::uint64_t until)
    {
        for (int guard = 0; guard < 1000; ++guard)
        {
            const std::uint64_t visit = receiver.visitTime();
            if (visit == 0 || visit > until)
                return;
            watch.time = std::max(watch.time, visit);
            receiver.onDrained(watch.time, watch.time);
        }
        check(false, "the visits end");
    }

    void arrive(const Arrival& arrival)
    {
        visitUntil(arrival.at);
        watch.time = std::max(watch.time, arrival.at);
        unsigned char bytes[22] = {};
        std::memcpy(bytes, &arrival.seqNumber, 4);
        bytes[4] = arrival.stray ? 2 : 1;
        bytes[5] = arrival.tag;
        // One heartbeat: size 10, block 0, template 12, schema 1, version 9.
        const unsigned char message[10] = {10, 0, 0, 0, 12, 0, 1, 0, 9, 0};
        std::memcpy(bytes + 12, message, sizeof message);
        SharedPacket* packet = factory.construct();
        std::memcpy(packet->payload(), bytes, sizeof bytes);
        packet->setData(packet->payload(), sizeof bytes);
        packet->setReceiveTime(Timestamp(arrival.at));
        packet->setSource(&feeds[arrival.feed]);
        receiver.onPacket(*packet);
        packet->release();
    }

    SharedPacketFactory factory {64};
    Watch watch;
    NetFeed feeds[2];
    HandlerSettings handlerSettings = fuzzSettings();
    Handler handler {handlerSettings};
    const std::string source = "310";
    ChannelEvents events {handler, handlerSettings, source};
    std::vector<Arrival> handed;
    int giveUps = 0;
    int takeBacks = 0;
    // Last: constructed after, and destroyed before, what it reports to.
    IncrementalReceiver<Host> receiver;
};

class Reader
{
public:
    Reader(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool more() const { return at_ < size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Script
{
    std::vector<Arrival> arrivals;
    // Real numbers that reached a feed; numbers a stray within the
    // interval took first; the tail's numbers.
    std::set<std::uint32_t> reached;
    std::set<std::uint32_t> nearStrays;
    // Of those, the numbers whose stray came before the real packet of its
    // number on the same feed: no rule tells which of the two is the
    // stream's.
    std::set<std::uint32_t> tookFirst;
    std::set<std::uint32_t> tail;
    std::uint32_t last = 0;
    int strayRuns = 0;
    // Strays within the interval: each is held as an early packet (the
    // plain rule), and may cost a give-up of its own.
    int near = 0;
};

// Real packets 1..60 numbered from a base (low, or close below 2^32-1),
// sent a step apart (0.1 to 2 ms, or a pause of 20 to 51 ms); each copy
// lost or delayed by up to 5 ms (half the wait; within the interval, as
// the step is at least 0.1 ms). Strays come between them. The tail: five
// packets in sequence on both feeds after a pause of 30 ms.
Script decode(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    Script script;
    const std::uint32_t base = (in.byte() & 1) != 0 ? 4294967295u - 200 : 3;
    std::uint64_t sent = s_start;
    std::uint32_t seqNumber = base;
    bool lastWasStray = false;
    for (int k = 0; k < 60 && in.more(); ++k)
    {
        const std::uint8_t op = in.byte();
        if ((op & 0xc0) == 0xc0)
        {
            // A stray on one feed.
            const std::uint8_t kind = in.byte();
            std::uint32_t number = seqNumber + 2 + (kind >> 2) % s_interval;
            if ((kind & 3) == 1)
                number = seqNumber + 1000 + (std::uint32_t {in.byte()} << 12);
            else if ((kind & 3) == 2)
                number = 4294967295u;
            else
            {
                script.nearStrays.insert(number);
                ++script.near;
            }
            script.arrivals.push_back(Arrival {sent + (in.byte() % 40) * 100000, number, (op >> 5) & 1, true,
                                               static_cast<std::uint8_t>(script.arrivals.size())});
            if (!lastWasStray)
                ++script.strayRuns;
            lastWasStray = true;
            continue;
        }
        lastWasStray = false;
        ++seqNumber;
        sent += (op & 0x20) != 0 ? (20 + (op & 0x1f)) * s_ms : (1 + (op & 0x1f) % 20) * 100000;
        const std::uint8_t copies = in.byte();
        for (int feed = 0; feed < 2; ++feed)
        {
            const int bits = (copies >> (feed * 4)) & 0xf;
            if (bits == 0xf)
                continue;
            script.reached.insert(seqNumber);
            script.arrivals.push_back(Arrival {sent + static_cast<std::uint64_t>(bits) * 333333, seqNumber, feed, false});
        }
    }
    sent += 30 * s_ms;
    for (int k = 0; k < 5; ++k)
    {
        ++seqNumber;
        sent += 100000;
        script.reached.insert(seqNumber);
        script.tail.insert(seqNumber);
        for (int feed = 0; feed < 2; ++feed)
            script.arrivals.push_back(Arrival {sent + static_cast<std::uint64_t>(feed) * 10000, seqNumber, feed, false});
    }
    script.last = seqNumber;
    // Each feed delivers in the order of arrival; ties keep the script's.
    std::stable_sort(script.arrivals.begin(), script.arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    std::set<std::uint32_t> realSeen[2];
    for (const Arrival& arrival : script.arrivals)
    {
        if (!arrival.stray)
            realSeen[arrival.feed].insert(arrival.seqNumber);
        else if (script.nearStrays.count(arrival.seqNumber) != 0
                 && realSeen[arrival.feed].count(arrival.seqNumber) == 0)
            script.tookFirst.insert(arrival.seqNumber);
    }
    return script;
}

struct Run
{
    std::vector<Arrival> handed;
    int giveUps;
    int takeBacks;
};

// SEQUENCE_RULE_DUMP=1 shows the script and what each run handed on, to
// read a finding: arrivals as time in 0.1 ms, feed, number (s: a stray;
// numbers as offsets from the script's first real number).
// SEQUENCE_RULE_TRACE=1 traces the run with strays step by step (what is
// handed on, warnings, errors); SEQUENCE_RULE_TRACE=2 the run without
// them too.
std::uint32_t s_dumpBase = 0;

void dump(const char* what, const std::vector<Arrival>& arrivals, bool feeds)
{
    std::fprintf(stderr, "%s:", what);
    for (const Arrival& a : arrivals)
    {
        const long long number = static_cast<long long>(static_cast<std::int64_t>(a.seqNumber) - s_dumpBase);
        if (feeds)
            std::fprintf(stderr, " %llu%c%lld%s", static_cast<unsigned long long>((a.at - s_start) / 100000),
                         a.feed == 0 ? 'A' : 'B', number, a.stray ? "s" : "");
        else
            std::fprintf(stderr, " %lld%s", number, a.stray ? "s" : "");
    }
    std::fprintf(stderr, "\n");
}

Run run(const Script& script, bool strays)
{
    Host host;
    const char* const trace = std::getenv("SEQUENCE_RULE_TRACE");
    host.tracing = trace != nullptr && (strays || trace[0] == '2');
    host.strays = strays;
    host.tookFirst = &script.tookFirst;
    for (const Arrival& arrival : script.arrivals)
    {
        if (strays || !arrival.stray)
            host.arrive(arrival);
    }
    host.visitUntil(~std::uint64_t {0} - 1);
    return Run {host.handed, host.giveUps, host.takeBacks};
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Script script = decode(data, size);
    const bool dumping = std::getenv("SEQUENCE_RULE_DUMP") != nullptr;
    if (dumping)
    {
        s_dumpBase = script.reached.empty() ? 0 : *script.reached.begin();
        dump("script", script.arrivals, true);
    }
    const Run plain = run(script, false);
    if (dumping)
        dump("without strays", plain.handed, false);
    // (a) The plain rule under these bounds: every real number that
    // reached a feed, once, rising; no take-back.
    check(plain.takeBacks == 0, "(a) no take-back without strays");
    std::vector<std::uint32_t> numbers;
    for (const Arrival& arrival : plain.handed)
        numbers.push_back(arrival.seqNumber);
    // The join takes the first packet that comes; nothing below it is
    // of the run.
    std::uint32_t joined = 0;
    for (const Arrival& arrival : script.arrivals)
    {
        if (!arrival.stray)
        {
            joined = arrival.seqNumber;
            break;
        }
    }
    const std::vector<std::uint32_t> reference(script.reached.lower_bound(joined), script.reached.end());
    check(numbers == reference, "(a) without strays every real packet that reached a feed is handed on, in order");
    int holes = 0;
    for (std::size_t i = 1; i < numbers.size(); ++i)
        holes += numbers[i] != numbers[i - 1] + 1 ? 1 : 0;
    check(plain.giveUps <= holes, "(a) a give-up only for a number lost on both feeds");
    if (script.strayRuns == 0)
        return 0;
    const Run withStrays = run(script, true);
    if (dumping)
        dump("with strays", withStrays.handed, false);
    // (c) Every real packet of the reference is handed on in the end, but
    // for one a stray within the interval took first.
    std::set<std::uint32_t> real;
    std::size_t firstReal = 0;
    while (firstReal < withStrays.handed.size() && withStrays.handed[firstReal].stray)
        ++firstReal;
    for (std::size_t k = 0; k < withStrays.handed.size(); ++k)
    {
        const Arrival& arrival = withStrays.handed[k];
        if (!arrival.stray)
            real.insert(arrival.seqNumber);
        // (b) No stray far ahead stays in the stream; but strays the run
        // was joined at, before any real packet came (its first datagram,
        // and what followed it on silence), numbered below the real stream
        // (past 2^32-1), stay before it, the real stream followed with a
        // give-up told (which may be the one a real hole costs without the
        // strays: the give-up to the real stream takes the hole with it).
        const bool joinedBelow = k < firstReal && script.arrivals.front().stray
            && firstReal < withStrays.handed.size() && arrival.seqNumber < withStrays.handed[firstReal].seqNumber
            && withStrays.giveUps > 0;
        check(!arrival.stray || joinedBelow || script.nearStrays.count(arrival.seqNumber) != 0,
              "(b) no stray far ahead stays handed on");
    }
    // A stray as the first datagram: the run is joined where its own feed
    // shows the old numbering (the twin is no evidence at the join).
    const std::uint32_t from = script.arrivals.front().stray && !real.empty() ? *real.begin() : joined;
    // The tail first (the old numbering going on in sequence on both
    // feeds: a freeze), then the rest, but for a number a stray within the
    // interval took first, or one below a stray the run was joined at.
    for (std::uint32_t number : script.tail)
    {
        if (number >= from && script.tookFirst.count(number) == 0)
            check(real.count(number) != 0, "(c) the old numbering going on in sequence is handed on");
    }
    for (std::uint32_t number : reference)
    {
        if (number >= from && script.tookFirst.count(number) == 0)
            check(real.count(number) != 0, "(c) every real packet is handed on");
    }
    // (f) At most one give-up more per run of strays, and per stray within
    // the interval (no rule tells it from a real early packet whose twin
    // was lost, which waits as any).
    check(withStrays.giveUps <= plain.giveUps + script.strayRuns + script.near,
          "(f) at most one false gap per run of strays");
    return 0;
}
