// The incremental receiver's wait on its own, for the receiver's tests: a
// recording host with a manual watch writes what the receiver hands on and
// warns, and after each step the instant the receiver is to be visited at
// when it has changed (as a feed engine reads it); a table of steps
// (arrivals, timed checks, drained rounds, a stop) gives the lines
// expected, for a host that decides at once or after looking (under a
// feed engine). The instant is the first at which the wait has run out
// (lostPacketWaitTime + 1 ns after its start); lines show it relative to
// the watch's start.
#pragma once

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

namespace Quarn::CME::Telq::Testing
{

constexpr std::uint64_t s_start = 1000000000;

enum class Shape
{
    Framed,
    Bare,
    Garbage,
    // Framed, another sending time (a nanosecond later): a packet of its
    // number that differs.
    Other,
    // Framed, two heartbeats: 32 bytes, longer than the print the receiver
    // keeps of a packet handed on (RecentPackets.h).
    Pair,
    // Pair, another sending time: a stray of its number as one comes.
    PairOther,
    // Pair, its last byte other (the second heartbeat's schema version):
    // the same print, other bytes past it.
    PairLate
};

// The host stands for the channel: it records what the receiver hands on
// and each change of the visit time the engine would read. The receiver's events are a channel's events object
// over the host's handler listener, which records the warnings, and the
// error of a copy that does not frame as "drop <its number>"; their watch
// is the host's.
class ReceiverHost final : public HandlerListener
{
public:
    explicit ReceiverHost(const RealtimeFeedSettings& settings)
        : receiver(*this, events, settings)
    {
        events.listener(*this);
        events.watch(&watch);
        feeds[0].id = "A";
        feeds[1].id = "B";
    }

    bool tryAcquire() { return true; }
    void release() {}

    bool decidesAfterLooking() const noexcept { return afterLooking; }
    void onIncremental(SharedPacket& packet) { lines.push_back("deliver " + std::to_string(packet.seqNumber())); }
    void onNumberingSwitch(SharedPacket& packet)
    {
        lines.push_back("switch to " + std::to_string(packet.seqNumber()));
    }
    void onDoubtedPacket(const HandedPacket& handed, const SharedPacket& other)
    {
        lines.push_back("doubt " + std::to_string(handed.seqNumber()) + " " + other.source()->id);
    }
    void onWarning(Handler&, const IssueArgs& args) override
    {
        lines.push_back("warning " + std::to_string(args.id()) + " " + args.text());
        if (onWarningDo)
            onWarningDo();
    }
    // A copy that does not frame: "drop <its number>"; far packets left
    // unconfirmed: "unconfirmed <lowest>..<highest>".
    void onError(Handler&, const IssueArgs& args) override
    {
        EXPECT_EQ(Issue::BadPacket, args.id());
        const std::string& text = args.text();
        const std::size_t from = text.find(" numbered from ");
        if (from != std::string::npos)
        {
            const std::size_t to = text.find(" to ", from);
            lines.push_back("unconfirmed " + text.substr(from + 15, to - from - 15) + ".."
                            + text.substr(to + 4, text.find(' ', to + 4) - to - 4));
            return;
        }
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
    // its header alone, or its header and 40 bytes that are no message; or
    // another packet of the number (Other, PairOther, PairLate).
    void arrive(std::uint32_t seqNumber, int feed = 0, std::int64_t lagNs = 0, Shape shape = Shape::Framed)
    {
        std::vector<char> bytes = Testing::heartbeatPacket(seqNumber);
        const bool pair = shape == Shape::Pair || shape == Shape::PairOther || shape == Shape::PairLate;
        if (pair)
        {
            const std::vector<char> heartbeat(bytes.begin() + packetHeaderSize, bytes.end());
            bytes.insert(bytes.end(), heartbeat.begin(), heartbeat.end());
        }
        if (shape == Shape::Other || shape == Shape::PairOther)
            bytes[4] = static_cast<char>(bytes[4] ^ 1);
        else if (shape == Shape::PairLate)
            bytes.back() = static_cast<char>(bytes.back() ^ 1);
        else if (shape != Shape::Framed && !pair)
            bytes.resize(packetHeaderSize);
        if (shape == Shape::Garbage)
            bytes.insert(bytes.end(), 40, static_cast<char>(0xab));
        // Outlives the host: packets still pending go back when the
        // receiver is destroyed, before the host's other members.
        // No cache: a packet is freed when its last holder lets it go, as
        // the feed lets go of each after onPacket, so a packet the receiver
        // kept without a reference of its own is a use after free.
        static SharedPacketFactory factory(1500, 0);
        SharedPacket* packet = factory.construct();
        std::memcpy(packet->payload(), bytes.data(), bytes.size());
        packet->setData(packet->payload(), bytes.size());
        packet->setReceiveTime(Timestamp(watch.now().ticks() - static_cast<std::uint64_t>(lagNs)));
        packet->setReadTime(watch.now());
        packet->setSource(&feeds[feed]);
        receiver.onPacket(*packet);
        packet->release();
    }

    Testing::ManualWatch watch {s_start};
    NetFeed feeds[2];
    // What a client does from inside a warning.
    std::function<void()> onWarningDo;
    std::vector<std::string> lines;
    bool afterLooking = false;
    HandlerSettings handlerSettings;
    Handler handler {handlerSettings};
    const std::string source = "310";
    ChannelEvents events {handler, handlerSettings, source};
    std::uint64_t visit_ = 0;
    // Last: constructed after, and destroyed before, what it reports to.
    IncrementalReceiver<ReceiverHost> receiver;
};

// One step: the watch moves by advanceNs, then packet `seqNumber` is read,
// received lagNs before now (a reader behind its socket), or with seqNumber
// 0 the timed check runs (after looking: every socket has been read up to
// roundAgoNs before now), or with `halt` a callback has stopped the run,
// or with `reset` the receiver is reset (a new run). Packets come from feed
// A, or B with `feed` 1, framed or in the `shape` of a copy that does not
// frame.
struct Step
{
    std::uint32_t seqNumber;
    std::int64_t advanceNs = 0;
    bool halt = false;
    std::int64_t roundAgoNs = 0;
    int feed = 0;
    std::int64_t lagNs = 0;
    Shape shape = Shape::Framed;
    bool reset = false;
};

constexpr std::int64_t s_ms = 1000000;

struct StepCase
{
    const char* name;
    std::uint32_t maxInterval;
    std::vector<Step> steps;
    std::vector<std::string> expected;
};

// Runs each case on a fresh receiver (wait 10 ms), deciding after looking
// or not, and compares the lines.
inline void runSteps(const std::vector<StepCase>& cases, bool afterLooking)
{
    for (const StepCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RealtimeFeedSettings settings;
        settings.outOfOrderPacketMaxInterval = c.maxInterval;
        settings.lostPacketWaitTime = 10000;
        ReceiverHost host(settings);
        host.afterLooking = afterLooking;
        for (const Step& step : c.steps)
        {
            host.watch.advance(step.advanceNs);
            if (step.reset)
                host.receiver.reset();
            else if (step.halt)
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

}
