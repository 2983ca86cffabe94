// One datagram left out on loopback, with the default settings (join
// recovery InstrumentsAndMarketState, gaps RecoverMarketState,
// outOfOrderPacketMaxInterval 100, lostPacketWaitTime 10 ms): the exchange
// loops its instrument definitions and its MBP and MBO snapshots (a round
// every 10 ms, the snapshots following the packets sent), the handler joins,
// and then packet 30 never comes. On a channel that falls quiet right after
// packet 31 the wait for 30 runs out by time alone; on busy channels (1k and
// 10k packets/s) the packets after the hole give it up. Either way: the
// warning, the gap, a market recovery and whole books, the last one equal to
// the books after the last packet sent; and the log of the run, replayed,
// gives the client the same callbacks. The times from the packet behind the
// hole to the give-up and to whole books are printed (figures, never
// asserted). A quiet channel that wakes up again after the recovery shows
// that the log keeps the timed give-up where it happened for the replay.
#include "cme/channel/tests/support/RealtimeRig.h"
#include "cme/channel/tests/support/RecoverySession.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string s_instrumentsDone = "onEndOfInstrumentRecovery 0 ";
const std::string s_marketDone = "onEndOfMarketRecovery 0 ";

// The lines of the recoveries and the issues, in order.
Lines milestones(const Lines& lines)
{
    Lines kept;
    for (const std::string& line : lines)
    {
        for (const char* prefix : {"onMarketRecovery", "onEndOfMarketRecovery", "onRealtimeProcessing",
                                   "onEndOfRealtimeProcessing", "onWarning", "onError"})
        {
            if (line.rfind(prefix, 0) == 0 && (line.size() == std::strlen(prefix) || line[std::strlen(prefix)] == ' '))
                kept.push_back(line);
        }
    }
    return kept;
}

// The checking recorder that also keeps the receiver's give-up warnings
// (which LineRecorder leaves out of its lines), when processing resumed,
// and which packet's books the last direct book reported shows.
class TimedRecorder : public Testing::CheckingLineRecorder
{
public:
    using CheckingLineRecorder::CheckingLineRecorder;
    using CheckingLineRecorder::onBookUpdate;
    using CheckingLineRecorder::onMessage;

    void onWarning(Handler& handler, const IssueArgs& args) override
    {
        if (args.id() == Issue::PacketLoss && args.text().rfind("Cannot wait for packet", 0) == 0)
        {
            std::lock_guard<std::mutex> hold(mutex_);
            giveUps_.push_back(args.text());
            giveUpAt_ = Clock::now();
        }
        CheckingLineRecorder::onWarning(handler, args);
    }
    void onRealtimeProcessing(Handler& handler) override
    {
        CheckingLineRecorder::onRealtimeProcessing(handler);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ++resumptions_;
            resumedAt_ = Clock::now();
        }
        changed_.notify_all();
    }
    void onMessage(Handler& handler, const MessageArgs<SnapshotFullRefresh52>& args) override
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            snapshotAt_ = args.message.lastMsgSeqNumProcessed();
        }
        CheckingLineRecorder::onMessage(handler, args);
    }
    void onBookUpdate(Handler& handler, const Security& security,
                      const MbpBook<DirectPriceLevel, unsigned char>& book) override
    {
        CheckingLineRecorder::onBookUpdate(handler, security, book);
        std::lock_guard<std::mutex> hold(mutex_);
        const bool snapshot = currentSource_ != nullptr && currentSource_->type == NetFeedType::Snapshot;
        lastBookAt_ = snapshot ? snapshotAt_ : currentSeqNumber_;
    }

    // Waits (at most 10 s) until realtime processing has resumed `count`
    // times.
    bool waitForResumptions(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return resumptions_ >= count; });
    }

    Lines giveUps()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return giveUps_;
    }
    std::uint32_t lastBookAt()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return lastBookAt_;
    }
    Clock::time_point giveUpAt()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return giveUpAt_;
    }
    Clock::time_point resumedAt()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return resumedAt_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Lines giveUps_;
    std::size_t resumptions_ = 0;
    std::uint32_t snapshotAt_ = 0;
    std::uint32_t lastBookAt_ = 0;
    Clock::time_point giveUpAt_ {};
    Clock::time_point resumedAt_ {};
};

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

TEST(PacketWait, OneDatagramLeftOutGivesWholeBooksBusyOrQuiet)
{
    struct Case
    {
        const char* name;
        unsigned portBase;
        // Packets per second after the join; 0: packet 31 is the last one.
        std::uint32_t rate;
        // The give-up warning (a prefix of it when busy).
        std::string giveUp;
        // Quiet: packets sent once the books are whole again, up to this
        // one (0: none).
        std::uint32_t resumeTo = 0;
    };
    const std::string cannotWait = "Cannot wait for packet #30 any more. ";
    const Case cases[] = {
        {"quiet after the packet behind the hole", 39200, 0,
         cannotWait + "Packet wait time is out. Pending packets are [31]. "},
        {"busy, 1k packets/s", 39220, 1000, cannotWait},
        {"busy, 10k packets/s", 39240, 10000, cannotWait},
        {"quiet after the packet behind the hole, then busy again", 39260, 0,
         cannotWait + "Packet wait time is out. Pending packets are [31]. ", 60},
    };
    constexpr std::uint32_t lost = 30;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Busy: 0.2 s of packets after the hole.
        const std::uint32_t quietCount = c.resumeTo != 0 ? c.resumeTo : lost + 1;
        const std::uint32_t count = c.rate != 0 ? lost + c.rate / 5 : quietCount;
        const Testing::MarketScript script = Testing::marketScript(count);
        Quarn::Testing::TempDirectory directory;
        TimedRecorder live(script);
        Clock::time_point holeSeen;
        {
            // The logged handler gives packets up at once; back to the
            // defaults of the wait.
            const auto defaultWait = [](HandlerSettings& settings) {
                RealtimeFeedSettings& feeds = settings.feedSettings.incrementalFeeds;
                feeds.outOfOrderPacketMaxInterval = RealtimeFeedSettings {}.outOfOrderPacketMaxInterval;
                feeds.lostPacketWaitTime = RealtimeFeedSettings {}.lostPacketWaitTime;
            };
            Testing::LoggedHandler logged(directory.path(), c.portBase, script.incrementals, {}, 0, false, live,
                                          defaultWait);
            const std::vector<Testing::TestConnection>& connections = logged.connections;
            constexpr int loopPauseMs = 10;
            const auto instruments = Testing::loop(connections, "N", script.definitions());
            std::unique_ptr<Testing::FakeExchange::Loop> snapshots;
            std::unique_ptr<Testing::FakeExchange::Loop> mboSnapshots;
            const auto loopSnapshotsAt = [&](std::uint32_t seqNumber) {
                snapshots.reset();
                mboSnapshots.reset();
                snapshots = Testing::loop(connections, "S", script.mbpSnapshots(seqNumber), loopPauseMs);
                mboSnapshots = Testing::loop(connections, "SMBO", script.mboSnapshots(seqNumber), loopPauseMs);
            };
            loopSnapshotsAt(14);
            ASSERT_TRUE(logged.handler.start(SessionSettings {}));
            Testing::FakeExchange exchange(Testing::group(connections[0]), Testing::group(connections[1]));
            const Testing::FakeExchange::Faults faults;
            exchange.publish(script.incrementalRange(10, 14), faults);
            ASSERT_TRUE(live.waitForPacket(14)) << "the join did not end";

            if (c.rate == 0)
            {
                exchange.publish(script.incrementalRange(15, lost - 1), faults);
                loopSnapshotsAt(lost + 1);
                holeSeen = Clock::now();
                exchange.publish(script.incrementalRange(lost + 1, lost + 1), faults);
            }
            else
            {
                // Paced; the snapshot loops follow the packets sent, a new
                // loop every 10 ms.
                const Clock::duration period = std::chrono::nanoseconds(1000000000 / c.rate);
                Clock::time_point next = Clock::now();
                Clock::time_point loopedAt = next;
                for (std::uint32_t seqNumber = 15; seqNumber <= count; ++seqNumber)
                {
                    std::this_thread::sleep_until(next);
                    next += period;
                    if (seqNumber == lost)
                        continue;
                    if (seqNumber == lost + 1)
                        holeSeen = Clock::now();
                    exchange.publish(script.incrementalRange(seqNumber, seqNumber), faults);
                    if (Clock::now() - loopedAt >= std::chrono::milliseconds(loopPauseMs))
                    {
                        loopSnapshotsAt(seqNumber);
                        loopedAt = Clock::now();
                    }
                }
                loopSnapshotsAt(count);
            }
            // The join's resumption, then the gap's.
            ASSERT_TRUE(live.waitForResumptions(2)) << "no recovery after the hole";
            if (c.resumeTo != 0)
                exchange.publish(script.incrementalRange(lost + 2, c.resumeTo), faults);
            ASSERT_TRUE(live.waitForPacket(count)) << "the last packet was not processed";
            logged.handler.stop();
        }
        const Lines giveUps = live.giveUps();
        ASSERT_EQ(1u, giveUps.size());
        EXPECT_EQ(0u, giveUps[0].rfind(c.giveUp, 0)) << giveUps[0];
        const Lines lines = live.take();
        EXPECT_EQ((Lines {"onMarketRecovery", s_marketDone, "onRealtimeProcessing",
                          "onWarning 6 Gap [30,31] detected in incremental data. ", "onEndOfRealtimeProcessing",
                          "onMarketRecovery", s_marketDone, "onRealtimeProcessing"}),
                  milestones(lines));
        EXPECT_EQ(Lines {}, live.mismatches());
        EXPECT_EQ(count, live.lastBookAt()) << "the last book is not the one after the last packet sent";
        std::printf("[ figures  ] %s: give-up %.1f ms, whole books %.1f ms after the packet behind the hole\n",
                    c.name, millisecondsBetween(holeSeen, live.giveUpAt()),
                    millisecondsBetween(holeSeen, live.resumedAt()));
        EXPECT_EQ(lines, Testing::replayLogs(directory.path())) << "replay differs from the live run";
    }
}

TEST(PacketWait, StopFromTheTimedGiveUp)
{
    // Packets 1 and 3, then silence: the timer gives 2 up, and the client
    // stops the handler from inside the warning, on the timer's thread.
    Testing::HandlerRig rig(
        39280, [](HandlerSettings& settings) { settings.feedSettings.incrementalFeeds.lostPacketWaitTime = 1000; }, 1);
    std::promise<bool> stopped;
    rig.recorder.issueHook = [&](Handler& handler, const IssueArgs& args) {
        if (args.id() == Issue::PacketLoss && args.text().rfind("Cannot wait for packet #2", 0) == 0)
            stopped.set_value(handler.stop());
    };
    ASSERT_TRUE(rig.handler.start(Testing::session(JoinRecoveryOptions::Disabled,
                                                   GapAndErrorHandlingOptions::ContinueProcessing,
                                                   MarketRecoveryOptions::BothMboAndMbp)));
    const std::vector<Testing::TestConnection> connections = Testing::fullChannel(39280);
    Testing::FakeExchange exchange(Testing::group(connections[0]), Testing::group(connections[1]));
    exchange.publish({Testing::heartbeatPacket(1), Testing::heartbeatPacket(3)}, {});
    std::future<bool> stop = stopped.get_future();
    ASSERT_EQ(std::future_status::ready, stop.wait_for(std::chrono::seconds(10))) << "no give-up";
    EXPECT_TRUE(stop.get());
    ASSERT_TRUE(rig.recorder.waitForLine("onStopped"));
    const Lines lines = rig.recorder.take();
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("onWarning 6 310 Cannot wait for packet #2 any more. Packet wait time is out. "
                    "Pending packets are [3]. "));
    // Stopped inside the warning: the packet behind the hole is not
    // processed.
    EXPECT_FALSE(has("onWarning 6 310 Gap [2,3] detected in incremental data. "));
}

}
}
