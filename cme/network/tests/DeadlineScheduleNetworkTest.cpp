// The engine's schedule on its own, without workers: a receiver's A and B
// feeds joined on loopback (so that they read as connected), a manual
// watch, and the instant of each step handed to the schedule. A table of
// steps (the receiver let go with a visit time, a check, a feed dropped)
// gives, after each, the visit time kept on each feed, the groups the check
// listed for a visit and the limit of a wait beginning then.
#include "cme/network/DeadlineSchedule.h"
#include "cme/network/EngineFeed.h"
#include "cme/network/FeedRegistry.h"
#include "cme/network/SharedPacket.h"
#include "cme/network/TwinGroups.h"
#include "cme/network/tests/support/FeedDoubles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;

constexpr std::int64_t s_start = 1000000000;
constexpr std::int64_t s_ms = 1000000;

// A receiver whose visit time the step sets; a silence told to it makes a
// decision due at `visitOnTimeout`, as a delivery may.
class VisitedReceiver final : public SharedReceiver
{
public:
    bool tryAcquire() override { return true; }
    void release() override {}
    void onPacket(SharedPacket&) override {}
    void onTimeout(const NetFeed&) override
    {
        if (visitOnTimeout != 0)
            visit = visitOnTimeout;
    }
    void onFailure(const NetFeed&, const char*) override {}
    void onBadDatagram(const NetFeed&, std::size_t, std::size_t) override {}
    std::uint64_t dueTime() const noexcept override { return visit; }
    std::uint64_t visitTime() const noexcept override { return visit; }

    std::uint64_t visit = 0;
    std::uint64_t visitOnTimeout = 0;
};

struct Step
{
    enum Kind
    {
        // The receiver's holder lets it go, its visit time `visitNs` (from
        // the start; 0: none).
        Leave,
        Check,
        DropB
    };
    Kind kind;
    // The step's instant, from the start.
    std::int64_t atNs;
    std::int64_t visitNs = 0;
};

struct Case
{
    const char* name;
    std::vector<Step> steps;
    Lines expected;
    // The feeds' heartbeat (0: none), and the visit time a silence told
    // makes due (from the start; 0: none).
    std::int64_t heartbeatNs = 0;
    std::int64_t visitOnTimeoutNs = 0;
};

std::string visitText(const EngineFeed& feed)
{
    const std::uint64_t visit = feed.visitTime();
    return visit == 0 ? "none" : "+" + std::to_string(static_cast<std::int64_t>(visit) - s_start);
}

TEST(DeadlineSchedule, VisitTimesKeptByTheHolderAndChecked)
{
    const std::int64_t forever = std::numeric_limits<std::int64_t>::max();
    const std::vector<Case> cases = {
        {"nothing kept: after the first check none is due", {{Step::Check, 0}},
         {"A none B none, listed 0, wait -1"}},
        {"a visit kept brings the next check forward; listed once it has come, looked at again a ms on",
         {{Step::Check, 0}, {Step::Leave, 0, 5 * s_ms}, {Step::Check, 5 * s_ms - 1}, {Step::Check, 5 * s_ms},
          {Step::Check, 6 * s_ms}},
         {"A none B none, listed 0, wait -1", "A +5000000 B +5000000, listed 0, wait 6",
          "A +5000000 B +5000000, listed 0, wait 1", "A +5000000 B +5000000, listed 1, wait 2",
          "A +5000000 B +5000000, listed 1, wait 2"}},
        {"the visit cleared before it came: the check lists nothing and nothing is due after it",
         {{Step::Check, 0}, {Step::Leave, 0, 5 * s_ms}, {Step::Leave, s_ms, 0}, {Step::Check, 5 * s_ms}},
         {"A none B none, listed 0, wait -1", "A +5000000 B +5000000, listed 0, wait 6",
          "A none B none, listed 0, wait 5", "A none B none, listed 0, wait -1"}},
        {"a later visit kept: the check at the earlier one finds it not yet come and waits for it",
         {{Step::Check, 0}, {Step::Leave, 0, 5 * s_ms}, {Step::Leave, s_ms, 8 * s_ms}, {Step::Check, 5 * s_ms},
          {Step::Check, 8 * s_ms}},
         {"A none B none, listed 0, wait -1", "A +5000000 B +5000000, listed 0, wait 6",
          "A +8000000 B +8000000, listed 0, wait 5", "A +8000000 B +8000000, listed 0, wait 4",
          "A +8000000 B +8000000, listed 1, wait 2"}},
        {"an earlier visit kept after a later one brings the check forward again",
         {{Step::Check, 0}, {Step::Leave, 0, 8 * s_ms}, {Step::Leave, s_ms, 3 * s_ms}, {Step::Check, 3 * s_ms}},
         {"A none B none, listed 0, wait -1", "A +8000000 B +8000000, listed 0, wait 9",
          "A +3000000 B +3000000, listed 0, wait 3", "A +3000000 B +3000000, listed 1, wait 2"}},
        {"a feed dropped is cleared and keeps nothing; its twin still brings the visit",
         {{Step::Check, 0}, {Step::Leave, 0, 5 * s_ms}, {Step::DropB, s_ms}, {Step::Leave, s_ms, 7 * s_ms},
          {Step::Check, 7 * s_ms}},
         {"A none B none, listed 0, wait -1", "A +5000000 B +5000000, listed 0, wait 6",
          "A +5000000 B none, listed 0, wait 5", "A +7000000 B none, listed 0, wait 5",
          "A +7000000 B none, listed 1, wait 2"}},
        // The first check finds both silent for 3 ms (heartbeat 2 ms): the
        // silence told makes a decision due at 10 ms, which the check keeps
        // as the receiver is let go; the heartbeats are next due at 5 ms + 1.
        {"a silence told is let go as a delivery is: what it made due is kept",
         {{Step::Check, 3 * s_ms}, {Step::Check, 10 * s_ms}},
         {"A +10000000 B +10000000, listed 0, wait 3", "A +10000000 B +10000000, listed 1, wait 2"}, 2 * s_ms,
         10 * s_ms},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::ManualWatch watch(s_start);
        SharedPacketFactory factory(1420);
        VisitedReceiver receiver;
        receiver.visitOnTimeout
            = c.visitOnTimeoutNs == 0 ? 0 : static_cast<std::uint64_t>(s_start + c.visitOnTimeoutNs);
        DeadlineSchedule schedule;
        FeedRegistry registry(1);
        EngineFeed* feeds[2] = {};
        for (int i = 0; i < 2; ++i)
        {
            EngineFeed& feed = registry.add([&](std::uint64_t key) {
                return std::make_shared<EngineFeed>(registry, schedule, key, 256 * 1024, watch);
            });
            feed.id = i == 0 ? "A" : "B";
            feed.connection.ip = i == 0 ? "239.255.37.1" : "239.255.37.2";
            feed.connection.port = 37001;
            feed.connection.interfaces = {"127.0.0.1"};
            feed.heartbeat = c.heartbeatNs;
            feed.receiver = &receiver;
            feed.packetFactory = &factory;
            ASSERT_TRUE(feed.connect());
            feeds[i] = &feed;
        }
        TwinGroups groups;
        ASSERT_TRUE(groups.refresh(registry));
        ASSERT_EQ(1u, groups.size());
        std::vector<std::uint32_t> listed;
        Lines lines;
        for (const Step& step : c.steps)
        {
            const std::int64_t now = s_start + step.atNs;
            watch.set(static_cast<std::uint64_t>(now));
            listed.clear();
            if (step.kind == Step::Leave)
            {
                receiver.visit = step.visitNs == 0 ? 0 : static_cast<std::uint64_t>(s_start + step.visitNs);
                schedule.keep(groups, groups[0], receiver);
            }
            else if (step.kind == Step::Check)
                schedule.check(now, groups.feeds(), groups, listed);
            else
                feeds[1]->disconnect();
            lines.push_back("A " + visitText(*feeds[0]) + " B " + visitText(*feeds[1]) + ", listed "
                            + std::to_string(listed.size()) + ", wait "
                            + std::to_string(schedule.waitTimeout(now, forever)));
        }
        EXPECT_EQ(c.expected, lines);
        for (EngineFeed* feed : feeds)
            feed->disconnect();
        groups.clear();
        registry.takeAll();
    }
}

}
}
