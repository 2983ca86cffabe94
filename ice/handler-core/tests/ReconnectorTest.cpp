/*
 * Drives a reconnector with a connect operation that fails on demand, and checks the calls made,
 * their threads, the log lines and the exceptions. reconnect runs its attempts on the calling
 * thread and throws to the caller; reconnectRequest returns at once and has the attempt made by a
 * loop already running or on the reconnector's own thread. A request carries no operation, so the
 * tests hand one over through reconnect first. Attempts draw on a budget that lasts across calls
 * until reset, which also ends a running loop. Gates and waits for log messages fix the order of
 * the threads.
 */
#include "ice/handler-core/Reconnector.h"

#include "foundation/Exception.h"
#include "ice/handler-core/tests/support/LoggerRig.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Quarn::HandlerCore::Common::Reconnector;
using Quarn::Testing::Gate;
using Quarn::Testing::LoggerRig;
using Strings = std::vector<std::string>;

// Appears both as the text of the exception out of reconnect and as a log line once the budget is
// used up.
const char* const s_noAttempts = "There are no connection attempts left. Reconnect is failed";

// A connect operation that fails its first `failures` calls with "fail <n>"
// and records the thread of every call. Thread-safe.
class Operation
{
public:
    // With the default of 0 no call fails by itself, but onCall can still throw for chosen calls.
    explicit Operation(int failures = 0)
        : failures_(failures)
    {
    }

    // The handler holds a plain pointer to this object, so the object must outlive every loop that
    // may still call it.
    Reconnector::ConnectHandler handler()
    {
        return [this](Reconnector& reconnector) { call(reconnector); };
    }

    // Runs at the start of every call (outside the lock).
    std::function<void(Reconnector&, int call)> onCall;

    int calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    // True once `count` calls were made; false after 10 s.
    bool waitForCalls(int count) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before sleeping, so calls made before the wait count too, and
        // spurious wakeups do no harm.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ >= count; });
    }

private:
    // Counts the call first, then runs the hook, then fails if due. Failed calls are therefore
    // counted as well, and waitForCalls can return while the call it waited for is still running.
    void call(Reconnector& reconnector)
    {
        int number = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            number = ++calls_;
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        }
        // The lock must be released by now: hooks block on gates or call back into the reconnector
        // while the test thread reads the counters.
        if (onCall)
            onCall(reconnector, number);
        // With failures_ at 2, calls 1 and 2 throw "fail 1" and "fail 2", and call 3 succeeds.
        if (number <= failures_)
            throw std::runtime_error("fail " + std::to_string(number));
    }

    const int failures_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int calls_ = 0;
    std::vector<std::thread::id> threads_;
};

// The log line expected for a failed attempt that the loop caught, with the place on an indented
// second line.
std::string errorLine(const std::string& text)
{
    return "ERROR " + text + "\n    at reconnectCore";
}

TEST(ReconnectorTest, ReconnectRepeatsFailedAttemptsWithinTheBudget)
{
    struct Case
    {
        const char* name;
        int budget;
        unsigned waitSeconds;
        int failures;
        bool firstAttempt;
        int expectedCalls;
        // The text of the exception out of reconnect; empty: none.
        std::string thrown;
        Strings logs;
    };
    // With budget 3 the three attempts leave 2, 1 and 0, and the final exception replaces "fail
    // 3". With budget 0 the operation's own exception reaches the caller and no error is logged. A
    // negative budget is not counted down, so -1 is logged each time. Without a first attempt the
    // log starts with the count, still 2 as nothing has been spent yet.
    const Case cases[] = {
        {"budget 3, every attempt fails", 3, 0, 100, true, 3, s_noAttempts,
            {"TRACE Connecting...", errorLine("fail 1"), "TRACE There are 2 reconnection attempts available",
                "TRACE Reconnecting...", errorLine("fail 2"), "TRACE There are 1 reconnection attempts available",
                "TRACE Reconnecting...", errorLine("fail 3"), "TRACE There are 0 reconnection attempts available",
                std::string("TRACE ") + s_noAttempts}},
        {"budget 0, the first attempt fails", 0, 0, 100, true, 1, "fail 1", {"TRACE Connecting..."}},
        {"budget 0, the first attempt succeeds", 0, 0, 0, true, 1, "", {"TRACE Connecting..."}},
        {"budget 3, the second attempt succeeds", 3, 0, 1, true, 2, "",
            {"TRACE Connecting...", errorLine("fail 1"), "TRACE There are 2 reconnection attempts available",
                "TRACE Reconnecting..."}},
        {"negative budget keeps going", -1, 0, 5, true, 6, "",
            {"TRACE Connecting...", errorLine("fail 1"), "TRACE There are -1 reconnection attempts available",
                "TRACE Reconnecting...", errorLine("fail 2"), "TRACE There are -1 reconnection attempts available",
                "TRACE Reconnecting...", errorLine("fail 3"), "TRACE There are -1 reconnection attempts available",
                "TRACE Reconnecting...", errorLine("fail 4"), "TRACE There are -1 reconnection attempts available",
                "TRACE Reconnecting...", errorLine("fail 5"), "TRACE There are -1 reconnection attempts available",
                "TRACE Reconnecting..."}},
        {"not a first attempt", 2, 0, 0, false, 1, "",
            {"TRACE There are 2 reconnection attempts available", "TRACE Reconnecting..."}},
        {"a wait before a repeated attempt", 2, 1, 1, true, 2, "",
            {"TRACE Connecting...", errorLine("fail 1"), "TRACE There are 1 reconnection attempts available",
                "TRACE Waiting for 1 seconds", "TRACE Reconnecting..."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoggerRig rig;
        // Without a facility the messages carry no bracketed prefix.
        Reconnector reconnector(c.budget, c.waitSeconds, &rig.logger, nullptr);
        Operation operation(c.failures);
        std::string thrown;
        const auto start = std::chrono::steady_clock::now();
        try
        {
            reconnector.reconnect(operation.handler(), c.firstAttempt);
        }
        catch (const std::exception& e)
        {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.thrown);
        EXPECT_EQ(operation.calls(), c.expectedCalls);
        EXPECT_EQ(rig.levelledMessages(), c.logs);
        // Every call on the caller's thread.
        for (std::thread::id id : operation.threads())
        {
            EXPECT_EQ(id, std::this_thread::get_id());
        }
        if (c.waitSeconds != 0)
        {
            // Only a lower bound is checked, since a busy machine can make the run longer by any
            // amount.
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.waitSeconds));
        }
    }
}

// The count of attempts left belongs to the reconnector and not to one reconnect call. With budget
// 2 the three calls make 2, 0 and, after the reset, 2 attempts, 4 in all.
TEST(ReconnectorTest, TheBudgetHoldsUntilReset)
{
    LoggerRig rig;
    Reconnector reconnector(2, 0, &rig.logger, nullptr);
    Operation operation(100);
    EXPECT_THROW(reconnector.reconnect(operation.handler(), true), Quarn::DomainException);
    EXPECT_EQ(operation.calls(), 2);
    // Used up: the next loop makes no call.
    EXPECT_THROW(reconnector.reconnect(operation.handler(), false), Quarn::DomainException);
    EXPECT_EQ(operation.calls(), 2);
    reconnector.reset();
    EXPECT_THROW(reconnector.reconnect(operation.handler(), true), Quarn::DomainException);
    EXPECT_EQ(operation.calls(), 4);
}

TEST(ReconnectorTest, AnEmptyOperationIsRefused)
{
    LoggerRig rig;
    Reconnector reconnector(3, 0, &rig.logger, nullptr);
    try
    {
        // An empty function must be refused with a message of its own, not with the
        // std::bad_function_call that invoking it would raise.
        reconnector.reconnect(Reconnector::ConnectHandler(), true);
        ADD_FAILURE() << "no exception";
    }
    catch (const Quarn::DomainException& e)
    {
        EXPECT_EQ(e.toString(), "Connection handler is empty. Please try to connect before reconnect request");
    }
}

TEST(ReconnectorTest, ARequestWithNoAttemptsLeftLogsTheEndOnTheThread)
{
    Quarn::Logging::LogFacility facility("Handler");
    LoggerRig rig;
    Reconnector reconnector(0, 0, &rig.logger, &facility);
    Operation operation(100);
    // A direct call hands the operation's exception to its caller. The request below has no caller
    // to throw to, so its end is logged as an error.
    EXPECT_THROW(reconnector.reconnect(operation.handler(), true), std::runtime_error);
    reconnector.reconnectRequest();
    // Waits for the last line before the reset, which could otherwise end the loop before that
    // line is written.
    ASSERT_TRUE(rig.output.waitForMessage("[Handler] " + std::string(s_noAttempts) + "\n    at reconnectCore"));
    reconnector.reset();
    EXPECT_EQ(operation.calls(), 1);
    EXPECT_EQ(rig.levelledMessages(),
        (Strings {"TRACE [Handler] Connecting...", "TRACE [Handler] Reconnection request has been received",
            "TRACE [Handler] There are 0 reconnection attempts available",
            std::string("TRACE [Handler] ") + s_noAttempts,
            "ERROR [Handler] " + std::string(s_noAttempts) + "\n    at reconnectCore"}));
}

TEST(ReconnectorTest, ARequestRetriesOnTheReconnectorThread)
{
    LoggerRig rig;
    Reconnector reconnector(-1, 0, &rig.logger, nullptr);
    Operation operation;
    // Connected at once; the attempt asked for later fails once, then the
    // repeat succeeds, both on the reconnector's thread.
    operation.onCall = [](Reconnector&, int call) {
        // The plain Operation never fails on its own, so this throw is what forces a repeat on the
        // reconnector's thread.
        if (call == 2)
            throw std::runtime_error("fail 2");
    };
    reconnector.reconnect(operation.handler(), true);
    reconnector.reconnectRequest();
    ASSERT_TRUE(operation.waitForCalls(3));
    // Ends the loop before the records are read. It must also come before the test returns:
    // operation is declared after reconnector and so is destroyed first, while the handler still
    // points to it.
    reconnector.reset();
    const auto threads = operation.threads();
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_NE(threads[1], std::this_thread::get_id());
    // The repeat after the failure comes from the same loop, not from a new thread.
    EXPECT_EQ(threads[2], threads[1]);
}

TEST(ReconnectorTest, ResetDuringAWaitEndsTheLoopWithoutAnAttempt)
{
    LoggerRig rig;
    // An hour is far longer than the limit checked below, so a quick return from reset can only
    // mean that the wait was cut short.
    Reconnector reconnector(-1, 3600, &rig.logger, nullptr);
    Operation operation;
    reconnector.reconnect(operation.handler(), true);
    reconnector.reconnectRequest();
    // Makes sure that the loop has entered its wait before the reset is sent.
    ASSERT_TRUE(rig.output.waitForMessage("Waiting for 3600 seconds"));
    EXPECT_EQ(rig.levelledMessages().back(), "TRACE Waiting for 3600 seconds");
    const auto start = std::chrono::steady_clock::now();
    reconnector.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(operation.calls(), 1);
    // The four messages are the connect, the received request, the attempts left and the wait; a
    // fifth would mean that the loop went on.
    EXPECT_EQ(rig.output.size(), 4u);
}

// interrupt() never waits: it returns while the loop's attempt still runs
// on the reconnector's thread, and that loop then makes no further attempt
// although the attempt failed and the budget is unlimited. reset() then
// restores the reconnector: a request is served again.
TEST(ReconnectorTest, InterruptEndsALoopWithoutWaitingForIt)
{
    LoggerRig rig;
    Reconnector reconnector(-1, 0, &rig.logger, nullptr);
    Operation operation;
    // inAttempt tells the test that call 2 has begun, and release keeps that call running until
    // the test lets it go.
    Gate inAttempt;
    Gate release;
    // The second call, the reconnector thread's, fails once released.
    operation.onCall = [&](Reconnector&, int call) {
        if (call != 2)
            return;
        inAttempt.open();
        release.wait();
        throw std::runtime_error("fail 2");
    };
    reconnector.reconnect(operation.handler(), true);
    reconnector.reconnectRequest();
    // Without this wait the interrupt could arrive before the attempt begins, and the test would
    // check another case.
    inAttempt.wait();
    reconnector.interrupt();
    // The gate is still closed, so the attempt was still held when interrupt returned.
    EXPECT_FALSE(release.isOpen());
    release.open();
    // The loop has ended at its decision after the failed attempt: a reset
    // finds no loop to wait for, and a request now makes attempt 3.
    reconnector.reset();
    // One connect and one failed attempt: the interrupted loop made no repeat in spite of its
    // unlimited budget.
    EXPECT_EQ(operation.calls(), 2);
    reconnector.reconnectRequest();
    EXPECT_TRUE(operation.waitForCalls(3));
    reconnector.reset();
}

TEST(ReconnectorTest, AResetFromTheOperationOnTheReconnectorThreadEndsTheLoopAndRestoresTheBudget)
{
    LoggerRig rig;
    Reconnector reconnector(2, 0, &rig.logger, nullptr);
    Operation operation;
    operation.onCall = [](Reconnector& self, int call) {
        if (call == 2)
        {
            // Must not wait for its own thread.
            self.reset();
            // Fails after the reset, so the loop meets the failure when it has already been told
            // to end.
            throw std::runtime_error("fail 2");
        }
    };
    reconnector.reconnect(operation.handler(), true);
    reconnector.reconnectRequest();
    // Once the failure is logged (after the reset): the failed attempt asks
    // for no repeat, and a new request finds the whole budget again.
    ASSERT_TRUE(rig.output.waitForMessage("fail 2\n    at reconnectCore"));
    // The error is the last line: a loop that went on would have logged the attempts left after
    // it.
    EXPECT_EQ(rig.levelledMessages().back(), errorLine("fail 2"));
    reconnector.reconnectRequest();
    ASSERT_TRUE(operation.waitForCalls(3));
    reconnector.reset();
    EXPECT_EQ(operation.calls(), 3);
    const Strings logs = rig.levelledMessages();
    // The successful connect already spends one of the two attempts, so the first request logs 1
    // left. After the reset the second request logs 2. Each count must therefore appear exactly
    // once.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "TRACE There are 2 reconnection attempts available"), 1);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "TRACE There are 1 reconnection attempts available"), 1);
}

TEST(ReconnectorTest, ARequestWhileALoopRunsGivesThatLoopOneMoreTurn)
{
    LoggerRig rig;
    Reconnector reconnector(-1, 0, &rig.logger, nullptr);
    Operation operation;
    Gate inFirstCall;
    Gate requested;
    operation.onCall = [&](Reconnector&, int call) {
        if (call == 1)
        {
            inFirstCall.open();
            requested.wait();
        }
    };
    // Needs a thread of its own, because reconnect blocks inside call 1 until the test opens the
    // second gate.
    std::thread caller([&] { reconnector.reconnect(operation.handler(), true); });
    inFirstCall.wait();
    // Arrives while call 1 is held, so a loop is certainly running. Call 1 then succeeds, and only
    // this request explains a second call.
    reconnector.reconnectRequest();
    requested.open();
    // reconnect returns only after the extra turn, so the thread list is complete once the caller
    // has been joined.
    caller.join();
    const auto threads = operation.threads();
    ASSERT_EQ(threads.size(), 2u);
    // No thread of its own: the busy loop made the turn.
    EXPECT_EQ(threads[1], threads[0]);
}

TEST(ReconnectorTest, ARequestAtTheEndOfALoopIsNotLost)
{
    struct Case
    {
        const char* name;
        // Where the loop runs.
        bool onTheReconnectorThread;
    };
    const Case cases[] = {{"loop in reconnect", false}, {"loop on the reconnector thread", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoggerRig rig;
        Reconnector reconnector(-1, 0, &rig.logger, nullptr);
        Operation operation;
        // Runs before the hook is installed, so this connect is call 1 and its end does not count
        // as a hook turn.
        reconnector.reconnect(operation.handler(), true);
        int hooks = 0;
        // After the first attempt of the loop, before it decides to end.
        reconnector.setTurnEndHook([&] {
            // Only the first turn asks again. With an unlimited budget, a request at the end of
            // every turn would keep the loop running without end.
            if (++hooks == 1)
                reconnector.reconnectRequest();
        });
        if (c.onTheReconnectorThread)
            reconnector.reconnectRequest();
        else
            reconnector.reconnect(operation.handler(), true);
        // Three calls are the connect, the loop's attempt and the one asked for by the hook. The
        // check after the reset also rules out a fourth.
        ASSERT_TRUE(operation.waitForCalls(3));
        reconnector.reset();
        EXPECT_EQ(operation.calls(), 3);
    }
}

// Many threads ask at once while attempts run: every request is followed by
// an attempt that began after it.
TEST(ReconnectorTest, ConcurrentRequestsAreNeverLost)
{
    // The Error level drops the trace lines that hundreds of requests would log.
    LoggerRig rig(Quarn::Logging::LogLevels::Error);
    Reconnector reconnector(-1, 0, &rig.logger, nullptr);
    std::atomic<int> requests {0};
    std::mutex mutex;
    std::condition_variable changed;
    int seenByLastAttempt = 0;
    const Reconnector::ConnectHandler operation = [&](Reconnector&) {
        // Read at the very start, so that an attempt counts only the requests made before it
        // began.
        const int seen = requests.load();
        std::lock_guard<std::mutex> lock(mutex);
        seenByLastAttempt = std::max(seenByLastAttempt, seen);
        changed.notify_all();
    };
    reconnector.reconnect(operation, true);
    constexpr int s_threads = 4;
    constexpr int s_perThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < s_threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < s_perThread; ++i)
            {
                // The count must rise before the request. The other way round, the last attempt
                // could run before its request was counted, and the full total might never be
                // seen.
                requests.fetch_add(1);
                reconnector.reconnectRequest();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::unique_lock<std::mutex> lock(mutex);
    // The total is 4 * 200 = 800. One attempt may serve several requests, so the check is that
    // some attempt saw all 800, not that 800 attempts were made.
    EXPECT_TRUE(changed.wait_for(
        lock, std::chrono::seconds(10), [&] { return seenByLastAttempt == s_threads * s_perThread; }));
    // Must come before the reset: an attempt still running needs this mutex to finish, and reset
    // would wait for it while the test held the lock.
    lock.unlock();
    reconnector.reset();
}

}
