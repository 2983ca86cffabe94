/*
 * Pins the texts and numbers a feed engine derives from its settings, and what its constructor
 * does with them. Tables of cases run through toStr and defaultIdleTime, which need no engine. The
 * later tests build a FeedEngine to see it refuse settings without a watch, name its worker
 * threads, and describe itself through MultithreadedFeedEngine. The expected strings are compared
 * whole, so a changed default, field order or trailing space shows up as a failure.
 */
#include "cme/network/FeedEngine.h"

#include "cme/network/MultithreadedFeedEngine.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

// A watch that exists but whose id is null. It takes the settings text down a different path from
// a null watch pointer, and both must end in the same <unidentified> text.
class NamelessWatch final : public WatchService
{
public:
    const char* id() const override { return nullptr; }
    Timestamp now() override { return Timestamp(); }
};

TEST(FeedEngineSettingsTest, DefaultsAndTexts)
{
    const FeedEngineSettings defaults;
    EXPECT_EQ(1u, defaults.threadCount);
    EXPECT_TRUE(defaults.threadAffinity.empty());
    EXPECT_EQ(&UtcWatch::service(), defaults.watch);
    EXPECT_EQ(10u, defaults.dataWaitTime);
    EXPECT_EQ(0u, defaults.spinBeforeIdleTime);
    EXPECT_EQ(4u * 1024 * 1024, defaults.socketBufferSize);

    NamelessWatch nameless;
    FeedEngineSettings custom;
    custom.threadCount = 4;
    custom.threadAffinity = {0, 2, 15};
    custom.dataWaitTime = 25;
    custom.spinBeforeIdleTime = 3;
    custom.socketBufferSize = 65536;
    custom.watch = &LocalWatch::service();
    FeedEngineSettings noWatch;
    noWatch.watch = nullptr;
    FeedEngineSettings namelessWatch;
    namelessWatch.watch = &nameless;

    struct Case
    {
        const char* name;
        // A reference, so the settings objects above must outlive the table; they are locals of
        // the same test, declared before it.
        const FeedEngineSettings& settings;
        const char* text;
    } const cases[] = {
        {"defaults", defaults,
            "[threadCount=1,threadAffinity=[],dataWaitTime=10,spinBeforeIdleTime=0,socketBufferSize=4194304,"
            "watch=Quarn Universal Time Watch]"},
        {"custom", custom,
            "[threadCount=4,threadAffinity=[0,2,15],dataWaitTime=25,spinBeforeIdleTime=3,socketBufferSize=65536,"
            "watch=Quarn Local Time Watch]"},
        {"no watch", noWatch,
            "[threadCount=1,threadAffinity=[],dataWaitTime=10,spinBeforeIdleTime=0,socketBufferSize=4194304,"
            "watch=<unidentified>]"},
        {"watch without id", namelessWatch,
            "[threadCount=1,threadAffinity=[],dataWaitTime=10,spinBeforeIdleTime=0,socketBufferSize=4194304,"
            "watch=<unidentified>]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starting from a string that already holds text shows that toStr appends to its output
        // and does not replace it.
        std::string out = "kept:";
        toStr(out, c.settings);
        EXPECT_EQ(std::string("kept:") + c.text, out);
    }
}

TEST(FeedEngineSettingsTest, ThreadAffinityText)
{
    struct Case
    {
        ThreadAffinity affinity;
        const char* text;
    } const cases[] = {
        {{}, "[]"},
        {{7}, "[7]"},
        {{0, 1, 1023}, "[0,1,1023]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::string out;
        toStr(out, c.affinity);
        EXPECT_EQ(c.text, out);
    }
}

TEST(FeedEngineTest, DefaultIdleTime)
{
    // The largest wait checks the arithmetic at the edge of 32 bits: 4294967295 / 2 + 1 is
    // 2147483648, which still fits an unsigned value but not a signed one.
    constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    struct Case
    {
        std::uint32_t dataWaitTime;
        std::uint32_t spinBeforeIdleTime;
        // The rows fit two rules. With the wait longer than the spin, the result is half the
        // difference, rounded down, plus 1: 10 and 4 give 6 / 2 + 1 = 4, and 11 and 0 give 5 + 1 =
        // 6. Otherwise it is the spin plus 1: 4 and 4 give 5, 0 and 7 give 8. The result is
        // therefore never 0 in these rows, even for 0 and 0.
        unsigned int idleTime;
    } const cases[] = {
        {10, 4, 4},
        {4, 4, 5},
        {0, 0, 1},
        {10, 0, 6},
        {11, 0, 6},
        {0, 7, 8},
        {most, 0, 2147483648u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.dataWaitTime) + " " + std::to_string(c.spinBeforeIdleTime));
        EXPECT_EQ(c.idleTime, defaultIdleTime(c.dataWaitTime, c.spinBeforeIdleTime));
    }
}

TEST(FeedEngineTest, RefusesSettingsWithoutWatch)
{
    FeedEngineSettings settings;
    settings.watch = nullptr;
    try
    {
        FeedEngine engine(settings);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ("Cannot construct feed engine because its settings name no watch. ", e.what());
    }
}

// Each worker shows the system (ps, top, gdb) a name of its own: the
// engine's, numbered from 0.
TEST(FeedEngineTest, WorkersShowTheirNumberedNames)
{
    struct Case
    {
        std::uint32_t threadCount;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {1, {"FeedEngine0"}},
        {3, {"FeedEngine0", "FeedEngine1", "FeedEngine2"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.threadCount) + " workers");
        FeedEngineSettings settings;
        settings.threadCount = c.threadCount;
        FeedEngine engine(settings);
        // Read straight after construction, without waiting, so the names must already be visible
        // when the constructor returns. The engine is still in scope here, which keeps its workers
        // alive while they are listed.
        const std::vector<std::string> shown = Quarn::Testing::threadNames();
        // Looks for the expected names among all the threads shown, so other threads of the
        // process, such as the test's main one, do not matter.
        for (const std::string& name : c.names)
            EXPECT_NE(shown.end(), std::find(shown.begin(), shown.end(), name)) << name;
    }
}

TEST(FeedEngineTest, DescribesItselfWithItsSettings)
{
    FeedEngineSettings settings;
    // A count of 0 must be kept as given, both in settings() and in the text, and not raised to
    // the default of 1.
    settings.threadCount = 0;
    settings.threadAffinity = {1};
    FeedEngine engine(settings);
    EXPECT_EQ(0u, engine.settings().threadCount);
    std::string info;
    MultithreadedFeedEngine::get(engine).info(info);
    EXPECT_EQ("[type=Quarn Multi-threaded with NonBlocking Sockets,maxFeedCount=1024]"
              "[threadCount=0,threadAffinity=[1],dataWaitTime=10,spinBeforeIdleTime=0,socketBufferSize=4194304,"
              "watch=Quarn Universal Time Watch]]",
        info);
}

}
}
