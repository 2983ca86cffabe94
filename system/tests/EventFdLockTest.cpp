#include "system/EventFdLock.h"

#include "system/SystemException.h"
#include "system/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// Set to an error number, makes the next eventfd() fail with it. Exhausting
// the descriptor table for real would also starve the sanitizers, which need
// descriptors of their own to report.
static std::atomic<int> s_eventFdFailure {0};

// Replaces the C library's eventfd for this program.
extern "C" int eventfd(unsigned int initialValue, int flags)
{
    const int failure = s_eventFdFailure.exchange(0);
    if (failure != 0)
    {
        errno = failure;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_eventfd2, initialValue, flags));
}

namespace
{

using Quarn::System::EventFdLock;
using Quarn::System::SystemException;
using Quarn::System::Thread;

bool readable(int descriptor)
{
    pollfd entry {descriptor, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

TEST(EventFdLock, SignalsCollapseIntoOneWakeUp)
{
    EventFdLock event(false);
    EXPECT_GE(event.descriptor(), 0);
    EXPECT_NE(::fcntl(event.descriptor(), F_GETFL) & O_NONBLOCK, 0);

    errno = 0;
    EXPECT_FALSE(event.wait(0));
    EXPECT_EQ(errno, ETIME);
    EXPECT_FALSE(readable(event.descriptor()));

    event.signal();
    event.signal();
    EXPECT_TRUE(readable(event.descriptor()));
    EXPECT_TRUE(event.wait(-1));
    errno = 0;
    EXPECT_FALSE(event.wait(0));
    EXPECT_EQ(errno, ETIME);

    // reset() clears a signal, and returns at once when there is none.
    event.signal();
    event.reset();
    EXPECT_FALSE(readable(event.descriptor()));
    event.reset();
    EXPECT_FALSE(event.wait(1));

    // A negative time-out other than -1 is refused, not taken as "forever".
    event.signal();
    errno = 0;
    EXPECT_FALSE(event.wait(-2));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(event.wait(0));
}

TEST(EventFdLock, SignalFromAnotherThreadEndsAWait)
{
    EventFdLock event;
    std::thread signaller([&] {
        Thread::sleep(20);
        event.signal();
    });
    EXPECT_TRUE(event.wait(60000));
    signaller.join();
    EXPECT_FALSE(readable(event.descriptor()));
}

TEST(EventFdLock, CreationFailureIsReported)
{
    // Regression: a failed eventfd() was kept as descriptor -1.
    struct Case
    {
        const char* name;
        int error;
        std::string text;
    };
    const Case cases[] = {
        {"descriptor table full", EMFILE,
            "EventFdLock::EventFdLock(), eventfd() failed : Too many open files : System error code = 24"},
        {"no memory", ENOMEM,
            "EventFdLock::EventFdLock(), eventfd() failed : Cannot allocate memory : System error code = 12"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_eventFdFailure = c.error;
        std::string text = "no exception";
        try
        {
            EventFdLock event;
        }
        catch (const SystemException& e)
        {
            text = e.what();
        }
        s_eventFdFailure = 0;
        EXPECT_EQ(text, c.text);
    }
}

}
