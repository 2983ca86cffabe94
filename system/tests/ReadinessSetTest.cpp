/*
 * Checks when an epoll-based set reports a descriptor, using local socket pairs that a test can
 * make readable at will. A descriptor is registered under a key, and a wait hands back that key.
 * Descriptors registered with add() stay silent until watch() is called, whereas level-triggered
 * ones report from the moment they are added. Wake-ups and nudges arrive under keys of their own;
 * their tests wait with a long time-out, so that a lost signal shows.
 */
#include "system/ReadinessSet.h"

#include "system/SystemException.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Quarn::Networking
{
namespace
{

// A pair of local datagram sockets: the first is watched, a datagram sent
// from the second makes it readable (each arrival is one, as on a feed).
struct Pipe
{
    Pipe()
    {
        // Non-blocking mode is what lets drain() come to an end. If no pair can be made, both ends
        // are -1, which the tests catch by asserting that reader() is not negative.
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
            ends[0] = ends[1] = -1;
    }
    ~Pipe()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    // A failed assertion leaves this function only; the test is marked as failed but carries on.
    void write() { ASSERT_EQ(1, ::write(ends[1], "x", 1)); }
    // Reads until the socket is empty, when the non-blocking read() returns -1 and ends the loop.
    void drain()
    {
        char bytes[64];
        while (::read(ends[0], bytes, sizeof bytes) > 0)
        {
        }
    }
    int reader() const { return ends[0]; }

    int ends[2];
};

// The keys a wait that only looks reports.
std::vector<std::uint64_t> ready(ReadinessSet& set)
{
    epoll_event events[8];
    // With a time-out of 0 the call returns at once, so an empty result means that nothing was
    // ready at that moment.
    const int count = set.wait(events, 8, 0);
    std::vector<std::uint64_t> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(events[i].data.u64);
    return keys;
}

using Keys = std::vector<std::uint64_t>;

TEST(ReadinessSetTest, ReportsWhatIsReadyAsTheWatchSays)
{
    struct Case
    {
        const char* name;
        bool oneShot;
        // Reports after: data queued before watch; a second arrival without
        // reading; a watch again without reading; ignore then an arrival.
        Keys queuedBeforeWatch;
        // The first datagram is still unread here. An edge-triggered watch reports again because
        // another one arrived; a one-shot watch is spent by its first report and stays silent
        // until renewed.
        Keys secondArrival;
        Keys watchedAgain;
        Keys ignoredArrival;
    } const cases[] = {
        {"edge-triggered", false, {7}, {7}, {7}, {}},
        {"one-shot", true, {7}, {}, {7}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReadinessSet set;
        Pipe pipe;
        ASSERT_GE(pipe.reader(), 0);
        set.add(pipe.reader(), 7);
        pipe.write();
        EXPECT_EQ(Keys {}, ready(set)) << "added, not watched";
        // Watching must also report what arrived earlier, or a datagram queued between add() and
        // watch() would go unnoticed until the next one came.
        ASSERT_TRUE(set.watch(pipe.reader(), 7, c.oneShot));
        EXPECT_EQ(c.queuedBeforeWatch, ready(set));
        EXPECT_EQ(Keys {}, ready(set)) << "reported once";
        pipe.write();
        EXPECT_EQ(c.secondArrival, ready(set));
        ASSERT_TRUE(set.watch(pipe.reader(), 7, c.oneShot));
        EXPECT_EQ(c.watchedAgain, ready(set));
        // Emptied first, so that the next datagram is a fresh arrival and its absence from the
        // report is due to ignore().
        pipe.drain();
        ASSERT_TRUE(set.ignore(pipe.reader(), 7));
        pipe.write();
        EXPECT_EQ(c.ignoredArrival, ready(set));
        set.remove(pipe.reader());
        EXPECT_FALSE(set.watch(pipe.reader(), 7, c.oneShot)) << "removed";
    }
}

// The keys a wait hands out, as a set.
std::set<std::uint64_t> readyKeys(ReadinessSet& set, int timeoutMs)
{
    epoll_event events[64];
    const int count = set.wait(events, 64, timeoutMs);
    std::set<std::uint64_t> keys;
    for (int i = 0; i < count; ++i)
        keys.insert(events[i].data.u64);
    return keys;
}

TEST(ReadinessSetTest, ALevelTriggeredWaitHandsOutOnlyTheReadyDescriptorsAgainUntilRead)
{
    struct Case
    {
        const char* name;
        // Indexes into the pipes, whereas expected holds keys, which are the index plus one:
        // filling pipe 17 must report key 18.
        std::vector<std::size_t> filled;
        std::vector<std::size_t> removed;
        std::set<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"nothing ready", {}, {}, {}},
        {"one of many", {17}, {}, {18}},
        {"several", {0, 5, 39}, {}, {1, 6, 40}},
        {"a removed one is not reported", {3, 4}, {3}, {5}},
        {"all removed", {2}, {2}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        constexpr std::size_t s_count = 40;
        // Sized once at construction, so no Pipe is copied; a copy would share its descriptors,
        // and both destructors would close them.
        std::vector<Pipe> pipes(s_count);
        ReadinessSet set;
        for (std::size_t i = 0; i < s_count; ++i)
        {
            ASSERT_GE(pipes[i].reader(), 0);
            set.addLevelTriggered(pipes[i].reader(), i + 1, false);
        }
        for (std::size_t i : c.filled)
            pipes[i].write();
        for (std::size_t i : c.removed)
            set.remove(pipes[i].reader());
        // The writes are done before the wait, so the time-out of a second is just a margin; where
        // nothing is expected, 0 avoids sitting it out.
        EXPECT_EQ(readyKeys(set, c.expected.empty() ? 0 : 1000), c.expected);
        // Level-triggered: what was not read is handed out again.
        EXPECT_EQ(readyKeys(set, 0), c.expected);
    }
}

TEST(ReadinessSetTest, AWakeUpReachesEveryWaitFromThenOn)
{
    ReadinessSet set;
    EXPECT_EQ(Keys {}, ready(set));
    set.wakeAll();
    // The wait that reports a wake-up does not use it up, so each of the three must return at
    // once.
    for (int i = 0; i < 3; ++i)
    {
        epoll_event events[2];
        // Would wait a minute without the wake-up.
        ASSERT_EQ(1, set.wait(events, 2, 60000));
        EXPECT_EQ(ReadinessSet::wakeKey, events[0].data.u64);
    }
}

TEST(ReadinessSetTest, ANudgeEndsOneWaitOnly)
{
    ReadinessSet set;
    for (int round = 0; round < 3; ++round)
    {
        set.nudge();
        epoll_event events[2];
        // Would wait a minute without the nudge.
        ASSERT_EQ(1, set.wait(events, 2, 60000));
        EXPECT_EQ(ReadinessSet::nudgeKey, events[0].data.u64);
        // The wait above consumed the nudge; the further rounds show that the set can be nudged
        // anew.
        EXPECT_EQ(Keys {}, ready(set)) << "round " << round;
    }
    // A nudge while one waits ends that wait.
    std::thread waiter([&] {
        epoll_event events[2];
        EXPECT_EQ(1, set.wait(events, 2, 60000));
    });
    // This may run before the thread has begun to wait. Either order works, because a nudge stays
    // pending until a wait takes it, as the rounds above show.
    set.nudge();
    waiter.join();
}

TEST(ReadinessSetTest, ARefusedDescriptorIsNamed)
{
    ReadinessSet set;
    for (const bool level : {false, true})
    {
        SCOPED_TRACE(level ? "level-triggered" : "edge-triggered");
        try
        {
            if (level)
                set.addLevelTriggered(-1, 1, true);
            else
                set.add(-1, 1);
            FAIL() << "no exception";
        }
        catch (const System::SystemException& e)
        {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("descriptor -1")) << e.what();
            EXPECT_EQ(EBADF, e.errorNumber());
        }
    }
    // Removing what is not registered is harmless.
    set.remove(-1);
    set.remove(12345);
    // The set must still be usable after the refusals and needless removals.
    EXPECT_EQ(Keys {}, ready(set));
}

}
}
