// Feeds A and B of a live channel read in step whatever a callback costs.
// One feed loses every 5th packet that its twin carries; the exchange sends
// bursts, and the callback of the last packet of each burst waits until the
// next burst is queued on both of the channel's sockets. A worker that then
// read the fuller feed alone for several batches would run more than
// outOfOrderPacketMaxInterval (100) past a hole whose copy waits in the
// other socket, and the channel would give the packet up ("Cannot wait for
// packet ..."). Every packet must instead be processed once, in order, with
// no warning, for bursts on both sides of multiples of the batch (32), for
// both orders of sending and 1, 2 and 4 engine workers.
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelPackets.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/protocol/tests/support/SbeEncoder.h"
#include "system/MulticastClient.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace TwinFeedsNetworkTestLocal
{
namespace
{

constexpr unsigned s_portBase = 38600;
// Every wait of these tests is for an event that must come; the bound only
// turns a fault into a failure.
constexpr auto s_failureBound = std::chrono::seconds(30);

// Records the packets the channel ends and every issue, and holds the end
// of chosen packets until the test lets them go.
class HoldingListener final : public HandlerListener, public MarketDataListener
{
public:
    explicit HoldingListener(std::set<std::uint32_t> holdAt)
        : holdAt_(std::move(holdAt))
    {
    }

    void onEndOfPacket(Handler&, const NetPacket& packet) override
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        std::unique_lock<std::mutex> hold(mutex_);
        ended_.push_back(seqNumber);
        changed_.notify_all();
        if (holdAt_.count(seqNumber) == 0)
            return;
        holding_ = seqNumber;
        changed_.notify_all();
        changed_.wait_for(hold, s_failureBound, [&] { return released_ >= seqNumber; });
        holding_ = 0;
    }
    void onWarning(Handler&, const IssueArgs& args) override { issue("onWarning ", args); }
    void onError(Handler&, const IssueArgs& args) override { issue("onError ", args); }
    void onMarketRecovery(Handler&) override { issue("onMarketRecovery"); }

    // Waits until the end of packet seqNumber is held (or an issue came).
    bool waitHolding(std::uint32_t seqNumber)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, s_failureBound, [&] { return holding_ == seqNumber || !issues_.empty(); })
            && holding_ == seqNumber;
    }
    void release(std::uint32_t seqNumber)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        released_ = seqNumber;
        changed_.notify_all();
    }
    // Waits until packet seqNumber has ended (or an issue came).
    bool waitEnded(std::uint32_t seqNumber)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, s_failureBound, [&] {
            return (!ended_.empty() && ended_.back() == seqNumber) || !issues_.empty();
        });
    }
    std::vector<std::uint32_t> ended()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return ended_;
    }
    std::vector<std::string> issues()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return issues_;
    }

private:
    void issue(const char* kind, const IssueArgs& args) { issue(kind + args.text()); }
    void issue(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        issues_.push_back(line);
        changed_.notify_all();
    }

    const std::set<std::uint32_t> holdAt_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint32_t> ended_;
    std::vector<std::string> issues_;
    std::uint32_t holding_ = 0;
    std::uint32_t released_ = 0;
};

struct Case
{
    const char* name;
    std::uint32_t burst;
    // The feed that loses every 5th packet: 'A' or 'B'.
    char lossy;
    // The feed each packet is sent on first.
    char first;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    static const std::uint32_t s_bursts[] = {1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200, 255, 256, 257};
    static const char* const s_names[2][2] = {{"A lossy, A first", "A lossy, B first"},
                                              {"B lossy, A first", "B lossy, B first"}};
    for (std::uint32_t burst : s_bursts)
        for (char lossy : {'A', 'B'})
            for (char first : {'A', 'B'})
                all.push_back(Case {s_names[lossy - 'A'][first - 'A'], burst, lossy, first});
    return all;
}

class TwinFeedsTest : public ::testing::TestWithParam<std::uint32_t>
{
};

INSTANTIATE_TEST_SUITE_P(Workers, TwinFeedsTest, ::testing::Values(1u, 2u, 4u));

TEST_P(TwinFeedsTest, ASlowCallbackNeverMakesTheChannelGiveUpAPacketItsTwinHolds)
{
    constexpr std::uint32_t s_burstCount = 3;
    const std::vector<Testing::TestConnection> connections = Testing::fullChannel(s_portBase);
    // The incremental feeds ("I"), A then B.
    const Testing::TestConnection& feedA = connections[0];
    const Testing::TestConnection& feedB = connections[1];
    Quarn::Testing::MulticastSender sender;
    for (const Case& c : cases())
    {
        SCOPED_TRACE(std::string(c.name) + ", bursts of " + std::to_string(c.burst));
        const std::uint32_t count = s_burstCount * c.burst;
        std::set<std::uint32_t> burstEnds;
        for (std::uint32_t b = 1; b < s_burstCount; ++b)
            burstEnds.insert(b * c.burst);
        Quarn::Testing::TempDirectory directory;
        HandlerSettings settings = Testing::loopbackSettings(Testing::writeConnectivity(directory, 310, connections));
        // Time never makes the channel give a packet up here: only the
        // interval of sequence numbers may.
        settings.feedSettings.incrementalFeeds.lostPacketWaitTime = 100000000;
        FeedEngine engine(Testing::engineSettings(GetParam()));
        HoldingListener listener(burstEnds);
        Handler handler(settings);
        handler.registerListener(listener);
        handler.registerMarketDataListener(listener);
        handler.bindFeedEngine(engine);
        SessionSettings session;
        session.joinRecovery = JoinRecoveryOptions::Disabled;
        session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
        ASSERT_TRUE(handler.start(session));

        // Joined after the channel's sockets: the kernel hands a multicast
        // datagram to the sockets of its group in turn, the most recently
        // bound last, so a probe that has a datagram shows it queued on the
        // channel's socket too.
        Networking::MulticastClient probes[2] {
            {Networking::MulticastJoinOptions::BindToGroupAddress, Networking::MulticastClientWording::Cme},
            {Networking::MulticastJoinOptions::BindToGroupAddress, Networking::MulticastClientWording::Cme}};
        probes[0].join(feedA.ip, static_cast<int>(feedA.port), std::string("127.0.0.1"));
        probes[1].join(feedB.ip, static_cast<int>(feedB.port), std::string("127.0.0.1"));
        // Room for a whole burst, as the channel's sockets have.
        for (Networking::MulticastClient& probe : probes)
            probe.setBufferSize(4 * 1024 * 1024, true);

        for (std::uint32_t b = 0; b < s_burstCount; ++b)
        {
            if (b > 0)
            {
                ASSERT_TRUE(listener.waitHolding(b * c.burst))
                    << "burst " << b << ": " << ::testing::PrintToString(listener.issues())
                    << ::testing::PrintToString(listener.ended());
            }
            std::size_t sent[2] {0, 0};
            for (std::uint32_t seqNumber = b * c.burst + 1; seqNumber <= (b + 1) * c.burst; ++seqNumber)
            {
                // The first defines an instrument, as a channel's stream starts;
                // the others carry one heartbeat each (a packet carries a message).
                const std::vector<char> bytes = seqNumber == 1
                    ? Testing::futureDefinitionPacket(7, 1)
                    : Testing::SbeEncoder(seqNumber, 1700000000000000000ull + seqNumber).message(12, 0).packet();
                const std::string packet(bytes.begin(), bytes.end());
                for (char side : {c.first, static_cast<char>('A' + 'B' - c.first)})
                {
                    if (side == c.lossy && seqNumber % 5 == 0)
                        continue;
                    const Testing::TestConnection& to = side == 'A' ? feedA : feedB;
                    sender.send(to.ip, static_cast<int>(to.port), packet);
                    ++sent[side - 'A'];
                }
            }
            unsigned char probed[1500];
            for (int side = 0; side < 2; ++side)
                for (std::size_t i = 0; i < sent[side]; ++i)
                    ASSERT_GT(probes[side].receive(probed, sizeof probed, 5000, nullptr), 0) << "side " << side;
            if (b > 0)
                listener.release(b * c.burst);
        }
        ASSERT_TRUE(listener.waitEnded(count));
        EXPECT_TRUE(handler.stop());
        std::vector<std::uint32_t> expected;
        for (std::uint32_t seqNumber = 1; seqNumber <= count; ++seqNumber)
            expected.push_back(seqNumber);
        EXPECT_EQ(expected, listener.ended()) << "every packet once, in order";
        EXPECT_EQ(std::vector<std::string> {}, listener.issues()) << "nothing given up";
        probes[0].drop();
        probes[1].drop();
    }
}

}
}  // namespace TwinFeedsNetworkTestLocal
}
