// Strays and real jumps on the incremental feeds, live on loopback (channel
// 310, interval 100, wait 10 ms): each row is a script of book packets,
// heartbeats, pauses and waits for what the client is told, and gives the
// receiver's give-ups, the BadPacket errors, the warnings and the packets
// processed. A lone stray never becomes the stream: far from it, it waits
// aside for a second datagram and goes after three waits (told at the next
// arrival), so the client gets what the run without it gives; within the
// interval it is held as any packet, and the real packet of its number
// doubts it (told). Two strays in sequence on a quiet channel are followed
// (a gap), and the real stream, far below them, is switched back to once
// the strays fell silent for the wait (told). A real jump is followed on
// its twin's copy, or on its next packet after the wait; copies later than
// a give-up stay old. A replay of the live log gives the same callbacks.
#include "cme/base/Logger.h"
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/BookSession.h"
#include "cme/channel/tests/support/LiveAgainstReplay.h"
#include "cme/channel/tests/support/RealtimeRig.h"
#include "cme/channel/tests/support/ReplaySession.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;
using Testing::liveSession;
using Testing::replayed;
using Testing::text;
using Testing::withoutSources;
using Packets = std::vector<std::vector<char>>;
using Clock = std::chrono::steady_clock;

// The LineRecorder that also keeps the receiver's give-ups and the
// BadPacket errors apart. The receiver's own error (far packets dropped)
// is left out of the lines: a replay does not run the receiver. A switch
// or a doubt is realtime processing's, which a replay repeats.
class StrayRecorder : public Testing::LineRecorder
{
public:
    void onWarning(Handler& handler, const IssueArgs& args) override
    {
        if (args.text().rfind("Cannot wait for packet", 0) == 0)
        {
            std::lock_guard<std::mutex> hold(mutex_);
            giveUps_.push_back(args.text());
        }
        LineRecorder::onWarning(handler, args);
    }
    void onError(Handler& handler, const IssueArgs& args) override
    {
        if (args.text().find(", were dropped: ") == std::string::npos)
            LineRecorder::onError(handler, args);
        if (args.id() != Issue::BadPacket)
            return;
        std::lock_guard<std::mutex> hold(mutex_);
        errors_.push_back(args.source() + ": " + args.text());
    }
    void onEndOfPacket(Handler& handler, const NetPacket& packet) override
    {
        LineRecorder::onEndOfPacket(handler, packet);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ended_.push_back(packet.seqNumber());
        }
        changed_.notify_all();
    }

    // Until the packet of this number has been processed.
    bool waitForEnd(std::uint32_t seqNumber)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(30), [&] {
            return std::find(ended_.begin(), ended_.end(), seqNumber) != ended_.end();
        });
    }
    Lines giveUps()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return giveUps_;
    }
    Lines errors()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Lines giveUps_;
    Lines errors_;
    std::vector<std::uint32_t> ended_;
};

// A handler logging to `directory`, waiting for a packet out of order over
// an interval of 100, on `layout`, and a sender to its A and B feeds.
struct StrayRig
{
    StrayRig(const std::string& directory, unsigned portBase, const Packets& packets,
             RealtimeFeedLayout::Enum layout)
        : rig(directory, portBase, packets, {}, 0, false, live,
              [layout](HandlerSettings& s) {
                  s.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 100;
                  s.feedSettings.incrementalFeeds.layout = layout;
              })
        , withB(layout != RealtimeFeedLayout::FeedAOnly)
    {
    }

    bool start() { return rig.handler.start(liveSession()); }
    void sendA(const std::vector<char>& bytes) { sendTo(rig.connections[0], bytes); }
    // Unless the layout is FeedAOnly.
    void sendB(const std::vector<char>& bytes)
    {
        if (withB)
            sendTo(rig.connections[1], bytes);
    }
    // The client's lines, the handler stopped.
    Lines stop()
    {
        rig.handler.stop();
        return live.take();
    }

    StrayRecorder live;
    Testing::LoggedHandler rig;
    const bool withB;

private:
    void sendTo(const Testing::TestConnection& feed, const std::vector<char>& bytes)
    {
        sender.send(feed.ip, static_cast<int>(feed.port), text(bytes));
    }

    Quarn::Testing::MulticastSender sender;
};

// One step of a script. Packets sent in a row follow each other 100 µs
// apart, each on A then on B.
struct Step
{
    enum Kind
    {
        // Book packets first..last (bookSession's).
        Real,
        // Heartbeats numbered first..last: strays, or a sender's jump.
        Heartbeat,
        // The sender pauses: the script's own timing.
        Pause,
        // Until the packet numbered first has been processed.
        WaitForPacket,
        // Until the warning of the gap [first,last] is told.
        WaitForGap
    };
    Kind kind;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool toA = true;
    bool toB = true;
    int pauseMs = 0;
};

Step reals(std::uint32_t first, std::uint32_t last) { return {Step::Real, first, last}; }
Step realOnA(std::uint32_t seqNumber) { return {Step::Real, seqNumber, seqNumber, true, false}; }
Step realsOnB(std::uint32_t first, std::uint32_t last) { return {Step::Real, first, last, false, true}; }
Step stray(std::uint32_t seqNumber) { return {Step::Heartbeat, seqNumber, seqNumber, true, false}; }
Step jump(std::uint32_t first, std::uint32_t last) { return {Step::Heartbeat, first, last}; }
Step jumpOnA(std::uint32_t seqNumber) { return {Step::Heartbeat, seqNumber, seqNumber, true, false}; }
Step jumpOnB(std::uint32_t first, std::uint32_t last) { return {Step::Heartbeat, first, last, false, true}; }
Step pause(int ms) { return {Step::Pause, 0, 0, true, true, ms}; }
Step waitFor(std::uint32_t seqNumber) { return {Step::WaitForPacket, seqNumber}; }
Step waitForGap(std::uint32_t first, std::uint32_t last) { return {Step::WaitForGap, first, last}; }

std::string gap(std::uint32_t first, std::uint32_t last)
{
    return "onWarning 6 Gap [" + std::to_string(first) + "," + std::to_string(last)
        + "] detected in incremental data. ";
}

std::string waitOut(std::uint32_t expected, const std::string& pending)
{
    return "Cannot wait for packet #" + std::to_string(expected)
        + " any more. Packet wait time is out. Pending packets are [" + pending + "]. ";
}

std::string followed(std::uint32_t expected, const std::string& pending)
{
    return "Cannot wait for packet #" + std::to_string(expected)
        + " any more. Packets far ahead are confirmed by a second datagram: the stream goes on from them. Pending "
          "packets are ["
        + pending + "]. ";
}

std::string dropped(std::uint32_t count, std::uint32_t lowest, std::uint32_t highest, std::uint32_t expected)
{
    return "310: " + std::to_string(count) + " packet(s) numbered from " + std::to_string(lowest) + " to "
        + std::to_string(highest) + " of channel 310, far from the packet expected #" + std::to_string(expected)
        + ", were dropped: neither a copy on the other feed nor a packet in sequence while the numbering followed "
          "was silent for the wait confirmed them. ";
}

std::string switched(std::uint32_t last, std::uint32_t from)
{
    return "310IA: Channel 310 leaves the numbering handed on up to packet #" + std::to_string(last)
        + " for the one from packet #" + std::to_string(from)
        + ", which a second datagram confirmed (its copy on the other feed, "
          "or the next packet in sequence once the numbering left was silent for the wait): what the numbering left gave the books is void. ";
}

std::string doubted(std::uint32_t seqNumber)
{
    return "310IA: Packet #" + std::to_string(seqNumber)
        + " of channel 310 received on feed 310IA differs from the packet of its number handed on from feed 310IA: "
          "one of the two is no packet of the stream, and nothing tells which; the securities it touched are "
          "reset. ";
}

// Which feed's copy came first is up to the scheduler: B's is written as
// A's.
Lines eitherFeed(Lines lines)
{
    for (std::string& line : lines)
    {
        for (std::size_t at = line.find("310IB"); at != std::string::npos; at = line.find("310IB", at))
            line.replace(at, 5, "310IA");
    }
    return lines;
}

Lines warnings(const Lines& lines)
{
    Lines kept;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
                 [](const std::string& line) { return line.rfind("onWarning ", 0) == 0; });
    return kept;
}

std::ptrdiff_t processed(const Lines& lines, std::uint32_t seqNumber)
{
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("onPacket " + std::to_string(seqNumber) + " ", 0) == 0;
    });
}

// The first message line of the packet of this number processed first.
std::string firstMessage(const Lines& lines, std::uint32_t seqNumber)
{
    auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& packet) {
        return packet.rfind("onPacket " + std::to_string(seqNumber) + " ", 0) == 0;
    });
    line = std::find_if(line, lines.end(),
                        [](const std::string& message) { return message.rfind("onMessage ", 0) == 0; });
    return line == lines.end() ? std::string() : *line;
}

// A gap between two packets sent in a row that reaches the default wait,
// less a margin, makes another script: a busy machine may stall the sender.
constexpr auto s_stall = std::chrono::milliseconds(9);

struct LiveRun
{
    Lines lines;
    Lines giveUps;
    Lines errors;
    // No two packets sent in a row were s_stall apart.
    bool timely = true;
};

// The number of the last packet the script sends.
std::uint32_t lastSent(const std::vector<Step>& script)
{
    std::uint32_t last = 0;
    for (const Step& step : script)
    {
        if (step.kind == Step::Real || step.kind == Step::Heartbeat)
            last = step.last;
    }
    return last;
}

// Runs the script with book packets 1 to `books`; the lines once the last
// packet sent has been processed and the handler stopped.
LiveRun runLive(const std::string& directory, unsigned portBase, const std::vector<Step>& script,
                RealtimeFeedLayout::Enum layout, std::uint32_t books)
{
    const Packets packets = Testing::bookSession(books, 3);
    StrayRig run(directory, portBase, packets, layout);
    StrayRecorder& live = run.live;
    EXPECT_TRUE(run.start());
    bool timely = true;
    std::optional<Clock::time_point> lastSend;
    Clock::time_point next = Clock::now();
    for (const Step& step : script)
    {
        switch (step.kind)
        {
        case Step::Pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
            lastSend.reset();
            continue;
        case Step::WaitForPacket:
            EXPECT_TRUE(live.waitForEnd(step.first)) << step.first;
            lastSend.reset();
            continue;
        case Step::WaitForGap:
            EXPECT_TRUE(live.waitForLine(gap(step.first, step.last))) << gap(step.first, step.last);
            lastSend.reset();
            continue;
        case Step::Real:
        case Step::Heartbeat:
            break;
        }
        if (!lastSend)
            next = Clock::now();
        for (std::uint32_t seqNumber = step.first;; ++seqNumber)
        {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(100);
            const Clock::time_point now = Clock::now();
            if (lastSend && now - *lastSend >= s_stall)
                timely = false;
            lastSend = now;
            const std::vector<char> bytes =
                step.kind == Step::Real ? packets.at(seqNumber - 1) : Testing::heartbeatPacket(seqNumber);
            if (step.toA)
                run.sendA(bytes);
            if (step.toB)
                run.sendB(bytes);
            if (seqNumber == step.last)
                break;
        }
    }
    EXPECT_TRUE(live.waitForEnd(lastSent(script))) << "the last packet, " << lastSent(script);
    const Lines lines = run.stop();
    return LiveRun {lines, live.giveUps(), live.errors(), timely};
}

// A run the sender kept to the script's pace (at most ten tries), into a
// new directory `logs`.
LiveRun runTimely(std::unique_ptr<Quarn::Testing::TempDirectory>& logs, unsigned portBase,
                  const std::vector<Step>& script, RealtimeFeedLayout::Enum layout, std::uint32_t books)
{
    LiveRun run;
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        logs = std::make_unique<Quarn::Testing::TempDirectory>();
        run = runLive(logs->path(), portBase, script, layout, books);
        if (run.timely)
            return run;
    }
    ADD_FAILURE() << "the sender stalled for a wait between two packets in 10 tries";
    return run;
}

constexpr RealtimeFeedLayout::Enum s_both = RealtimeFeedLayout::BothFeedsWithArbitrage;
constexpr RealtimeFeedLayout::Enum s_aOnly = RealtimeFeedLayout::FeedAOnly;

struct Case
{
    const char* name;
    RealtimeFeedLayout::Enum layout;
    std::vector<Step> script;
    Lines giveUps;
    // "<source>: <text>", with B's feed written as A's (eitherFeed).
    Lines errors;
    // The client's warnings, in order.
    Lines warnings;
    // Heartbeats processed (each once); the others never are.
    std::vector<std::uint32_t> heartbeatsHanded;
    // Book packets never processed (the others are, once each).
    std::uint32_t lostFrom = 0;
    std::uint32_t lostTo = 0;
    // Books, packets, messages and warnings as in the run without the
    // heartbeats.
    bool asWithoutStrays = false;
};

void check(const Case& c, unsigned port)
{
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> books;
    std::vector<std::uint32_t> heartbeats;
    for (const Step& step : c.script)
    {
        for (std::uint32_t seqNumber = step.first; seqNumber <= step.last && step.kind == Step::Real; ++seqNumber)
            books.push_back(seqNumber);
        for (std::uint32_t seqNumber = step.first; step.kind == Step::Heartbeat; ++seqNumber)
        {
            heartbeats.push_back(seqNumber);
            if (seqNumber == step.last)
                break;
        }
    }
    const std::uint32_t highest = *std::max_element(books.begin(), books.end());
    std::unique_ptr<Quarn::Testing::TempDirectory> logs;
    const LiveRun run = runTimely(logs, port, c.script, c.layout, highest);
    EXPECT_EQ(c.giveUps, run.giveUps);
    EXPECT_EQ(c.errors, eitherFeed(run.errors));
    EXPECT_EQ(c.warnings, warnings(run.lines));
    for (const std::uint32_t seqNumber : books)
    {
        const bool lost = seqNumber >= c.lostFrom && seqNumber <= c.lostTo;
        EXPECT_EQ(lost ? 0 : 1, processed(run.lines, seqNumber)) << seqNumber;
    }
    for (const std::uint32_t seqNumber : heartbeats)
    {
        const bool handed =
            std::find(c.heartbeatsHanded.begin(), c.heartbeatsHanded.end(), seqNumber) != c.heartbeatsHanded.end();
        const bool book = std::find(books.begin(), books.end(), seqNumber) != books.end();
        if (!book)
        {
            EXPECT_EQ(handed ? 1 : 0, processed(run.lines, seqNumber)) << seqNumber;
        }
        // Of a book packet's number: handed on instead of it.
        if (handed)
        {
            EXPECT_EQ("onMessage 12", firstMessage(run.lines, seqNumber).substr(0, 12)) << seqNumber;
        }
    }
    if (c.asWithoutStrays)
    {
        std::vector<Step> without;
        std::copy_if(c.script.begin(), c.script.end(), std::back_inserter(without),
                     [](const Step& step) { return step.kind != Step::Heartbeat; });
        std::unique_ptr<Quarn::Testing::TempDirectory> referenceLogs;
        const LiveRun reference = runTimely(referenceLogs, port + 10, without, c.layout, highest);
        EXPECT_EQ(withoutSources(reference.lines), withoutSources(run.lines));
    }
    EXPECT_EQ(run.lines, replayed(logs->path()));
}

void checkAll(const std::vector<Case>& cases, unsigned port)
{
    for (const Case& c : cases)
    {
        check(c, port);
        port += 20;
    }
}

// A lone stray, or two in sequence amid traffic, waits aside for a second
// datagram that never comes: nothing is given up, and three waits after it
// came the next arrival drops it (told). 2^32-1 right after the join lies
// in the numbering's past (down to its first number less the interval): an
// old number, dropped untold.
TEST(StrayPacket, AStrayAloneChangesNothing)
{
    const std::vector<Step> busy {reals(1, 7), stray(1000007), reals(8, 60), pause(40), reals(61, 61)};
    const std::vector<Step> quiet {reals(1, 7), waitFor(7), stray(1000007), pause(40), reals(8, 61)};
    checkAll(
        {
            {"far ahead amid traffic", s_both, busy, {}, {dropped(1, 1000007, 1000007, 61)}, {}, {}, 0, 0, true},
            {"far ahead amid traffic, FeedAOnly", s_aOnly, busy, {}, {dropped(1, 1000007, 1000007, 61)}, {}, {}, 0, 0,
             true},
            {"far ahead on a quiet channel", s_both, quiet, {}, {dropped(1, 1000007, 1000007, 8)}, {}, {}, 0, 0, true},
            {"far ahead on a quiet channel, FeedAOnly", s_aOnly, quiet, {}, {dropped(1, 1000007, 1000007, 8)}, {}, {},
             0, 0, true},
            {"2^32-1 amid traffic", s_both,
             {reals(1, 7), stray(4294967295u), reals(8, 60), pause(40), reals(61, 61)}, {}, {}, {}, {}, 0, 0, true},
            {"2^32-1 on a quiet channel, FeedAOnly", s_aOnly,
             {reals(1, 7), waitFor(7), stray(4294967295u), pause(40), reals(8, 61)}, {}, {}, {}, {}, 0, 0, true},
            {"two in sequence amid traffic", s_both,
             {reals(1, 7), stray(1000007), stray(1000008), reals(8, 60), pause(40), reals(61, 61)}, {},
             {dropped(2, 1000007, 1000008, 61)}, {}, {}, 0, 0, true},
        },
        40000);
}

// Two strays in sequence once the channel was quiet for the wait are what
// a real jump on one feed looks like: followed (one give-up, one gap). The
// real stream, far below them, comes back on both feeds once the strays
// fell silent for the wait: the second packet in sequence on A (the feed
// that began the strays' numbering) switches back to it, told, and every
// real packet is processed. A stray as the run's first datagram is the
// join, left alike.
TEST(StrayPacket, StraysFollowedAreLeftByASwitch)
{
    const std::vector<Step> pair {reals(1, 7),          waitFor(7), pause(20), stray(1000007), stray(1000008),
                                  waitForGap(8, 1000007), pause(20), reals(8, 60)};
    checkAll(
        {
            {"two in sequence on a quiet channel", s_both, pair, {followed(8, "1000007,1000008")},
             {switched(1000008, 8)}, {gap(8, 1000007), gap(8, 8)}, {1000007, 1000008}},
            {"two in sequence on a quiet channel, FeedAOnly", s_aOnly, pair, {followed(8, "1000007,1000008")},
             {switched(1000008, 8)}, {gap(8, 1000007), gap(8, 8)}, {1000007, 1000008}},
            {"the run's first datagram", s_both, {stray(1000007), waitFor(1000007), pause(20), reals(1, 60)}, {},
             {switched(1000007, 1)}, {}, {1000007}},
        },
        40200);
}

// A stray within the interval is held as an early packet: amid traffic it
// is handed on in its turn, and the real packet of its number, which comes
// after it, doubts it (told); on a quiet channel the wait gives its hole up
// first (one gap), and the real packets up to its number are old.
TEST(StrayPacket, AStrayWithinTheIntervalIsDoubted)
{
    checkAll(
        {
            {"amid traffic", s_both, {reals(1, 7), stray(57), reals(8, 60)}, {}, {doubted(57)}, {}, {57}},
            {"on a quiet channel", s_both, {reals(1, 7), waitFor(7), stray(57), waitForGap(8, 57), reals(8, 60)},
             {waitOut(8, "57")}, {doubted(57)}, {gap(8, 57)}, {57}, 8, 56},
        },
        40300);
}

// What the plain rule gives the real stream: a jump on both feeds is
// followed on the twin's copy; on one feed, on its next packet once the old
// numbering was silent for the wait; a twin lagging behind a jump, or
// behind the join, sends numbers that are old; a late copy after a give-up
// stays old.
TEST(StrayPacket, TheRealStreamGoesOnAsThePlainRuleSays)
{
    const std::vector<Step> oneFeed {reals(1, 7),          waitFor(7), jumpOnA(1000000), pause(20), jumpOnA(1000001),
                                     waitFor(1000001), jumpOnA(1000002)};
    checkAll(
        {
            {"a jump on both feeds", s_both,
             {reals(1, 7), waitFor(7), jump(1000000, 1000000), waitFor(1000000), jump(1000001, 1000002)},
             {followed(8, "1000000")}, {}, {gap(8, 1000000)}, {1000000, 1000001, 1000002}},
            {"a jump on one feed, then silence, FeedAOnly", s_aOnly, oneFeed, {followed(8, "1000000,1000001")}, {},
             {gap(8, 1000000)}, {1000000, 1000001, 1000002}},
            {"a jump on A, B silent", s_both, oneFeed, {followed(8, "1000000,1000001")}, {}, {gap(8, 1000000)},
             {1000000, 1000001, 1000002}},
            {"a twin lagging behind a far jump", s_both,
             {reals(1, 7), waitFor(7), jumpOnA(1000000), pause(20), jumpOnA(1000001), waitFor(1000001),
              jumpOnB(1000000, 1000001), jump(1000002, 1000002)},
             {followed(8, "1000000,1000001")}, {}, {gap(8, 1000000)}, {1000000, 1000001, 1000002}},
            {"a twin lagging behind a jump within the interval", s_both,
             {reals(1, 7), waitFor(7), realOnA(57), waitForGap(8, 57), realsOnB(8, 58), realOnA(58)},
             {waitOut(8, "57")}, {}, {gap(8, 57)}, {}, 8, 56},
            {"a twin lagging behind the join", s_both, {realOnA(11), waitFor(11), realsOnB(1, 11), reals(12, 20)}, {},
             {}, {}, {}, 1, 10},
            {"a late copy after a loss", s_both,
             {reals(1, 7), waitFor(7), reals(9, 11), waitForGap(8, 9), realOnA(8), reals(12, 12)},
             {waitOut(8, "9,10,11")}, {}, {gap(8, 9)}, {}, 8, 8},
        },
        40400);
}

}
}
