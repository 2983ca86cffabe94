// The channel's deadline timer on its own: an armed deadline calls the
// expiry function on the timer thread, an earlier deadline wakes a thread
// that sleeps until a later one, the function may arm again, and a timer
// with a distant deadline armed is destroyed without waiting for it.
#include "cme/channel/DeadlineTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Quarn::CME::Telq
{
namespace
{

constexpr std::int64_t s_hour = 3600ll * 1000000000;

// Counts expiries and their threads; re-arms at once while `rearms` lasts.
struct Expiries
{
    static void expire(void* context)
    {
        auto& self = *static_cast<Expiries*>(context);
        {
            std::lock_guard<std::mutex> hold(self.mutex);
            ++self.count;
            self.thread = std::this_thread::get_id();
        }
        self.changed.notify_all();
        if (self.rearms > 0)
        {
            --self.rearms;
            self.timer->arm(0);
        }
    }

    // Waits (at most 10 s, a failure bound) until `n` expiries were seen.
    bool waitFor(std::uint64_t n)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return count >= n; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
    std::thread::id thread;
    int rearms = 0;
    DeadlineTimer* timer = nullptr;
};

TEST(DeadlineTimer, Table)
{
    struct Case
    {
        const char* name;
        // Delays armed in turn, nanoseconds; the last one decides.
        std::vector<std::int64_t> delays;
        int rearms;
        std::uint64_t expiries;
    };
    const Case cases[] = {
        {"an armed deadline expires", {1000000}, 0, 1},
        {"a past deadline expires at once", {-5}, 0, 1},
        {"an earlier deadline wakes a thread sleeping until a later one", {s_hour, 1000000}, 0, 1},
        {"the expiry function arms again", {0}, 2, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Expiries expiries;
        expiries.rearms = c.rearms;
        DeadlineTimer timer(&Expiries::expire, &expiries);
        expiries.timer = &timer;
        timer.start();
        ASSERT_TRUE(timer.started());
        for (std::int64_t delay : c.delays)
            timer.arm(delay);
        EXPECT_TRUE(expiries.waitFor(c.expiries));
        EXPECT_NE(std::this_thread::get_id(), expiries.thread) << "the expiry runs on the timer thread";
        EXPECT_EQ(c.expiries, timer.expiries());
    }
}

TEST(DeadlineTimer, ArmedBeforeStartExpiresOnceStarted)
{
    Expiries expiries;
    DeadlineTimer timer(&Expiries::expire, &expiries);
    EXPECT_FALSE(timer.started());
    timer.arm(0);
    timer.start();
    EXPECT_TRUE(expiries.waitFor(1));
}

TEST(DeadlineTimer, StopEndsTheThreadWithADistantDeadlineArmed)
{
    Expiries expiries;
    DeadlineTimer timer(&Expiries::expire, &expiries);
    timer.start();
    timer.arm(s_hour);
    timer.stop();
    EXPECT_FALSE(timer.started());
    EXPECT_EQ(0u, timer.expiries());
    // Started again, it runs again.
    timer.start();
    timer.arm(0);
    EXPECT_TRUE(expiries.waitFor(1));
}

}
}
