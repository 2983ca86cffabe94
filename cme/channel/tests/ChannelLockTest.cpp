#include "cme/channel/ChannelLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace Quarn::CME::Telq
{
namespace
{

// Whether another thread finds the lock free (and gives it back at once).
bool freeElsewhere(ChannelLock& lock)
{
    bool taken = false;
    std::thread other([&] {
        taken = lock.tryAcquire();
        if (taken)
            lock.release();
    });
    other.join();
    return taken;
}

TEST(ChannelLock, AHoldTakesTheLockUnlessThisThreadHoldsIt)
{
    struct Case
    {
        const char* name;
        bool heldBefore;
    };
    const Case cases[] = {
        {"free lock: the hold takes it and gives it back", false},
        {"held by this thread (a callback's call): the hold takes nothing and gives nothing back", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChannelLock lock;
        if (c.heldBefore)
            lock.acquire();
        {
            ChannelLock::Hold hold(lock);
            EXPECT_TRUE(lock.held());
            EXPECT_FALSE(freeElsewhere(lock));
        }
        EXPECT_EQ(c.heldBefore, lock.held());
        EXPECT_EQ(!c.heldBefore, freeElsewhere(lock));
        if (c.heldBefore)
            lock.release();
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(freeElsewhere(lock));
    }
}

TEST(ChannelLock, IsNotRecursive)
{
    ChannelLock lock;
    ASSERT_TRUE(lock.tryAcquire());
    EXPECT_FALSE(lock.tryAcquire());
    lock.release();
    EXPECT_TRUE(lock.tryAcquire());
    lock.release();
}

}
}
