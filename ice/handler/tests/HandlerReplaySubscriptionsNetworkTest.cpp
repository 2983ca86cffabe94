// A replay with other subscriptions than the recorded run's: which markets
// get books, and what the client is told, also for a log of two runs.
#include "ice/handler/Handler.h"

#include "ice/handler/tests/support/OutcomeRecorder.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{
namespace
{

// A log of two runs, the second subscribed to market type 5 alone, replayed
// as fast as it goes with the first run's subscriptions: the replay thread
// reads the second run's "[Subscription]" lines long before the first run's
// session compares its order, which is still the first run's. Repeated, as
// the reading runs ahead by a varying amount.
TEST(HandlerOutcome, ALogOfTwoRunsIsCheckedAgainstTheFirstRunsSubscriptions)
{
    Quarn::Testing::TempDirectory directory;
    const std::string path = directory / "two-runs.log";
    std::ofstream(path) << sampleLines("", SIZE_MAX) << sampleWithout("[Subscription] MarketSubscription [marketType=4;");
    for (int repeat = 0; repeat < 10; ++repeat)
    {
        SCOPED_TRACE(repeat);
        HandlerSettings settings = bundledReplay(directory);
        settings.logs = {path};
        BookMarketsRecorder recorder;
        EXPECT_TRUE(replayUntilFinished(settings,
            {MarketSubscription(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD),
                MarketSubscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::TOP5PL)},
            recorder));
        for (const std::string& line : recorder.lines())
            EXPECT_EQ(std::string::npos, line.find("with these subscriptions")) << line;
        EXPECT_EQ((std::set<MarketId> {100, 200}), recorder.markets());
    }
}

// The bundled log was recorded with market type 4 as FOD, then 5 as TOP5PL;
// its recorded login permitted market types 4 and 5. What a replay with
// other subscriptions gives.
TEST(HandlerOutcome, SubscriptionsTheRecordedRunDidNotHave)
{
    const auto futures = [](short marketType, BookDepth::Enum depth) {
        return MarketSubscription(marketType, MarketSubType::NonImplied, SecurityType::Futures, depth);
    };
    const std::string finished = "replayFinished" + std::string(s_replayThread);
    const std::string notPermitted = "error SecurityDbProcessor MarketTypeIsNotPermitted Market type '6' is not "
                                     "permitted for the user 'trader'."
        + std::string(s_sessionThread);
    struct Case
    {
        const char* name;
        std::vector<MarketSubscription> subscriptions;
        Lines calls;
        std::set<MarketId> books;
        int snapshotAttempts = -1;
    };
    // The error of subscriptions in another order than the run's, naming
    // the first that differs.
    const auto otherOrder = [](const char* subscription, const char* recorded) {
        return "error LogReplay LogReplayFailure Cannot replay log file '" + s_samples
            + "/ice-replay.log' with these subscriptions: the recorded run subscribed, in this order, to market types "
              "4 (Futures, FOD), 5 (Futures, TOP5PL), and each subscription takes the product definitions recorded "
              "for the one in its place, so the subscription to market type "
            + subscription + " would take those of market type " + recorded
            + ". Subscribe in the recorded order (its first subscriptions alone, in order, replay as well)."
            + s_sessionThread;
    };
    const Case cases[] = {
        {"as recorded", {futures(4, BookDepth::FOD), futures(5, BookDepth::TOP5PL)}, {finished}, {100, 200}},
        {"the run's market type at another depth", {futures(4, BookDepth::FOD), futures(5, BookDepth::FOD)},
            {unfed(5, "FOD", "239.255.41.5:24105", "239.255.41.6:24106"), finished}, {100}},
        {"a market type the run did not subscribe, besides the run's",
            {futures(4, BookDepth::FOD), futures(5, BookDepth::TOP5PL), futures(6, BookDepth::TOB)},
            {notPermitted, finished}, {100, 200}},
        {"a market type the run did not subscribe, alone", {futures(6, BookDepth::TOB)}, {notPermitted, finished},
            {}},
        {"the run's market type at its depth and another",
            {futures(4, BookDepth::FOD), futures(5, BookDepth::TOP5PL), futures(5, BookDepth::FOD)},
            {"error LogReplay LogReplayFailure Cannot replay log file '" + s_samples
                    + "/ice-replay.log': its recorded product-definition session ends before the product "
                      "definitions are complete (6 recorded TCP message lines, all used)."
                    + std::string(s_sessionThread),
                finished},
            {}},
        {"the first of the run's subscriptions alone", {futures(4, BookDepth::FOD)}, {finished}, {100}},
        // Each subscription would take the definitions recorded for the
        // other: the error, then the end of the replay, nothing built.
        {"the run's subscriptions in another order", {futures(5, BookDepth::TOP5PL), futures(4, BookDepth::FOD)},
            {otherOrder("5 (Futures, TOP5PL)", "4"), finished}, {}},
        {"the run's subscriptions in another order, snapshot recoveries off",
            {futures(5, BookDepth::TOP5PL), futures(4, BookDepth::FOD)},
            {otherOrder("5 (Futures, TOP5PL)", "4"), finished}, {}, 0},
        {"the second of the run's subscriptions alone", {futures(5, BookDepth::TOP5PL)},
            {otherOrder("5 (Futures, TOP5PL)", "4"), finished}, {}, 0},
        {"the run's first market type at another depth, then the second in its place",
            {futures(5, BookDepth::FOD), futures(4, BookDepth::FOD)},
            {otherOrder("5 (Futures, FOD)", "4"), finished}, {}, 0},
        // A market type the login does not permit asks for nothing: the
        // others keep their places.
        {"a market type the run did not subscribe, between the run's",
            {futures(4, BookDepth::FOD), futures(6, BookDepth::TOB), futures(5, BookDepth::TOP5PL)},
            {notPermitted, finished}, {100, 200}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::TempDirectory directory;
        HandlerSettings settings = bundledReplay(directory);
        settings.snapshotRecoveryOptions.maximumNumberOfSnaphotRecoveryAttempts = c.snapshotAttempts;
        BookMarketsRecorder recorder;
        EXPECT_TRUE(replayUntilFinished(settings, c.subscriptions, recorder));
        EXPECT_EQ(c.calls, recorder.lines());
        EXPECT_EQ(c.books, recorder.markets());
    }
}

}
}
}
}
}
}
