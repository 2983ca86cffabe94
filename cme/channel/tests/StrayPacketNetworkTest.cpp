// One framed packet numbered ahead on feed A only, live on loopback: a
// heartbeat numbered 57, 1,000,007 or 2^32-1 right after packet 7, feed B
// healthy or the layout FeedAOnly, amid traffic (a packet every 100 µs on
// the feeds) and on a quiet channel (8 and the rest come 20 ms after it).
// Amid traffic the stray is dropped and told (error BadPacket) once its own
// feed goes on below it; nothing is given up and no gap is told, so the
// client gets what the run without it gives. On a quiet channel it is
// taken when its wait runs out (one give-up, one gap) and taken back when
// 8 and 9 come (error BadPacket): every real packet is processed. A replay
// of the log gives the live run again. A real jump (the sender goes on
// from 1,000,000) is still one give-up, within the wait when it is seen on
// one feed only and silence follows; a real loss stays given up. Two in a
// row (30 then 57, 1000007 then 2000007) amid traffic are each dropped and
// told.
#include "cme/base/Logger.h"
#include "cme/channel/Handler.h"
#include "cme/channel/ReplaySettings.h"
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
#include <memory>
#include <mutex>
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

// The LineRecorder that also keeps the receiver's give-ups (which replay
// does not repeat) and the BadPacket errors apart, and lets a test wait for
// an error.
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
        // A take-back is realtime processing's, which a replay repeats.
        if (args.id() != Issue::BadPacket || args.text().find(" is taken back: ") != std::string::npos)
            LineRecorder::onError(handler, args);
        if (args.id() != Issue::BadPacket)
            return;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            errors_.push_back(args.source() + ": " + args.text());
        }
        changed_.notify_all();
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
    bool waitForErrors(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return errors_.size() >= count; });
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

// A handler logging to `directory`, waiting 100 µs for a packet out of
// order, on `layout`, and a sender to its A and B feeds; `lostPacketWait`
// (µs) when not 0, the default otherwise.
struct StrayRig
{
    StrayRig(const std::string& directory, unsigned portBase, const Packets& packets,
             RealtimeFeedLayout::Enum layout = RealtimeFeedLayout::BothFeedsWithArbitrage,
             std::uint32_t lostPacketWait = 0)
        : rig(directory, portBase, packets, {}, 0, false, live,
              [layout, lostPacketWait](HandlerSettings& s) {
                  s.feedSettings.incrementalFeeds.outOfOrderPacketMaxInterval = 100;
                  s.feedSettings.incrementalFeeds.layout = layout;
                  if (lostPacketWait != 0)
                      s.feedSettings.incrementalFeeds.lostPacketWaitTime = lostPacketWait;
              })
        , withB(layout != RealtimeFeedLayout::FeedAOnly)
    {
    }

    bool start() { return rig.handler.start(liveSession()); }
    // Starts the handler and sends `packets` in order until the last one
    // is processed; call under ASSERT_NO_FATAL_FAILURE.
    void startWith(const Packets& packets)
    {
        ASSERT_TRUE(start());
        for (const std::vector<char>& packet : packets)
            send(packet);
        ASSERT_TRUE(live.waitForPacket(static_cast<std::uint32_t>(packets.size())));
    }
    void sendA(const std::vector<char>& bytes) { sendTo(rig.connections[0], bytes); }
    void sendB(const std::vector<char>& bytes) { sendTo(rig.connections[1], bytes); }
    // To A, and to B unless the layout is FeedAOnly.
    void send(const std::vector<char>& bytes)
    {
        sendA(bytes);
        if (withB)
            sendB(bytes);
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

// What the stray is sent into.
enum class Traffic
{
    // A packet every 100 µs on the feeds.
    Busy,
    // 1 to 7, the stray, then 20 ms later the rest.
    // As Busy, but B's 8 is sent once A's 8 has exposed the strays (their
    // errors told): a twin read far ahead of A after a stall of the reader
    // would otherwise bring the packet before a stray's number (its
    // neighbour, a second witness of that number) ahead of A's 8.
    BusyTwinAfterA,
    Quiet
};

struct LiveRun
{
    Lines lines;
    Lines giveUps;
    Lines errors;
    // Amid traffic: from the strays on, the sender never stalled for a
    // wait (a busy machine may, which makes a quiet spell of another
    // script).
    bool timely = true;
};

// The default lostPacketWaitTime, less a margin.
constexpr auto s_stall = std::chrono::milliseconds(9);

// Packets 1..packets.size() on A (and B unless FeedAOnly), with the
// `strays` (none, one or several) on A right after 7, in their order, or
// with `atJoin` before 1, the first as the run's first datagram; the
// default wait and interval. Waits for one error per stray.
LiveRun runLive(const std::string& directory, unsigned portBase, const Packets& packets,
                const std::vector<std::uint32_t>& strays, Traffic traffic, RealtimeFeedLayout::Enum layout,
                bool atJoin = false)
{
    StrayRig run(directory, portBase, packets, layout);
    StrayRecorder& live = run.live;
    EXPECT_TRUE(run.start());
    const auto last = static_cast<std::uint32_t>(packets.size());
    if (atJoin && !strays.empty())
    {
        run.sendA(Testing::heartbeatPacket(strays[0]));
        EXPECT_TRUE(live.waitForPacket(strays[0]));
        if (traffic == Traffic::Quiet)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool timely = true;
    // Amid traffic, the time of the last send from the strays on.
    bool watching = false;
    Clock::time_point lastSend;
    const auto sent = [&] {
        const Clock::time_point now = Clock::now();
        if (watching && now - lastSend >= s_stall)
            timely = false;
        lastSend = now;
    };
    Clock::time_point next = Clock::now();
    for (std::uint32_t seqNumber = 1; seqNumber <= last; ++seqNumber)
    {
        if (traffic != Traffic::Quiet)
        {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(100);
        }
        if (seqNumber == 8 && traffic == Traffic::BusyTwinAfterA)
        {
            run.sendA(packets.at(seqNumber - 1));
            sent();
            // A's 8 drops the strays beyond the interval; those within it
            // (a feed may reorder there) go when the twin's copy differs.
            // A's 8 is handed on before B's packets go out: B's 29 read
            // beside a stray 30 before A's 8 would witness it.
            EXPECT_TRUE(live.waitForPacket(8));
            EXPECT_TRUE(live.waitForErrors(static_cast<std::size_t>(
                std::count_if(strays.begin(), strays.end(), [](std::uint32_t stray) { return stray - 8 > 100; }))));
            if (run.withB)
                run.sendB(packets.at(seqNumber - 1));
            sent();
            next = Clock::now();
            continue;
        }
        run.send(packets.at(seqNumber - 1));
        sent();
        if (seqNumber != 7)
            continue;
        if (traffic == Traffic::Quiet)
        {
            EXPECT_TRUE(live.waitForPacket(7));
        }
        for (const std::uint32_t stray : atJoin ? std::vector<std::uint32_t> {} : strays)
            run.sendA(Testing::heartbeatPacket(stray));
        watching = traffic != Traffic::Quiet && !strays.empty();
        lastSend = Clock::now();
        // The quiet spell is the case under test: twice the wait.
        if (traffic == Traffic::Quiet)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The last packet itself: a stray taken ended before it with a higher
    // number.
    EXPECT_TRUE(live.waitForEnd(last));
    if (!strays.empty() && timely)
    {
        EXPECT_TRUE(live.waitForErrors(strays.size()));
    }
    const Lines lines = run.stop();
    return LiveRun {lines, live.giveUps(), live.errors(), timely};
}

// runLive with strays, into a new directory `logs`, until the sender kept
// the pace of the traffic (at most ten tries).
LiveRun runStrays(std::unique_ptr<Quarn::Testing::TempDirectory>& logs, unsigned portBase, const Packets& packets,
                  const std::vector<std::uint32_t>& strays, Traffic traffic, RealtimeFeedLayout::Enum layout,
                  bool atJoin = false)
{
    LiveRun run;
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        logs = std::make_unique<Quarn::Testing::TempDirectory>();
        run = runLive(logs->path(), portBase, packets, strays, traffic, layout, atJoin);
        if (run.timely)
            return run;
    }
    ADD_FAILURE() << "the sender stalled for a wait amid the traffic in 10 tries";
    return run;
}

TEST(StrayPacket, AHeartbeatNumberedAheadOnAOnlyChangesNothing)
{
    struct Case
    {
        const char* name;
        std::uint32_t stray;
        Traffic traffic;
        RealtimeFeedLayout::Enum layout;
    };
    constexpr RealtimeFeedLayout::Enum both = RealtimeFeedLayout::BothFeedsWithArbitrage;
    constexpr RealtimeFeedLayout::Enum aOnly = RealtimeFeedLayout::FeedAOnly;
    const Case cases[] = {
        {"57 amid traffic", 57, Traffic::Busy, both},
        {"1000007 amid traffic", 1000007, Traffic::Busy, both},
        {"2^32-1 amid traffic", 4294967295u, Traffic::Busy, both},
        {"57 amid traffic, FeedAOnly", 57, Traffic::Busy, aOnly},
        {"1000007 amid traffic, FeedAOnly", 1000007, Traffic::Busy, aOnly},
        {"2^32-1 amid traffic, FeedAOnly", 4294967295u, Traffic::Busy, aOnly},
    };
    const Packets packets = Testing::bookSession(60, 3);
    unsigned port = 40000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory referenceLogs;
        const LiveRun reference = runLive(referenceLogs.path(), port, packets, {}, c.traffic, c.layout);
        ASSERT_EQ(Lines {}, reference.giveUps);
        std::unique_ptr<Quarn::Testing::TempDirectory> logs;
        const LiveRun run = runStrays(logs, port + 10, packets, {c.stray}, c.traffic, c.layout);
        port += 20;
        EXPECT_EQ(Lines {}, run.giveUps);
        ASSERT_EQ(1u, run.errors.size());
        // Within the interval (a feed may reorder there) it goes when the
        // real packet of its number comes and differs.
        EXPECT_EQ("310IA: Packet #" + std::to_string(c.stray)
                      + (c.stray - 8 > 100 ? " received on feed 310IA of channel 310 is dropped: the feed went on "
                                             "below it, with packet #8, and no other packet or copy came to confirm "
                                             "its number, so it is no packet of the stream. "
                                           : " received on feed 310IA of channel 310 is dropped: the feed went on "
                                             "below it, and another packet of its number came that differs, so it is "
                                             "no packet of the stream. "),
                  run.errors[0]);
        // Books, packets, messages and warnings as without it: no gap.
        EXPECT_EQ(withoutSources(reference.lines), withoutSources(run.lines));
        EXPECT_EQ(run.lines, replayed(logs->path()));
    }
}

// The lines of a run with the stray taken and taken back, less the lines
// of its gap: from the gap's warning to the take-back's error.
Lines withoutTakenBack(const Lines& lines, std::uint32_t stray)
{
    const std::string gap = "onWarning 6 Gap [8," + std::to_string(stray) + "] detected in incremental data. ";
    const auto from = std::find(lines.begin(), lines.end(), gap);
    const auto to = std::find_if(from, lines.end(), [](const std::string& line) {
        return line.rfind("onError 9 ", 0) == 0 && line.find(" is taken back: ") != std::string::npos;
    });
    if (to == lines.end())
        return lines;
    Lines kept(lines.begin(), from);
    kept.insert(kept.end(), to + 1, lines.end());
    return kept;
}

// On a quiet channel the stray waits for lostPacketWaitTime and is taken
// (the warning, "Gap [8,<n>]", its packet processed under
// ContinueProcessing); 8 and 9 from a feed take it back: the error, then 8
// to 60 processed as without it. Its own feed going on below it within
// the wait (a scheduler that held the sender) drops it as amid traffic.
// Two strays beyond the interval: the lower is taken, the higher dropped
// with the give-up, and the lower taken back.
TEST(StrayPacket, OnAQuietChannelAStrayIsTakenAndTakenBack)
{
    struct Case
    {
        const char* name;
        std::uint32_t stray;
        RealtimeFeedLayout::Enum layout;
        // A second stray right after it on A (0: none).
        std::uint32_t above = 0;
    };
    constexpr RealtimeFeedLayout::Enum both = RealtimeFeedLayout::BothFeedsWithArbitrage;
    constexpr RealtimeFeedLayout::Enum aOnly = RealtimeFeedLayout::FeedAOnly;
    const Case cases[] = {
        {"57", 57, both},
        {"1000007", 1000007, both},
        {"2^32-1", 4294967295u, both},
        {"57, FeedAOnly", 57, aOnly},
        {"1000007, FeedAOnly", 1000007, aOnly},
        {"2^32-1, FeedAOnly", 4294967295u, aOnly},
        {"1000007 then 2000007", 1000007, both, 2000007},
        {"1000007 then 2000007, FeedAOnly", 1000007, aOnly, 2000007},
    };
    const Packets packets = Testing::bookSession(60, 3);
    unsigned port = 40500;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory referenceLogs;
        const LiveRun reference = runLive(referenceLogs.path(), port, packets, {}, Traffic::Quiet, c.layout);
        ASSERT_EQ(Lines {}, reference.giveUps);
        Quarn::Testing::TempDirectory logs;
        std::vector<std::uint32_t> strays {c.stray};
        if (c.above != 0)
            strays.push_back(c.above);
        const LiveRun run = runLive(logs.path(), port + 10, packets, strays, Traffic::Quiet, c.layout);
        port += 20;
        const std::string number = std::to_string(c.stray);
        const std::string above = std::to_string(c.above);
        ASSERT_EQ(strays.size(), run.errors.size());
        ASSERT_GE(1u, run.giveUps.size());
        if (run.giveUps.empty())
        {
            // Within the interval (a feed may reorder there) a stray goes
            // when the real packet of its number comes and differs.
            for (std::size_t index = 0; index < strays.size(); ++index)
                EXPECT_EQ("310IA: Packet #" + std::to_string(strays[index])
                              + (strays[index] - 8 > 100
                                     ? " received on feed 310IA of channel 310 is dropped: the feed went on below "
                                       "it, with packet #8, and no other packet or copy came to confirm its number, "
                                       "so it is no packet of the stream. "
                                     : " received on feed 310IA of channel 310 is dropped: the feed went on below "
                                       "it, and another packet of its number came that differs, so it is no packet "
                                       "of the stream. "),
                          run.errors[index]);
        }
        else
        {
            EXPECT_EQ("Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [" + number
                          + (c.above != 0 ? "," + above : std::string()) + "]. ",
                      run.giveUps[0]);
            // The lone packet held above the one taken goes with the
            // give-up.
            if (c.above != 0)
            {
                EXPECT_EQ("310IA: Packet #" + above
                              + " received on feed 310IA of channel 310 is dropped: it was held alone above packet #"
                              + number
                              + ", which the give-up of packet #8 went on from, and no other packet or copy came to "
                                "confirm its number, so it is no packet of the stream. ",
                          run.errors[0]);
            }
            EXPECT_EQ(": Packet #" + number
                          + " of channel 310 is taken back: the stream went on below it in sequence from packet #8, "
                            "and no other packet or copy came to confirm its number, so it is no packet of the "
                            "stream; the gap [8,"
                          + number + "] told before it is void. ",
                      run.errors.back().substr(run.errors.back().find(':')));
            EXPECT_EQ(1, std::count(run.lines.begin(), run.lines.end(),
                                    "onWarning 6 Gap [8," + number + "] detected in incremental data. "));
        }
        // Books, packets, messages and warnings as without it, less the
        // gap's own lines.
        EXPECT_EQ(withoutSources(reference.lines), withoutSources(withoutTakenBack(run.lines, c.stray)));
        EXPECT_EQ(run.lines, replayed(logs.path()));
    }
}

// The very first datagram of the run is a stray on A: handed on at once
// as the join (ContinueProcessing: its packet processed, the join's gap
// [1,<n>] untold as any join's),
// then taken back when A goes on in sequence below it, 1 and 2 (error
// BadPacket): 1 to 60 are processed as without it, no second gap is told.
// Amid traffic and after a quiet spell of twice the wait; B, when joined,
// is no evidence, and its copies change nothing.
TEST(StrayPacket, AStrayAsTheFirstDatagramIsTakenBackByItsOwnFeed)
{
    struct Case
    {
        const char* name;
        std::uint32_t stray;
        Traffic traffic;
        RealtimeFeedLayout::Enum layout;
    };
    constexpr RealtimeFeedLayout::Enum both = RealtimeFeedLayout::BothFeedsWithArbitrage;
    constexpr RealtimeFeedLayout::Enum aOnly = RealtimeFeedLayout::FeedAOnly;
    const Case cases[] = {
        {"1000007 amid traffic", 1000007, Traffic::Busy, both},
        {"2^32-1 amid traffic", 4294967295u, Traffic::Busy, both},
        {"1000007 then quiet", 1000007, Traffic::Quiet, both},
        {"2^32-1 then quiet", 4294967295u, Traffic::Quiet, both},
        {"1000007 amid traffic, FeedAOnly", 1000007, Traffic::Busy, aOnly},
        {"2^32-1 amid traffic, FeedAOnly", 4294967295u, Traffic::Busy, aOnly},
        {"1000007 then quiet, FeedAOnly", 1000007, Traffic::Quiet, aOnly},
        {"2^32-1 then quiet, FeedAOnly", 4294967295u, Traffic::Quiet, aOnly},
    };
    const Packets packets = Testing::bookSession(60, 3);
    unsigned port = 40120;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory referenceLogs;
        const LiveRun reference = runLive(referenceLogs.path(), port, packets, {}, c.traffic, c.layout);
        ASSERT_EQ(Lines {}, reference.giveUps);
        std::unique_ptr<Quarn::Testing::TempDirectory> logs;
        const LiveRun run = runStrays(logs, port + 10, packets, {c.stray}, c.traffic, c.layout, true);
        port += 20;
        const std::string number = std::to_string(c.stray);
        EXPECT_EQ(Lines {}, run.giveUps);
        ASSERT_EQ(1u, run.errors.size());
        EXPECT_EQ(": Packet #" + number
                      + " of channel 310 is taken back: the stream went on below it in sequence from packet #1, and "
                        "no other packet or copy came to confirm its number, so it is no packet of the stream; the "
                        "stream is joined from packet #1. ",
                  run.errors[0].substr(run.errors[0].find(':')));
        // The stray was the join (its gap untold, as the join's): its
        // packet, then the take-back; then books, packets, messages and
        // warnings as without it.
        const auto takenBack = std::find_if(run.lines.begin(), run.lines.end(), [](const std::string& line) {
            return line.rfind("onError 9 ", 0) == 0 && line.find(" is taken back: ") != std::string::npos;
        });
        ASSERT_NE(run.lines.end(), takenBack);
        EXPECT_EQ("onPacket " + number + " 310IA", run.lines[0]);
        const auto joined = [](Lines lines) {
            lines.erase(std::remove(lines.begin(), lines.end(), "onRealtimeProcessing"), lines.end());
            return withoutSources(lines);
        };
        EXPECT_EQ(joined(reference.lines), joined(Lines(takenBack + 1, run.lines.end())));
        EXPECT_EQ(run.lines, replayed(logs->path()));
    }
}

// Of the packets first..last, those below `from` are not processed, and
// each of the others once.
void expectProcessedFrom(const Lines& lines, std::uint32_t first, std::uint32_t from, std::uint32_t last)
{
    for (std::uint32_t seqNumber = first; seqNumber <= last; ++seqNumber)
    {
        SCOPED_TRACE(seqNumber);
        EXPECT_EQ(seqNumber < from ? 0 : 1, std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                      return line.rfind("onPacket " + std::to_string(seqNumber) + " ", 0) == 0;
                  }));
    }
}

// A real first packet, its twin lagging behind: A's first datagram is 11,
// then B delivers 1 to 11 (older numbers of the stream, on the twin: no
// evidence), then both go on to 20. Nothing is told or taken back, nothing
// below 11 is processed, and the replay agrees. The twin's lag is within
// the wait: a pair below the join that comes later than the wait after it
// takes the join back, so the wait is long here (10 s) and a busy machine
// stalling the sender between 11 and B's 1 changes nothing.
TEST(StrayPacket, AtTheJoinTheTwinLaggingBehindChangesNothing)
{
    Quarn::Testing::TempDirectory logs;
    const Packets packets = Testing::bookSession(20, 3);
    StrayRig run(logs.path(), 40900, packets, RealtimeFeedLayout::BothFeedsWithArbitrage, 10000000);
    StrayRecorder& live = run.live;
    ASSERT_TRUE(run.start());
    run.sendA(packets.at(10));
    ASSERT_TRUE(live.waitForPacket(11));
    for (std::uint32_t seqNumber = 1; seqNumber <= 20; ++seqNumber)
    {
        run.sendB(packets.at(seqNumber - 1));
        if (seqNumber > 11)
            run.sendA(packets.at(seqNumber - 1));
    }
    ASSERT_TRUE(live.waitForEnd(20));
    const Lines lines = run.stop();
    EXPECT_EQ(Lines {}, live.errors());
    EXPECT_EQ(Lines {}, live.giveUps());
    expectProcessedFrom(lines, 1, 11, 20);
    EXPECT_EQ(lines, replayed(logs.path()));
}

// A real 57 on A after its loss of 8 to 56, B silent: given up when its
// wait runs out and processed (ContinueProcessing). Then the twin, lagging
// behind by more than the wait, delivers 8 to 58 in sequence. No rule tells
// this from a stray 57 on a quiet channel; the rule takes it for a stray:
// the take-back is told, 57's book messages make it a gap at 8 ("Gap
// [8,8]", the books reset by the policy), and 8 to 58 are all processed,
// 57 again in its turn.
TEST(StrayPacket, ATwinLaggingBehindARealJumpIsATakeBackThatIsTold)
{
    Quarn::Testing::TempDirectory logs;
    const Packets packets = Testing::bookSession(58, 3);
    StrayRig run(logs.path(), 40910, packets);
    StrayRecorder& live = run.live;
    ASSERT_TRUE(run.start());
    for (std::uint32_t seqNumber = 1; seqNumber <= 7; ++seqNumber)
        run.send(packets.at(seqNumber - 1));
    ASSERT_TRUE(live.waitForPacket(7));
    run.sendA(packets.at(56));
    ASSERT_TRUE(live.waitForPacket(57));
    for (std::uint32_t seqNumber = 8; seqNumber <= 58; ++seqNumber)
        run.sendB(packets.at(seqNumber - 1));
    run.sendA(packets.at(57));
    ASSERT_TRUE(live.waitForEnd(58));
    const Lines lines = run.stop();
    ASSERT_EQ(1u, live.errors().size());
    EXPECT_NE(std::string::npos, live.errors()[0].find("Packet #57 of channel 310 is taken back"));
    ASSERT_EQ(Lines {"Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [57]. "},
              live.giveUps());
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "onWarning 6 Gap [8,57] detected in incremental data. "));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "onWarning 6 Gap [8,8] detected in incremental data. "));
    for (std::uint32_t seqNumber = 8; seqNumber <= 58; ++seqNumber)
    {
        SCOPED_TRACE(seqNumber);
        EXPECT_EQ(seqNumber == 57 ? 2 : 1, std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                      return line.rfind("onPacket " + std::to_string(seqNumber) + " ", 0) == 0;
                  }));
    }
    EXPECT_EQ(lines, replayed(logs.path()));
}

// A run of the jump tests: its name and the feeds it uses.
struct LayoutCase
{
    const char* name;
    RealtimeFeedLayout::Enum layout;
};

// The sender jumps: 1..7, then 1000000 onwards on both feeds (or A alone).
// One give-up, one gap, and the new numbering goes on; the replay agrees.
TEST(StrayPacket, ARealJumpIsStillGivenUp)
{
    const LayoutCase cases[] = {
        {"both feeds", RealtimeFeedLayout::BothFeedsWithArbitrage},
        {"FeedAOnly", RealtimeFeedLayout::FeedAOnly},
    };
    unsigned port = 40300;
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory logs;
        const Packets packets = Testing::bookSession(7, 3);
        StrayRig run(logs.path(), port, packets, c.layout);
        StrayRecorder& live = run.live;
        port += 10;
        ASSERT_NO_FATAL_FAILURE(run.startWith(packets));
        for (std::uint32_t seqNumber = 1000000; seqNumber <= 1000002; ++seqNumber)
            run.send(Testing::heartbeatPacket(seqNumber));
        ASSERT_TRUE(live.waitForPacket(1000002));
        const Lines lines = run.stop();
        const Lines giveUps = live.giveUps();
        ASSERT_EQ(1u, giveUps.size());
        EXPECT_EQ(0u, giveUps[0].rfind("Cannot wait for packet #8 any more. ", 0)) << giveUps[0];
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "onWarning 6 Gap [8,1000000] detected in incremental data. "));
        EXPECT_EQ(Lines {}, live.errors());
        EXPECT_EQ(lines, replayed(logs.path()));
    }
}

// The sender jumps to 1000000 and falls silent; it is seen on one feed only
// (FeedAOnly, or B silent from 8 on): given up when its wait runs out, not
// when its successor comes, which is then applied. Its successor confirms
// it: the old numbering does not come back.
TEST(StrayPacket, ARealJumpOnOneFeedThenSilenceIsGivenUpWithinTheWait)
{
    const LayoutCase cases[] = {
        {"FeedAOnly", RealtimeFeedLayout::FeedAOnly},
        {"both feeds, B silent after 7", RealtimeFeedLayout::BothFeedsWithArbitrage},
    };
    unsigned port = 40700;
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory logs;
        const Packets packets = Testing::bookSession(7, 3);
        StrayRig run(logs.path(), port, packets, c.layout);
        StrayRecorder& live = run.live;
        port += 10;
        ASSERT_NO_FATAL_FAILURE(run.startWith(packets));
        run.sendA(Testing::heartbeatPacket(1000000));
        // Nothing else comes until it is given up.
        ASSERT_TRUE(live.waitForPacket(1000000));
        for (std::uint32_t seqNumber = 1000001; seqNumber <= 1000002; ++seqNumber)
            run.sendA(Testing::heartbeatPacket(seqNumber));
        ASSERT_TRUE(live.waitForPacket(1000002));
        const Lines lines = run.stop();
        ASSERT_EQ(Lines {"Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [1000000]. "},
                  live.giveUps());
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "onWarning 6 Gap [8,1000000] detected in incremental data. "));
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "onPacket 1000002 310IA"));
        EXPECT_EQ(Lines {}, live.errors());
        EXPECT_EQ(lines, replayed(logs.path()));
    }
}

// A real loss: 8 lost on both feeds, 9 onwards come, 8 is given up; a
// single late 8 then stays old: nothing is taken back.
TEST(StrayPacket, ALateCopyAfterARealLossStaysOld)
{
    Quarn::Testing::TempDirectory logs;
    const Packets packets = Testing::bookSession(12, 3);
    StrayRig run(logs.path(), 40800, packets);
    StrayRecorder& live = run.live;
    ASSERT_TRUE(run.start());
    for (std::uint32_t seqNumber = 1; seqNumber <= 11; ++seqNumber)
    {
        if (seqNumber != 8)
            run.send(packets.at(seqNumber - 1));
    }
    ASSERT_TRUE(live.waitForPacket(11));
    run.sendA(packets.at(7));
    run.send(packets.at(11));
    ASSERT_TRUE(live.waitForPacket(12));
    const Lines lines = run.stop();
    // 10 and 11 may come after the give-up on a busy machine.
    const Lines giveUps = live.giveUps();
    ASSERT_EQ(1u, giveUps.size());
    EXPECT_EQ(0u, giveUps[0].rfind("Cannot wait for packet #8 any more. Packet wait time is out. Pending packets are [9", 0))
        << giveUps[0];
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "onWarning 6 Gap [8,9] detected in incremental data. "));
    EXPECT_EQ(0, std::count_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.rfind("onPacket 8 ", 0) == 0; }));
    EXPECT_EQ(Lines {}, live.errors());
    EXPECT_EQ(lines, replayed(logs.path()));
}

// Two framed heartbeats numbered ahead on A only right after packet 7
// amid traffic, 30 then 57 (within the interval) or 1000007 then 2000007
// (beyond it): each is dropped and told once A goes on below it, the lower
// one as the higher, so the real packets of their numbers are the ones
// handed on, nothing is given up, the books are those of the run without
// them, and a replay of the log gives the live run. B's 8 follows A's
// exposing 8: B's 29 held next to 30 before A's 8 is read would confirm 30
// (a second witness of its number). (On a quiet channel 30, an early
// packet within the interval, may be taken when its wait runs out before
// A's next packet comes: not asked here.)
TEST(StrayPacket, TwoHeartbeatsInARowOnAOnlyChangeNothing)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint32_t> strays;
        RealtimeFeedLayout::Enum layout;
    };
    constexpr RealtimeFeedLayout::Enum both = RealtimeFeedLayout::BothFeedsWithArbitrage;
    constexpr RealtimeFeedLayout::Enum aOnly = RealtimeFeedLayout::FeedAOnly;
    const Case cases[] = {
        {"30 then 57", {30, 57}, both},
        {"30 then 57, FeedAOnly", {30, 57}, aOnly},
        {"1000007 then 2000007", {1000007, 2000007}, both},
        {"1000007 then 2000007, FeedAOnly", {1000007, 2000007}, aOnly},
    };
    const Packets packets = Testing::bookSession(60, 3);
    unsigned port = 40400;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory referenceLogs;
        const LiveRun reference =
            runLive(referenceLogs.path(), port, packets, {}, Traffic::BusyTwinAfterA, c.layout);
        ASSERT_EQ(Lines {}, reference.giveUps);
        std::unique_ptr<Quarn::Testing::TempDirectory> logs;
        const LiveRun run = runStrays(logs, port + 10, packets, c.strays, Traffic::BusyTwinAfterA, c.layout);
        port += 20;
        EXPECT_EQ(Lines {}, run.giveUps);
        Lines expected;
        // Beyond the interval a stray goes at its feed's next packet;
        // within it (a feed may reorder there) when the real packet of its
        // number comes and differs.
        for (const std::uint32_t stray : c.strays)
            expected.push_back("310IA: Packet #" + std::to_string(stray)
                               + (stray - 8 > 100 ? " received on feed 310IA of channel 310 is dropped: the feed went "
                                                    "on below it, with packet #8, and no other packet or copy came to "
                                                    "confirm its number, so it is no packet of the stream. "
                                                  : " received on feed 310IA of channel 310 is dropped: the feed went "
                                                    "on below it, and another packet of its number came that differs, "
                                                    "so it is no packet of the stream. "));
        EXPECT_EQ(expected, run.errors);
        EXPECT_EQ(withoutSources(reference.lines), withoutSources(run.lines));
        EXPECT_EQ(run.lines, replayed(logs->path()));
    }
}

}
}
