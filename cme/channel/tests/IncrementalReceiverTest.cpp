// The incremental receiver's wait on its own: a recording host with a manual
// watch writes what the receiver hands on and warns, and after each step the
// instant the receiver is to be visited at when it has changed (as a feed
// engine reads it); a table of arrivals and timed checks gives the lines
// expected; another of arrivals and drained rounds, for a host that decides
// after looking (under a feed engine). The instant is the first at which
// the wait has run out (lostPacketWaitTime + 1 ns after its start); lines
// show it relative to the watch's start.
#include "cme/channel/IncrementalReceiver.h"
#include "cme/channel/Handler.h"
#include "cme/protocol/PacketFraming.h"
#include "cme/channel/tests/support/RealtimeRig.h"
#include "cme/network/tests/support/FeedDoubles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;

constexpr std::uint64_t s_start = 1000000000;

enum class Shape
{
    Framed,
    Bare,
    Garbage
};

// The host stands for the channel: it records what the receiver hands on
// and each change of the visit time the engine would read. The receiver's events are a channel's events object
// over the host's handler listener, which records the warnings, and the
// error of a copy that does not frame as "drop <its number>"; their watch
// is the host's.
class RecordingHost final : public HandlerListener
{
public:
    explicit RecordingHost(const RealtimeFeedSettings& settings)
        : receiver(*this, events, settings)
    {
        events.listener(*this);
        events.watch(&watch);
    }

    bool tryAcquire() { return true; }
    void release() {}

    bool decidesAfterLooking() const noexcept { return afterLooking; }
    // A number at or below the last one handed on is the take-back, as
    // realtime processing reads it: "take back <it>,<the last>" first.
    void onIncremental(SharedPacket& packet)
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        if (handedOn_ != 0 && seqNumber <= handedOn_)
            lines.push_back("take back " + std::to_string(seqNumber) + "," + std::to_string(handedOn_));
        handedOn_ = seqNumber;
        lines.push_back("deliver " + std::to_string(seqNumber));
    }
    void onWarning(Handler&, const IssueArgs& args) override
    {
        lines.push_back("warning " + std::to_string(args.id()) + " " + args.text());
        if (onWarningDo)
            onWarningDo();
    }
        void onError(Handler&, const IssueArgs& args) override
    {
        EXPECT_EQ(Issue::BadPacket, args.id());
        const std::string& text = args.text();
        const std::size_t at = text.find('#') + 1;
        lines.push_back("drop " + text.substr(at, text.find(' ', at) - at));
    }
    void onReceiveTimeout(const NetFeed&) {}

    // What the engine reads as it lets the channel go: a line when the
    // instant to visit the receiver at has changed since the last look.
    void lookAtVisitTime()
    {
        const std::uint64_t visit = receiver.visitTime();
        if (visit == visit_)
            return;
        visit_ = visit;
        lines.push_back(visit == 0 ? "no visit" : "visit +" + std::to_string(visit - s_start));
    }
    void checkPacketWait() { receiver.checkPacketWait(); }
    void onDrained(std::uint64_t lookedUntil) { receiver.onDrained(lookedUntil, lookedUntil); }
    std::uint64_t waitDeadline() const noexcept { return receiver.waitDeadline(); }

    // A heartbeat packet of `seqNumber` from feed A (0) or B (1), read now
    // and received lagNs before; with `shape` a copy that does not frame:
    // its header alone, or its header and 40 bytes that are no message.
    void arrive(std::uint32_t seqNumber, int feed = 0, std::int64_t lagNs = 0, Shape shape = Shape::Framed)
    {
        std::vector<char> bytes = Testing::heartbeatPacket(seqNumber);
        if (shape != Shape::Framed)
            bytes.resize(packetHeaderSize);
        if (shape == Shape::Garbage)
            bytes.insert(bytes.end(), 40, static_cast<char>(0xab));
        // Outlives the host: packets still pending go back when the
        // receiver is destroyed, before the host's other members.
        static SharedPacketFactory factory(1500);
        SharedPacket* packet = factory.construct();
        std::memcpy(packet->payload(), bytes.data(), bytes.size());
        packet->setData(packet->payload(), bytes.size());
        packet->setReceiveTime(Timestamp(watch.now().ticks() - static_cast<std::uint64_t>(lagNs)));
        packet->setSource(&feeds[feed]);
        receiver.onPacket(*packet);
        packet->release();
    }

    Testing::ManualWatch watch {s_start};
    NetFeed feeds[2];
    // What a client does from inside a warning.
    std::function<void()> onWarningDo;
    Lines lines;
    bool afterLooking = false;
    std::uint32_t handedOn_ = 0;
    HandlerSettings handlerSettings;
    Handler handler {handlerSettings};
    const std::string source = "310";
    ChannelEvents events {handler, handlerSettings, source};
    std::uint64_t visit_ = 0;
    // Last: constructed after, and destroyed before, what it reports to.
    IncrementalReceiver<RecordingHost> receiver;
};

// One step: the watch moves by advanceNs, then packet `seqNumber` is read,
// received lagNs before now (a reader behind its socket), or with seqNumber
// 0 the timed check runs (after looking: every socket has been read up to
// roundAgoNs before now), or with `halt` a callback has stopped the run.
// Packets come from feed A, or B with `feed` 1, framed or in the `shape` of
// a copy that does not frame.
struct Step
{
    std::uint32_t seqNumber;
    std::int64_t advanceNs = 0;
    bool halt = false;
    std::int64_t roundAgoNs = 0;
    int feed = 0;
    std::int64_t lagNs = 0;
    Shape shape = Shape::Framed;
};

constexpr std::int64_t s_ms = 1000000;

struct StepCase
{
    const char* name;
    std::uint32_t maxInterval;
    std::vector<Step> steps;
    Lines expected;
};

// Runs each case on a fresh receiver (wait 10 ms), deciding after looking
// or not, and compares the lines.
void runSteps(const std::vector<StepCase>& cases, bool afterLooking)
{
    for (const StepCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeFeedSettings settings;
        settings.outOfOrderPacketMaxInterval = c.maxInterval;
        settings.lostPacketWaitTime = 10000;
        RecordingHost host(settings);
        host.afterLooking = afterLooking;
        for (const Step& step : c.steps)
        {
            host.watch.advance(step.advanceNs);
            if (step.halt)
                host.events.halt();
            else if (step.seqNumber != 0)
                host.arrive(step.seqNumber, step.feed, step.lagNs, step.shape);
            else if (afterLooking)
                host.onDrained(host.watch.now().ticks() - static_cast<std::uint64_t>(step.roundAgoNs));
            else
                host.checkPacketWait();
            host.lookAtVisitTime();
        }
        EXPECT_EQ(c.expected, host.lines);
    }
}

TEST(IncrementalReceiverWait, StepTable)
{
    const std::string wait2 =
        "warning 6 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are ";
    const std::vector<StepCase> cases = {
        {"hole, one packet, silence: given up at exactly the deadline", 100,
         {{1}, {3, s_ms}, {0, 10 * s_ms}, {0, 1}},
         {"deliver 1", "visit +11000001", wait2 + "[3]. ", "deliver 3", "no visit"}},
        {"the packet filling the hole before the deadline: no visit, nothing is given up", 100,
         {{1}, {3, s_ms}, {2, 9 * s_ms, false, 0, 1}, {0, 5 * s_ms}},
         {"deliver 1", "visit +11000001", "deliver 2", "deliver 3", "no visit"}},
        {"a check with nothing pending does nothing", 100, {{1}, {2}, {0, 20 * s_ms}}, {"deliver 1", "deliver 2"}},
        {"in order with a copy from the other feed: no visit", 100, {{1}, {1}, {2}, {2}},
         {"deliver 1", "deliver 2"}},
        {"busy: an arrival past the deadline gives up as before", 100,
         {{1}, {3, s_ms}, {4, 10 * s_ms + 1}},
         {"deliver 1", "visit +11000001", wait2 + "[3,4]. ", "deliver 3", "deliver 4", "no visit"}},
        {"span exceeded on arrival: given up to the lowest held, the next hole waits", 1,
         {{1}, {3}, {5}, {5, 0, false, 0, 1}},
         {"deliver 1", "visit +10000001", "warning 6 Cannot wait for packet #2 any more. Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. Pending packets are [3,5]. ", "deliver 3"}},
        {"later arrivals behind the same hole keep the deadline", 100,
         {{1}, {3, s_ms}, {4, s_ms}, {5, s_ms}, {0, 8 * s_ms + 1}},
         {"deliver 1", "visit +11000001", wait2 + "[3,4,5]. ", "deliver 3", "deliver 4", "deliver 5", "no visit"}},
        // What docs/settings.md and docs/logs.md tell: each hole is given
        // up to the lowest packet held, so 9 is handed on ("Gap [8,9]",
        // then "Gap [10,11]").
        {"8 and 10 missing, 9 and 11 held: each hole given up in turn, nothing held discarded", 100,
         {{7}, {9}, {11}, {0, 10 * s_ms + 1}},
         {"deliver 7", "visit +10000001", "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [9,11]. ", "deliver 9", "warning 6 Cannot wait for packet #10 any more. Packet wait time is out. Pending packets are [11]. ", "deliver 11", "no visit"}},
        {"several runs pending: the timed give-up goes to the lowest held, the next hole in turn", 100,
         {{1}, {3}, {5}, {6}, {0, 10 * s_ms + 1}},
         {"deliver 1", "visit +10000001", "warning 6 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are [3,5,6]. ", "deliver 3", "warning 6 Cannot wait for packet #4 any more. Packet wait time is out. Pending packets are [5,6]. ", "deliver 5", "deliver 6", "no visit"}},
        // 2 goes missing when 3 comes (at 1 ms), 4 and 5 when 6 comes (at
        // 6 ms); once 2 came (at 7 ms), the wait for 4 runs from 6 ms.
        {"the hole filled but the next one missing: the wait moves and so does the visit", 100,
         {{1}, {3, s_ms}, {6, 5 * s_ms}, {2, s_ms, false, 0, 1}, {0, 9 * s_ms}, {0, 1}},
         {"deliver 1", "visit +11000001", "deliver 2", "deliver 3", "visit +16000001",
          "warning 6 Cannot wait for packet #4 any more. Packet wait time is out. Pending packets are [6]. ",
          "deliver 6", "no visit"}},
        {"a stopped run: the check gives nothing up and leaves no visit", 100,
         {{1}, {3}, {0, 0, true}, {0, 20 * s_ms}},
         {"deliver 1", "visit +10000001", "no visit"}},
        {"a watch that stepped back gives nothing up", 100,
         {{1}, {3}, {0, -5 * s_ms}},
         {"deliver 1", "visit +10000001"}},
    };
    runSteps(cases, false);
}

TEST(IncrementalReceiverWait, DeadlineIsTheFirstInstantPastTheWait)
{
    RealtimeFeedSettings settings;
    settings.lostPacketWaitTime = 5000000;
    RecordingHost host(settings);
    EXPECT_EQ(0u, host.waitDeadline());
    host.arrive(1);
    host.watch.advance(7);
    host.arrive(3);
    // Five seconds in 64 bits, one nanosecond past the wait.
    EXPECT_EQ(s_start + 7 + 5000000000ull + 1, host.waitDeadline());
    host.watch.set(host.waitDeadline() - 1);
    host.checkPacketWait();
    EXPECT_NE(0u, host.waitDeadline());
    host.watch.advance(1);
    host.checkPacketWait();
    EXPECT_EQ(0u, host.waitDeadline());
}

}
}

namespace Quarn::CME::Telq
{
namespace
{

TEST(IncrementalReceiverWait, AfterLookingStepTable)
{
    const std::string wait2 =
        "warning 6 Cannot wait for packet #2 any more. Packet wait time is out. Pending packets are ";
    const std::string span2 = "warning 6 Cannot wait for packet #2 any more. Incoming packets exceed bounds of "
                              "interval used to collect out-of-order and missed packets. Pending packets are ";
    const std::vector<StepCase> cases = {
        {"an arrival past the wait gives nothing up until the sockets were read", 100,
         {{1}, {3, s_ms}, {4, 10 * s_ms + 1}, {0}},
         {"deliver 1", "visit +11000001", wait2 + "[3,4]. ", "deliver 3", "deliver 4", "no visit"}},
        {"the twin's copy read before the round ends fills the hole: nothing given up", 100,
         {{1}, {3, s_ms}, {4, 10 * s_ms + 1}, {2}, {0}},
         {"deliver 1", "visit +11000001", "deliver 2", "deliver 3", "deliver 4", "no visit"}},
        {"a round begun before the wait ran out decides nothing", 100,
         {{1}, {3, s_ms}, {0, 10 * s_ms + 1, false, 2 * s_ms}, {0}},
         {"deliver 1", "visit +11000001", wait2 + "[3]. ", "deliver 3", "no visit"}},
        {"interval exceeded: due at the arrival, given up after looking", 1,
         {{1}, {3}, {5}, {5, 0, false, 0, 1}, {0}},
         {"deliver 1", "visit +10000001", "visit +0", "warning 6 Cannot wait for packet #2 any more. Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. Pending packets are [3,5]. ", "deliver 3", "visit +10000001"}},
        {"interval exceeded, the twin's copy fills the hole: nothing given up", 1,
         {{1}, {3}, {5}, {5, 0, false, 0, 1}, {2, 0, false, 0, 1}, {0}},
         {"deliver 1", "visit +10000001", "visit +0", "deliver 2", "deliver 3", "visit +10000001"}},
        {"interval exceeded after the round began: not yet", 1,
         {{1}, {3}, {5, s_ms}, {5, 0, false, 0, 1}, {0, 0, false, 1}, {0}},
         {"deliver 1", "visit +10000001", "visit +1000000", "warning 6 Cannot wait for packet #2 any more. Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. Pending packets are [3,5]. ", "deliver 3", "visit +11000001"}},
        // Read 50 ms late throughout: 3 was received at 1 ms, so the wait
        // for 2 is over at 11 ms of arrival time, and the sockets looked at
        // up to 5 ms hold nothing that decides; up to 11 ms + 1 ns they do,
        // once the wait has passed since 3 was read too (the engine's visit
        // is asked for then).
        {"a backlog: due in arrival time, decided once read up to it and the wait passed since", 100,
         {{1}, {3, 51 * s_ms, false, 0, 0, 50 * s_ms}, {0, 0, false, 46 * s_ms}, {0, 0, false, 40 * s_ms - 1},
          {0, 10 * s_ms + 1}},
         {"deliver 1", "visit +61000001", wait2 + "[3]. ", "deliver 3", "no visit"}},
        {"a backlog, interval exceeded: due when the packet beyond it was received", 1,
         {{1}, {3, 50 * s_ms, false, 0, 0, 50 * s_ms}, {5, s_ms, false, 0, 0, 49 * s_ms},
          {5, 0, false, 0, 1, 49 * s_ms}, {0, 0, false, 49 * s_ms + 1}, {0, 0, false, 49 * s_ms}},
         {"deliver 1", "visit +60000001", "visit +2000000", "warning 6 Cannot wait for packet #2 any more. Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. Pending packets are [3,5]. ", "deliver 3", "visit +61000001"}},
        // Read 20 ms late: 3 was received at 1 ms, 5 at 15 ms. Looked at up
        // to 11 ms + 1 ns, the hole at 4 may still have its copy queued: 2
        // is given up alone, and 4 waits from 15 ms, and from its give-up.
        {"a give-up stops at a run received after the sockets were looked at", 100,
         {{1}, {3, 20 * s_ms, false, 0, 0, 19 * s_ms}, {5, 0, false, 0, 0, 5 * s_ms},
          {0, 11 * s_ms, false, 20 * s_ms - 1}, {0}, {0, 10 * s_ms + 1}},
         {"deliver 1", "visit +30000001", wait2 + "[3,5]. ", "deliver 3", "visit +41000001",
          "warning 6 Cannot wait for packet #4 any more. Packet wait time is out. Pending packets are [5]. ",
          "deliver 5", "no visit"}},
        // A misses 2 and 7; B, behind, meets its copies of 4 to 6 already
        // pending, puts 7 between 6 and 8, and its 2 lets everything go.
        {"the twin behind fills holes in the middle: the stream comes out in order", 100,
         {{1}, {3}, {4}, {5}, {6}, {8}, {9}, {4, 0, false, 0, 1}, {5, 0, false, 0, 1}, {6, 0, false, 0, 1},
          {7, 0, false, 0, 1}, {2, 0, false, 0, 1}, {0}},
         {"deliver 1", "visit +10000001", "deliver 2", "deliver 3", "deliver 4", "deliver 5", "deliver 6", "deliver 7",
          "deliver 8", "deliver 9", "no visit"}},
        {"a callback stopped the run: nothing decided, no visit", 100,
         {{1}, {3}, {4, 10 * s_ms + 1}, {0, 0, true}, {0}},
         {"deliver 1", "visit +10000001", "no visit"}},
    };
    runSteps(cases, true);
}

}
}

namespace Quarn::CME::Telq
{
namespace
{

// A copy that does not frame is dropped (the host's "drop" line) before it
// is weighed against anything: the stream, the pending packets, the wait
// and what its feed has passed stay as if it had not come. A copy of a
// packet handed on or pending is dropped on its number alone, unframed.
TEST(IncrementalReceiverFraming, ACopyThatDoesNotFrameChangesNothing)
{
    const Shape bare = Shape::Bare;
    const Shape garbage = Shape::Garbage;
    const std::vector<StepCase> cases = {
        {"garbage copy of the next packet first: the twin's copy is taken", 100,
         {{7}, {8, 0, false, 0, 0, 0, garbage}, {8, 0, false, 0, 1}, {9}},
         {"deliver 7", "drop 8", "deliver 8", "deliver 9"}},
        {"bare header far ahead: nothing pending, the real packets go on", 100,
         {{7}, {1000007, 0, false, 0, 0, 0, bare}, {8}, {9, 0, false, 0, 1}, {10}},
         {"deliver 7", "drop 1000007", "deliver 8", "deliver 9", "deliver 10"}},
        {"bare header numbered within the interval: no wait, no visit", 100,
         {{7}, {57, 0, false, 0, 0, 0, bare}, {0, 20 * s_ms}, {8}},
         {"deliver 7", "drop 57", "deliver 8"}},
        {"bare header as the first packet: nothing expected yet", 100,
         {{5, 0, false, 0, 0, 0, bare}, {8}}, {"drop 5", "deliver 8"}},
        {"bare header of the missing packet: the hole stays, filled by the real one", 100,
         {{1}, {3, s_ms}, {2, s_ms, false, 0, 0, 0, bare}, {2, s_ms, false, 0, 1}},
         {"deliver 1", "visit +11000001", "drop 2", "deliver 2", "deliver 3", "no visit"}},
        {"bare header beyond the interval: nothing given up", 1,
         {{1}, {3}, {9, 0, false, 0, 0, 0, bare}, {2, 0, false, 0, 1}},
         {"deliver 1", "visit +10000001", "drop 9", "deliver 2", "deliver 3", "no visit"}},
        {"an older copy is dropped on its number alone, framed or not", 100,
         {{1}, {2}, {1, 0, false, 0, 1, 0, garbage}, {2, 0, false, 0, 1, 0, bare}, {3}},
         {"deliver 1", "deliver 2", "deliver 3"}},
        {"the twin's copy of a pending packet is dropped on its number alone, framed or not", 100,
         {{1}, {3}, {4}, {3, 0, false, 0, 1, 0, garbage}, {4, 0, false, 0, 1, 0, bare}, {4, 0, false, 0, 1}, {2}},
         {"deliver 1", "visit +10000001", "deliver 2", "deliver 3", "deliver 4", "no visit"}},
        // A copy would confirm a packet pending alone, so it must frame.
        {"the twin's copy of a packet pending alone is framed: a bad one is dropped and told", 100,
         {{1}, {3}, {3, 0, false, 0, 1, 0, garbage}, {2}},
         {"deliver 1", "visit +10000001", "drop 3", "deliver 2", "deliver 3", "no visit"}},
    };
    runSteps(cases, false);
}

// Under an engine as well: a bad copy numbered past the hole asks for no visit
// and is no packet read up to, so the hole waits for its twin's copy.
TEST(IncrementalReceiverFraming, UnderAnEngineABadCopyChangesNothing)
{
    const std::vector<StepCase> cases = {
        {"bad copy from A far ahead while 2 is missing: the twin's 2 fills the hole", 100,
         {{1}, {3, s_ms, false, 0, 1}, {1000007, s_ms, false, 0, 0, 0, Shape::Bare}, {2, s_ms}},
         {"deliver 1", "visit +11000001", "drop 1000007", "deliver 2", "deliver 3", "no visit"}},
    };
    runSteps(cases, true);
}

}
}

namespace Quarn::CME::Telq
{
namespace
{

// One datagram numbered ahead on one feed: a lone witness of its number.
// Beyond the interval it does not count for the interval until its twin's
// copy or a packet next to it confirms it, but is waited for as any early
// packet; its own feed going on below it within its wait drops it ("drop
// <n>", error BadPacket), whatever its number. Taken after its wait, it is
// taken back when the old numbering goes on in sequence ("take back": the
// host answers as realtime processing would).
std::vector<StepCase> strayCases()
{
    const int b = 1;
    return {
        {"1000007 on A amid traffic, B ahead: A's next copy drops it, nothing given up", 100,
         {{7}, {7, 0, false, 0, b}, {1000007}, {8, 100000, false, 0, b}, {8}, {9, 100000}, {9, 0, false, 0, b}},
         {"deliver 7", "visit +10000001", "deliver 8", "visit +10100001", "drop 1000007", "no visit", "deliver 9"}},
        {"A swaps two neighbours: the lower one confirms the higher", 100,
         {{7}, {9}, {8}, {10}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "no visit", "deliver 10"}},
        {"1000007 on A amid traffic, A ahead: A's next packet drops it", 100,
         {{7}, {1000007}, {8, 100000}, {8, 0, false, 0, b}, {9, 100000}, {9, 0, false, 0, b}},
         {"deliver 7", "visit +10000001", "drop 1000007", "deliver 8", "no visit", "deliver 9"}},
        {"57 on A amid traffic, within the interval: held as any early packet", 100,
         {{7}, {57}, {8, 100000}, {8, 0, false, 0, b}, {9, 100000}},
         {"deliver 7", "visit +10000001", "deliver 8", "visit +10100001", "deliver 9", "visit +10200001"}},
        {"2^32-1 on A, B's 8 within its wait: A's 8 drops it", 100,
         {{7}, {4294967295u}, {8, 5 * s_ms, false, 0, b}, {8}, {9}, {9, 0, false, 0, b}},
         {"deliver 7", "visit +10000001", "deliver 8", "visit +15000001", "drop 4294967295", "no visit", "deliver 9"}},
        // Past 2^32-1 the number expected wraps to 0: while the witness is
        // on probation every packet is old, and weighed as any.
        {"2^32-1 on A, quiet for its wait: taken, then taken back by A's 8 and 9", 100,
         {{7}, {4294967295u}, {0, 20 * s_ms}, {8, 0, false, 0, b}, {8}, {9}, {9, 0, false, 0, b}, {10}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [4294967295]. ",
          "deliver 4294967295", "no visit", "take back 8,4294967295", "deliver 8", "deliver 9", "deliver 10"}},
        {"1000007 on A, B's copy does not frame: no witness, A's 8 drops it", 100,
         {{7}, {1000007}, {1000007, 0, false, 0, b, 0, Shape::Garbage}, {8}, {9}},
         {"deliver 7", "visit +10000001", "drop 1000007", "drop 1000007", "deliver 8", "no visit", "deliver 9"}},
        {"1000007 on the one feed joined, the real 8 within its wait drops it, no gap", 100,
         {{7}, {1000007}, {0, 5 * s_ms}, {8}, {9}},
         {"deliver 7", "visit +10000001", "drop 1000007", "deliver 8", "no visit", "deliver 9"}},
        {"1000007 on the one feed joined, quiet for its wait: taken, then taken back by 8 and 9", 100,
         {{7}, {1000007}, {0, 20 * s_ms}, {8}, {9}, {10}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [1000007]. ",
          "deliver 1000007", "no visit", "take back 8,1000007", "deliver 8", "deliver 9", "deliver 10"}},
        {"a loss, then a stray beyond: the give-up goes on from the last confirmed run", 100,
         {{7}, {9}, {9, 0, false, 0, b}, {1000007}, {0, 10 * s_ms + 1}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [9,1000007]. ",
          "deliver 9", "visit +20000002"}},
        // Within the interval too: on a channel that stays quiet it is
        // taken when the wait runs out, and taken back when 8 and 9 come.
        {"57 on the one feed joined, quiet for the wait: taken, then taken back by 8 and 9", 100,
         {{7}, {57}, {0, 10 * s_ms + 1}, {8}, {9}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [57]. ",
          "deliver 57", "no visit", "take back 8,57", "deliver 8", "deliver 9"}},
        {"the stray's own feed repeats its number: still one witness", 100,
         {{7}, {1000007}, {1000007}, {0, 5 * s_ms}, {8}},
         {"deliver 7", "visit +10000001", "drop 1000007", "deliver 8", "no visit"}},
    };
}

// Under an engine (after looking), where packets come from sockets; a
// caller that hands packets itself has each taken as it is handed.
TEST(IncrementalReceiverStray, StepTable)
{
    runSteps(strayCases(), true);
}

TEST(IncrementalReceiverStray, WithoutAnEngineEachPacketIsTakenAsHanded)
{
    const std::vector<StepCase> cases = {
        {"1000007 on A: the interval is exceeded at once, as before", 100,
         {{7}, {1000007}, {8}},
         {"deliver 7",
          "warning 6 Cannot wait for packet #8 any more. Incoming packets exceed bounds of interval used to collect "
          "out-of-order and missed packets. Pending packets are [1000007]. ",
          "deliver 1000007"}},
        {"a lower number from the same feed fills the hole", 100,
         {{1}, {5}, {2}, {3}, {4}},
         {"deliver 1", "visit +10000001", "deliver 2", "deliver 3", "deliver 4", "deliver 5", "no visit"}},
    };
    runSteps(cases, false);
}

// Several lone witnesses held at once, under an engine: each one whose own
// feed then goes on below it (not with the number just before it) is
// dropped and told, lowest first, wherever it lies in the list; what a
// second witness confirmed (its twin's copy, a neighbour held) stays, and
// the packets a feed delivers in order are taken.
TEST(IncrementalReceiverStray, SeveralLoneWitnessesAreEachChecked)
{
    const int b = 1;
    const Shape garbage = Shape::Garbage;
    const std::vector<StepCase> cases = {
        {"30 then 57 on A, within the interval, then the real 8: held as early packets", 100,
         {{7}, {30}, {57}, {8, 100000}, {8, 0, false, 0, b}, {9, 100000}},
         {"deliver 7", "visit +10000001", "deliver 8", "visit +10100001", "deliver 9", "visit +10200001"}},
        {"57 then 30 on A, within the interval: a reordering, nothing dropped", 100,
         {{7}, {57}, {30}, {8, 100000}, {9, 100000}},
         {"deliver 7", "visit +10000001", "deliver 8", "visit +10100001", "deliver 9", "visit +10200001"}},
        {"three in a row, the last beyond the interval: the real 8 drops the far one", 100,
         {{7}, {30}, {57}, {1000007}, {0}, {8, 100000}, {8, 0, false, 0, b}, {9, 100000}},
         {"deliver 7", "visit +10000001", "drop 1000007", "deliver 8", "visit +10100001", "deliver 9", "visit +10200001"}},
        {"three in a row on A behind B: A's 7, a copy of a packet handed on, drops the far one", 100,
         {{7, 0, false, 0, b}, {8, 0, false, 0, b}, {30}, {57}, {1000007}, {7, 100000}, {9, 0, false, 0, b}},
         {"deliver 7", "deliver 8", "visit +10000001", "drop 1000007", "deliver 9", "visit +10100001"}},
        // B lost 8 to 11: 12 and 13 are real, held next to each other.
        {"A reordered within the interval below real pending packets: nothing dropped", 100,
         {{7}, {12, 0, false, 0, b}, {13, 0, false, 0, b}, {10}, {8}, {9}, {10}, {11}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10", "deliver 11", "deliver 12", "deliver 13", "no visit"}},
        {"packets within the interval between real pending packets: held, nothing dropped", 100,
         {{7}, {30}, {12, 0, false, 0, b}, {13, 0, false, 0, b}, {57}, {8}, {9}, {10}, {11}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10", "deliver 11", "deliver 12", "deliver 13"}},
        {"within the interval nothing is dropped, confirmed or not", 100,
         {{7}, {10}, {10, 0, false, 0, b}, {57}, {8}, {9}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10"}},
        {"neighbours held on one feed confirm each other: nothing dropped", 100,
         {{7}, {10}, {11}, {8}, {9}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10", "deliver 11", "no visit"}},
        {"the twin's copy of a lower one does not frame: told, the packets within the interval held", 100,
         {{7}, {30}, {57}, {30, 0, false, 0, b, 0, garbage}, {8, 100000}},
         {"deliver 7", "visit +10000001", "drop 30", "deliver 8", "visit +10100001"}},
        {"A swaps two neighbours after an early packet: nothing dropped", 100,
         {{7}, {30}, {9, s_ms}, {8, s_ms}, {10}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "visit +12000001", "deliver 10"}},
        {"1000007 then 2000007 on A, quiet for the wait: the lower taken, the higher dropped, 8 and 9 take it back",
         100, {{7}, {1000007}, {2000007}, {0}, {0, 20 * s_ms}, {8}, {9}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are "
          "[1000007,2000007]. ",
          "deliver 1000007", "drop 2000007", "no visit", "take back 8,1000007", "deliver 8", "deliver 9"}},
        {"1000007 then 1000050 on A, quiet for the wait: the lower taken, the higher dropped, 8 and 9 take it back",
         100, {{7}, {1000007}, {1000050}, {0}, {0, 20 * s_ms}, {8}, {9}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are "
          "[1000007,1000050]. ",
          "deliver 1000007", "drop 1000050", "no visit", "take back 8,1000007", "deliver 8", "deliver 9"}},
        {"57 then 80 on A, quiet for the wait: given up to 57, 8 and 9 take it back", 100,
         {{7}, {57}, {80}, {0}, {0, 20 * s_ms}, {8}, {9}},
         {"deliver 7", "visit +10000001", "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [57,80]. ", "deliver 57", "visit +30000001", "take back 8,57", "deliver 8", "deliver 9", "no visit"}},
        {"1000007 then 2000007 on A, the real 8 within the wait: both dropped, no gap", 100,
         {{7}, {1000007}, {2000007}, {0, 5 * s_ms}, {8}},
         {"deliver 7", "visit +10000001", "drop 1000007", "drop 2000007", "deliver 8", "no visit"}},
        {"a loss, then two strays beyond: the give-up goes on from the last confirmed run, the strays wait on",
         100,
         {{7}, {9}, {9, 0, false, 0, b}, {1000007}, {2000007}, {0, 10 * s_ms + 1}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are "
          "[9,1000007,2000007]. ",
          "deliver 9", "visit +20000002"}},
        {"a real jump its twin confirms above a stray: given up, the stray discarded with the hole", 100,
         {{7}, {1000007}, {2000000, s_ms}, {2000000, 0, false, 0, b}, {0}, {2000001}},
         {"deliver 7", "visit +10000001", "visit +1000000",
          "warning 6 Cannot wait for packet #8 any more. Incoming packets exceed bounds of interval used to collect "
          "out-of-order and missed packets. Pending packets are [1000007,2000000]. ",
          "deliver 2000000", "no visit", "deliver 2000001"}},
        // What the witness costs: B's 9 held next to A's 10 is a second
        // witness of its number.
        {"B reaching the number below a stray before A goes on: the stray is taken as that packet", 100,
         {{7}, {10}, {8, 0, false, 0, b}, {9, 0, false, 0, b}, {8}, {10, 0, false, 0, b}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10", "no visit"}},
        {"B's packets in order amid A's early packets are never taken for strays", 100,
         {{7}, {30}, {57}, {8, 0, false, 0, b}, {9, 0, false, 0, b}, {10, 0, false, 0, b}, {8}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9", "deliver 10"}},
    };
    runSteps(cases, true);
}

// Without an engine several lone packets are early packets as any.
TEST(IncrementalReceiverStray, WithoutAnEngineSeveralLonePacketsAreHeld)
{
    const std::vector<StepCase> cases = {
        {"30 then 57 on A, then 8 and 9: nothing dropped, the hole waits", 100,
         {{7}, {30}, {57}, {8}, {9}},
         {"deliver 7", "visit +10000001", "deliver 8", "deliver 9"}},
    };
    runSteps(cases, false);
}

// Under an engine a confirmed jump is due at the arrival that confirmed it
// and given up once the sockets were read up to it.
TEST(IncrementalReceiverStray, AfterLookingARealJumpIsGivenUpOnceConfirmed)
{
    const int b = 1;
    const std::string span = "warning 6 Cannot wait for packet #8 any more. Incoming packets exceed bounds of "
                             "interval used to collect out-of-order and missed packets. Pending packets are ";
    const std::vector<StepCase> cases = {
        {"the twin's copy confirms it", 100,
         {{7}, {1000000, s_ms}, {0}, {1000000, 0, false, 0, b}, {0}, {1000001}},
         {"deliver 7", "visit +11000001", "visit +1000000", span + "[1000000]. ", "deliver 1000000", "no visit",
          "deliver 1000001"}},
        // A successor on the same feed is no second witness: the old
        // numbering silent for the wait confirms the jump.
        {"its successor on the same feed: given up once the old numbering was silent for the wait", 100,
         {{7}, {1000000, s_ms}, {0}, {1000001, s_ms}, {0}, {0, 10 * s_ms}},
         {"deliver 7", "visit +11000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are "
          "[1000000,1000001]. ",
          "deliver 1000000", "deliver 1000001", "no visit"}},
        {"quiet after it: given up when its wait runs out, its successor then goes on", 100,
         {{7}, {1000000}, {0, 20 * s_ms}, {1000001, 30 * s_ms}, {0}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [1000000]. ",
          "deliver 1000000", "no visit", "deliver 1000001"}},
    };
    runSteps(cases, true);
}

// Probation after a give-up that went on from a lone witness: 57 on A
// alone, taken when its wait ran out (8 expected before it). Until
// something confirms it, the old numbering's packets (8 to 56) are kept,
// and two neighbours of them, in either order and from either feed, take
// it back ("take back 8,57"): the kept packets are handed on and the
// stream goes on from them.
TEST(IncrementalReceiverStray, ATakeBackNeedsTheOldNumberingInSequenceOnOneFeed)
{
    const int b = 1;
    const std::vector<Step> taken = {{7}, {7, 0, false, 0, b}, {57}, {0, 10 * s_ms + 1}};
    const Lines given = {"deliver 7", "visit +10000001",
                         "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are "
                         "[57]. ",
                         "deliver 57", "no visit"};
    const auto after = [](const std::vector<Step>& first, std::vector<Step> then) {
        then.insert(then.begin(), first.begin(), first.end());
        return then;
    };
    const auto plus = [](const Lines& first, Lines then) {
        then.insert(then.begin(), first.begin(), first.end());
        return then;
    };
    const std::vector<StepCase> cases = {
        {"8 then 9 on its own feed: taken back", 100, after(taken, {{8}, {9}, {8, 0, false, 0, b}, {10}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9", "deliver 10"})},
        {"8 then 9 on the twin, the witness still queued: taken back", 100,
         after(taken, {{8, 0, false, 0, b}, {9, 0, false, 0, b}, {9}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9"})},
        {"8 on A, its copy on B, then B's 9: taken back", 100,
         after(taken, {{8}, {8, 0, false, 0, b}, {9, 0, false, 0, b}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9"})},
        // No rule tells a twin lagging behind a real witness by more than
        // the wait from a stray: taken back (told), then the witness's
        // number is handed on again in its turn.
        {"the twin lagging behind a real witness: taken back, handed on again in turn", 100,
         after(taken, {{8, 0, false, 0, b}, {9, 0, false, 0, b}, {58}, {10, 0, false, 0, b}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9", "visit +20000002", "deliver 10"})},
        {"8 alone, then silence: stays old", 100, after(taken, {{8}, {0, 20 * s_ms}, {10}}), given},
        {"8 on A then B's 9: not in sequence on one feed; A's 9 then takes it back", 100,
         after(taken, {{8}, {9, 0, false, 0, b}, {9}}), plus(given, {"take back 8,57", "deliver 8", "deliver 9"})},
        {"9 before 8: the old numbering in sequence all the same, taken back", 100, after(taken, {{9}, {8}, {10}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9", "deliver 10"})},
        // A successor on the witness's own feed is no second witness.
        {"its successor on its own feed: 8 and 9 still take it back", 100, after(taken, {{58}, {8}, {9}}),
         plus(given, {"deliver 58", "take back 8,58", "deliver 8", "deliver 9"})},
        {"its successor on the twin confirms it: 8 and 9 then old", 100,
         after(taken, {{58, 0, false, 0, b}, {8}, {9}}), plus(given, {"deliver 58"})},
        {"confirmed by a packet held above it with its copy: 8 and 9 then old", 100,
         after(taken, {{60}, {60, 0, false, 0, b}, {8}, {9}}), plus(given, {"visit +20000002"})},
        // One datagram is one witness: a packet held above it from its own
        // feed confirms nothing.
        {"a packet held above it on its own feed: 8 and 9 take it back", 100,
         after(taken, {{60}, {8}, {9}}),
         plus(given, {"visit +20000002", "take back 8,57", "deliver 8", "deliver 9", "no visit"})},
        {"confirmed by the twin's copy: 8 and 9 then old", 100,
         after(taken, {{57, 0, false, 0, b}, {8}, {9}}), given},
        {"its own feed repeats its number: still on probation", 100, after(taken, {{57}, {8}, {9}}),
         plus(given, {"take back 8,57", "deliver 8", "deliver 9"})},
        {"a 9 that does not frame takes nothing back", 100,
         after(taken, {{8}, {9, 0, false, 0, 0, 0, Shape::Garbage}, {9}}),
         plus(given, {"drop 9", "take back 8,57", "deliver 8", "deliver 9"})},
        // 8 lost on both feeds, 9 on both: a real loss, no lone witness.
        {"a real loss given up, then a late 8 and 9: they stay old", 100,
         {{7}, {9}, {9, 0, false, 0, b}, {0, 10 * s_ms + 1}, {8}, {8, 0, false, 0, b}, {10}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [9]. ",
          "deliver 9", "no visit", "deliver 10"}},
    };
    runSteps(cases, true);
}

// The join: the first packet of a run is handed on at once and, under an
// engine, is a lone witness on probation: X then X + 1 on its own feed,
// with X + 1 < W - 1, take it back ("take back X,W": the host answers as
// realtime processing would). The twin, which commonly lags a few packets
// behind at the join, is no evidence; a packet above the witness or its
// copy on the twin ends the probation.
TEST(IncrementalReceiverJoin, AStrayFirstPacketIsTakenBackByItsOwnFeed)
{
    const int b = 1;
    const std::vector<StepCase> cases = {
        {"1000007 first on A, then A's 1 and 2: taken back", 100,
         {{1000007}, {1}, {2}, {1, 0, false, 0, b}, {3}},
         {"deliver 1000007", "take back 1,1000007", "deliver 1", "deliver 2", "deliver 3"}},
        {"joined further on: A's 5000 and 5001 below 1000007", 100,
         {{1000007}, {5000}, {5001}, {5002}},
         {"deliver 1000007", "take back 5000,1000007", "deliver 5000", "deliver 5001", "deliver 5002"}},
        {"the twin's 1 and 2 are no evidence; A's then are", 100,
         {{1000007}, {1, 0, false, 0, b}, {2, 0, false, 0, b}, {1}, {2}},
         {"deliver 1000007", "take back 1,1000007", "deliver 1", "deliver 2"}},
        {"2^32-1 first: the twin's 5000 stays old, A's 5000 and 5001 take it back", 100,
         {{4294967295u}, {5000, 0, false, 0, b}, {5000}, {5001}, {5002}},
         {"deliver 4294967295", "take back 5000,4294967295", "deliver 5000", "deliver 5001", "deliver 5002"}},
        {"A's 1 then 3 kept, then 4: taken back to 1, the hole at 2 waits as any", 100,
         {{1000007}, {1}, {3}, {4}},
         {"deliver 1000007", "take back 1,1000007", "deliver 1", "visit +10000001"}},
        {"a real first packet, the twin lagging behind it: nothing told, nothing changed", 100,
         {{5000}, {4990, 0, false, 0, b}, {4991, 0, false, 0, b}, {5001}, {4992, 0, false, 0, b},
          {5000, 0, false, 0, b}, {5002}, {5001, 0, false, 0, b}},
         {"deliver 5000", "deliver 5001", "deliver 5002"}},
        {"its copy on the twin confirms it: A's 1 and 2 then stay old", 100,
         {{5000}, {5000, 0, false, 0, b}, {1}, {2}},
         {"deliver 5000"}},
        {"its successor on its own feed is no witness: A's 1 and 2 take it back", 100,
         {{5000}, {5001}, {1}, {2}},
         {"deliver 5000", "deliver 5001", "take back 1,5001", "deliver 1", "deliver 2"}},
        {"a packet pending above it, with its copy, confirms it", 100,
         {{5000}, {5003}, {5003, 0, false, 0, b}, {1}, {2}},
         {"deliver 5000", "visit +10000001"}},
        {"neighbours are followed: 4998 and 4999 below 5000 take nothing back", 100,
         {{5000}, {4998}, {4999}},
         {"deliver 5000"}},
        {"4997 and 4998 below 5000: taken back", 100,
         {{5000}, {4997}, {4998}},
         {"deliver 5000", "take back 4997,5000", "deliver 4997", "deliver 4998"}},
        {"a 2 that does not frame takes nothing back", 100,
         {{1000007}, {1}, {2, 0, false, 0, 0, 0, Shape::Garbage}, {2}},
         {"deliver 1000007", "drop 2", "take back 1,1000007", "deliver 1", "deliver 2"}},
    };
    runSteps(cases, true);
    const std::vector<StepCase> without = {
        {"without an engine the first packet is taken as handed", 100,
         {{1000007}, {1}, {2}},
         {"deliver 1000007"}},
    };
    runSteps(without, false);
}

// Without an engine a give-up is never taken back by the receiver.
TEST(IncrementalReceiverStray, WithoutAnEngineNothingIsTakenBack)
{
    const std::vector<StepCase> cases = {
        {"57 given up by the timed check, then 8 and 9: old", 100,
         {{7}, {57}, {0, 10 * s_ms + 1}, {8}, {9}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [57]. ",
          "deliver 57", "no visit"}},
    };
    runSteps(cases, false);
}

// A stray beyond the interval alone is due when its wait, from its own
// receive time, runs out, not before, and only once looked at.
TEST(IncrementalReceiverStray, UnderAnEngineAStrayAloneIsDueWhenItsWaitRunsOut)
{
    const std::vector<StepCase> cases = {
        {"1000007 then rounds: a round before its wait ends, or begun before, decides nothing", 100,
         {{7}, {1000007}, {0}, {0, 10 * s_ms + 1, false, 2}, {0, 20 * s_ms}, {8}},
         {"deliver 7", "visit +10000001",
          "warning 6 Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [1000007]. ",
          "deliver 1000007", "no visit"}},
    };
    runSteps(cases, true);
}

// A client that stops and starts the channel inside the give-up's warning
// empties the pending list under the give-up (the restart resets the
// receiver): the give-up ends there, with nothing of the old run handed on.
TEST(IncrementalReceiverGiveUp, ARestartInsideTheWarningEndsTheGiveUp)
{
    struct Case
    {
        const char* name;
        bool afterLooking;
        Lines expected;
    };
    const std::string warning = "warning 6 Cannot wait for packet #2 any more. Packet wait time is out. "
                                "Pending packets are [3,4]. ";
    const Case cases[] = {
        {"timed check", false, {"deliver 1", warning, "deliver 9"}},
        {"after looking", true, {"deliver 1", warning, "deliver 9"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeFeedSettings settings;
        settings.lostPacketWaitTime = 10000;
        RecordingHost host(settings);
        host.afterLooking = c.afterLooking;
        host.onWarningDo = [&] { host.receiver.reset(); };
        host.arrive(1);
        host.arrive(3);
        host.arrive(4, 1);
        host.watch.advance(10 * s_ms + 1);
        if (c.afterLooking)
            host.onDrained(host.watch.now().ticks());
        else
            host.checkPacketWait();
        EXPECT_EQ(0u, host.receiver.waitDeadline());
        // The new run takes whatever comes first.
        host.arrive(9);
        EXPECT_EQ(c.expected, host.lines);
    }
}

}
}
