/*
 * Runs the multicast receiver both with a receiving thread of its own and without one, and joins
 * no group at all. Calls given a null address or feed must end the same way in both modes: the
 * getters answer with a fixed value, the joins, the setters and sendTo throw. Stepping by hand
 * works only without the internal thread. There a step blocks its caller until there is something
 * to return for, which here is a dropAll made from a second thread.
 */
#include "system/ThreadedMulticastReceiver.h"

#include "system/SystemException.h"
#include "system/tests/support/RecordingListener.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Quarn::Networking::ThreadedMulticastReceiver;
using Quarn::System::SystemException;
using Quarn::Testing::RecordingListener;

TEST(ThreadedMulticastReceiverTest, DefaultsAndNullFeedsInBothModes)
{
    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "direct");
        ThreadedMulticastReceiver receiver(1500, threaded);
        EXPECT_EQ(receiver.getDefaultTimeout(), 4294967295u);
        EXPECT_EQ(receiver.getDefaultBufferSize(), 131071u);
        receiver.setDefaultTimeout(250);
        receiver.setDefaultBufferSize(4096);
        EXPECT_EQ(receiver.getDefaultTimeout(), 250u);
        EXPECT_EQ(receiver.getDefaultBufferSize(), 4096u);

        // Without a feed the getters answer 4294967295, the largest 32-bit value, and not the
        // defaults of 250 and 4096 set just above. Dropping a null feed must simply return, since
        // an exception here would fail the test.
        EXPECT_EQ(receiver.getTimeout(nullptr), 4294967295u);
        EXPECT_EQ(receiver.getBufferSize(nullptr), 4294967295u);
        receiver.drop(nullptr);

        RecordingListener listener;
        const unsigned char byte = 0;
        struct Case
        {
            const char* name;
            std::function<void()> call;
            const char* text;
        };
        // joinUnicast reports its null address under the name of join, so the first two rows
        // expect the same text.
        const Case cases[] = {
            {"join", [&] { receiver.join(nullptr, 5000, {}, listener); },
                "ThreadedMulticastReceiver::join. Null IP has received"},
            {"joinUnicast", [&] { receiver.joinUnicast(nullptr, 5000, listener); },
                "ThreadedMulticastReceiver::join. Null IP has received"},
            {"setBufferSize", [&] { receiver.setBufferSize(nullptr, 1024, true); },
                "ThreadedMulticastReceiver::setBufferSize. Null feed has been received"},
            {"setTimeout", [&] { receiver.setTimeout(nullptr, 10); },
                "ThreadedMulticastReceiver::setTimeout. Null feed has been received"},
            {"sendTo", [&] { Quarn::Networking::sendTo(nullptr, &byte, 1, ACE_INET_Addr()); },
                "ThreadedMulticastReceiver::sendTo. Null feed has been received"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            try
            {
                c.call();
                FAIL() << "no exception";
            }
            catch (const SystemException& e)
            {
                // rfind with position 0 can match only at the very start, so this tests a prefix.
                // What follows the separator is left unchecked.
                EXPECT_EQ(e.toString().rfind(std::string(c.text) + " : ", 0), 0u) << e.what();
            }
        }
        // A refused join must not have called the listener it was handed.
        EXPECT_EQ(listener.drops(), 0);
    }
}

// In threaded mode the receiver's thread shows the system (ps, top, gdb) a
// name of its own, whole.
TEST(ThreadedMulticastReceiverTest, TheThreadShowsItsName)
{
    ThreadedMulticastReceiver receiver(1500, true);
    // The names are read as soon as the constructor returns, so the thread has to carry its name
    // by then. Linux keeps at most 15 characters of a thread name, and the 13 expected here fit.
    const std::vector<std::string> names = Quarn::Testing::threadNames();
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "McastReceiver"));
}

TEST(ThreadedMulticastReceiverTest, StepBelongsToDirectMode)
{
    // With the second argument left out the receiver starts its thread, which is why step is
    // refused.
    ThreadedMulticastReceiver receiver(1500);
    try
    {
        receiver.step();
        FAIL() << "stepped";
    }
    catch (const SystemException& e)
    {
        EXPECT_EQ(e.toString().rfind("Step cannot be called if internal receiving thread started : ", 0), 0u);
    }
}

TEST(ThreadedMulticastReceiverTest, DropAllFromAnotherThreadEndsAStepWithNothingToWaitFor)
{
    ThreadedMulticastReceiver receiver(1500, false);
    // The step must wait for the drop: the flag is set before dropAll, so a
    // step that returns without waiting finds it still clear (the pause only
    // gives such a step time to return first; it decides nothing).
    std::atomic<bool> dropping {false};
    std::thread other(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            dropping = true;
            receiver.dropAll();
        });
    receiver.step();
    EXPECT_TRUE(dropping.load());
    // The thread uses the receiver and the flag by reference, so it has to end before either goes
    // out of scope.
    other.join();
    // The mark stays set: later passes do not wait.
    receiver.step();
    receiver.step();
}

}
