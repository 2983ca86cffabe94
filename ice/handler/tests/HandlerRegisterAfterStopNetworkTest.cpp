// A listener registered by a thread that heard Stopped, from outside every
// callback, is taken: the handler is stopped, or the stop under way is
// waited for, never refused, whichever thread asked the stop. Inside a
// callback nothing is waited for: the call is refused at once, with a text
// that says what to do.
//
// The rounds race the registering thread against the control thread, which
// is still inside the Stopped callback, or just past it, when that thread
// wakes. Each road makes 1000 rounds, or fewer when its time budget runs
// out first; QUARN_ICE_REGISTER_ROUNDS=<n> asks for n.
#include "ice/handler/Handler.h"
#include "ice/handler/tests/support/CallbackKit.h"
#include "ice/handler/tests/support/HandlerRecorder.h"
#include "ice/handler/tests/support/OutcomeRecorder.h"

#include "foundation/Exception.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace HandlerRegisterAfterStopNetworkTestLocal
{
namespace
{

using S = HandlerStates;

const std::vector<MarketSubscription>& s_pair = marketPair();

const int s_rounds = roundsAsked("QUARN_ICE_REGISTER_ROUNDS", 1000);
// Past it a road makes no more rounds (under a sanitizer on busy cores
// 1000 rounds of a replay's start may not fit).
constexpr std::chrono::seconds s_budget {20};

// Registers a listener on `handler` and says what the call threw ("" when
// it took the listener).
std::string registerOutcome(Handler& handler, ErrorListener& listener)
{
    try
    {
        handler.registerErrorListener(&listener);
        return "";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// The same for every listener of `recorder`.
std::string attachOutcome(Handler& handler, HandlerRecorder& recorder)
{
    try
    {
        recorder.attach(handler);
        return "";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// Each round the handler is started from the test's thread and stopped from
// its Started callback (queued there), or by another thread once Started is
// told; a third thread waits for Stopped through the state listener, then
// registers. Each registration must be taken.
TEST(HandlerRegisterAfterStop, AThreadThatHeardStoppedRegisters)
{
    struct Case
    {
        const char* name;
        bool stopFromCallback;
    };
    const Case cases[] = {
        {"the stop asked from the Started callback", true},
        {"the stop asked by another thread", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The listeners outlive the handler.
        std::vector<std::unique_ptr<HandlerRecorder>> recorders;
        HandlerRecorder registered;
        Quarn::Testing::TempDirectory directory;
        Handler handler(bundledReplay(directory));
        int refused = 0;
        std::string firstRefusal;
        int rounds = 0;
        const auto until = std::chrono::steady_clock::now() + s_budget;
        for (; rounds < s_rounds && std::chrono::steady_clock::now() < until; ++rounds)
        {
            recorders.emplace_back(new HandlerRecorder);
            HandlerRecorder& recorder = *recorders.back();
            // This thread heard the last round's Stopped too.
            const std::string attached = attachOutcome(handler, recorder);
            if (!attached.empty())
            {
                if (refused++ == 0)
                    firstRefusal = attached;
                break;
            }
            Signal started;
            recorder.onState = [&](S::Enum state)
            {
                if (state != S::Started)
                    return;
                if (c.stopFromCallback)
                    handler.stop();
                else
                    started.raise();
            };
            std::string outcome = "Stopped was never told";
            std::thread registering(
                [&]
                {
                    if (recorder.waitLine("state Stopped"))
                        outcome = registerOutcome(handler, registered);
                });
            std::thread stopping;
            if (!c.stopFromCallback)
            {
                stopping = std::thread(
                    [&]
                    {
                        if (started.wait())
                            handler.stop();
                    });
            }
            handler.start(s_pair);
            if (stopping.joinable())
                stopping.join();
            registering.join();
            if (!outcome.empty() && refused++ == 0)
                firstRefusal = outcome;
            ASSERT_TRUE(recorder.waitLine("state Stopped")) << "round " << rounds;
        }
        std::cout << c.name << ": " << rounds << " rounds, " << refused << " registrations refused\n";
        EXPECT_EQ(refused, 0) << firstRefusal;
        EXPECT_EQ(handler.state(), S::Stopped);
    }
}

// Inside the handler's own callbacks a registration is refused at once (the
// thread that would end a wait is the caller's own), and the text says what
// to do; from outside, once the callback has returned, it is taken. Each
// run is stopped from its Started callback.
TEST(HandlerRegisterAfterStop, InsideACallbackItIsRefusedAtOnce)
{
    struct Case
    {
        const char* name;
        // The first callback of this state registers,
        S::Enum registerIn;
        // after asking a start, which runs once the stop has finished.
        bool startFirst;
        std::string expected;
    };
    const std::string stopUnderWay = "Can't register listener because Handler is active: a stop asked has not "
                                     "finished yet (state %s). From inside a callback, register once the callback "
                                     "has returned: outside every callback the call waits for the stop to finish.";
    // The function refused follows the text, on a line of its own.
    const std::string at = "\n    at registerErrorListener";
    const auto withState = [&](const char* state)
    {
        std::string text = stopUnderWay;
        return text.replace(text.find("%s"), 2, state) + at;
    };
    const Case cases[] = {
        {"in Started, while running", S::Started, false,
            "Can't register listener because Handler is active (state Started). Listeners are registered while the "
            "handler is stopped: call stop() first."
                + at},
        {"in Stopping", S::Stopping, false, withState("Stopping")},
        {"in Stopped, before the stop has finished", S::Stopped, false, withState("Stopped")},
        {"in Stopped, a start asked", S::Stopped, true,
            "Can't register listener because Handler is active: a start has not finished yet (state Stopped). "
            "Listeners are registered while the handler is stopped: call stop() first."
                + at},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HandlerRecorder recorder;
        HandlerRecorder registered;
        Quarn::Testing::TempDirectory directory;
        Handler handler(bundledReplay(directory));
        recorder.attach(handler);
        Signal tried;
        std::string outcome = "not tried";
        // Only the control thread reads and writes it.
        bool registeredOnce = false;
        recorder.onState = [&](S::Enum state)
        {
            if (state == c.registerIn && !registeredOnce)
            {
                registeredOnce = true;
                if (c.startFirst)
                    handler.start(s_pair);
                try
                {
                    handler.registerErrorListener(&registered);
                    outcome = "";
                }
                catch (const DomainException& e)
                {
                    outcome = e.what();
                }
                tried.raise();
            }
            if (state == S::Started)
                handler.stop();
        };
        handler.start(s_pair);
        ASSERT_TRUE(tried.wait());
        ASSERT_TRUE(recorder.waitLine("state Stopped", c.startFirst ? 2 : 1));
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(registerOutcome(handler, registered), "");
    }
}

// stop() outside every callback returns only once its Stopped callback has
// returned: a lock that the caller holds across stop() is never free for
// that callback (which therefore must not wait for it). The callback tries
// for a while and gives up, so that the test ends.
TEST(HandlerRegisterAfterStop, StopWaitsForTheStoppedCallback)
{
    HandlerRecorder recorder;
    Quarn::Testing::TempDirectory directory;
    Handler handler(bundledReplay(directory));
    recorder.attach(handler);
    std::timed_mutex clientLock;
    bool tookTheLock = true;
    recorder.onState = [&](S::Enum state)
    {
        if (state != S::Stopped)
            return;
        tookTheLock = clientLock.try_lock_for(std::chrono::milliseconds(200));
        if (tookTheLock)
            clientLock.unlock();
    };
    handler.start(s_pair);
    {
        std::lock_guard<std::timed_mutex> held(clientLock);
        handler.stop();
    }
    ASSERT_EQ(recorder.count("state Stopped"), 1u);
    EXPECT_FALSE(tookTheLock);
}

}
}
}
}
}
}
}
