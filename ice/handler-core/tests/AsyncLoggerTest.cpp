/*
 * Checks which records the asynchronous logger's writer thread passes to its outputs, in what
 * order and how often. Most tests use a manual clock: a record carries that clock's time and is
 * held until the clock has moved far enough past it, so the test decides when writing may begin.
 * Stopping the writer, by a join or by destroying the logger that holds the output, writes
 * whatever is still held. The event the writer sleeps on is a template parameter; the counting and
 * failing variants report through global counters, which the tests that use them reset first.
 */
#include "ice/handler-core/AsyncLogger.h"

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/tests/support/ManualClock.h"
#include "ice/handler-core/tests/support/RecordingLogOutput.h"
#include "system/SharedBuffer.h"
#include "system/SystemException.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Quarn::Logging::DefaultAsyncLoggerTraits;
using Quarn::Logging::DefaultLogFormatter;
using Quarn::Logging::DefaultLogTraits;
using Quarn::Logging::DefaultWatch;
using Quarn::Logging::GenericAsyncLogger;
using Quarn::Logging::GenericLogOutput;
using Quarn::Logging::GenericMulticastAsyncLogOutput;
using Quarn::Logging::LogFacility;
using Quarn::Logging::LogLevels;
using Quarn::Logging::LogMsg;
using Quarn::Testing::Gate;
using Quarn::Testing::ManualClock;
using Quarn::Testing::RecordingLogOutput;
using Quarn::Time::MillisecondSpan;

using AsyncTraits = DefaultAsyncLoggerTraits::AsyncTraits;
using AsyncLogger = GenericAsyncLogger<DefaultAsyncLoggerTraits>;

// Upper limit in real time for waits on the writer thread. A passing test goes on as soon as the
// record is there; only a failing one spends the 20 seconds.
const auto s_bound = std::chrono::seconds(20);

// Counts what the writer's event does. One event per test at a time.
std::atomic<long> s_posts {0};
// The output makes its event itself, out of the tests' reach, so the counts live outside the
// class.
std::atomic<long> s_takes {0};
std::atomic<long> s_timeouts {0};

class CountingEvent
{
public:
    void post() noexcept
    {
        ++s_posts;
        event_.post();
    }

    bool wait(int milliseconds)
    {
        const bool taken = event_.wait(milliseconds);
        // A wait ends with a post consumed (true) or with the time run out (false). Tests compare
        // posts with takes, and use timeouts as the sign that the writer is idle.
        ++(taken ? s_takes : s_timeouts);
        return taken;
    }

private:
    Quarn::System::SemaphoreBasedEvent event_;
};

// An event whose wait always fails as a broken semaphore would.
std::atomic<long> s_failedWaits {0};

class FailingEvent
{
public:
    void post() noexcept { }

    bool wait(int)
    {
        ++s_failedWaits;
        // EINVAL shows up in the writer's report as "Invalid argument" and code 22, which the test
        // compares word for word.
        throw Quarn::System::SystemException("Error during wait on event or semaphore", EINVAL);
    }
};

template <typename Event> class TestAsyncOutput : public GenericMulticastAsyncLogOutput<AsyncTraits, Event>
{
public:
    TestAsyncOutput(const DefaultWatch& watch, std::size_t maxInFlight)
        : GenericMulticastAsyncLogOutput<AsyncTraits, Event>(watch, maxInFlight)
    {
    }
    // Joining here stops the writer thread before the base class's members, which it uses, are
    // destroyed.
    ~TestAsyncOutput() override { this->join(); }
    const char* id() const override { return "TestAsyncOutput"; }
};

// An asynchronous logger on the manual clock writing into `output`; the
// writer starts once the output list is set up. The logger is the output's
// only holder, as in the handler: destroying it stops the writer.
template <typename Event = Quarn::System::SemaphoreBasedEvent> struct Rig
{
    // With `start` false the test can commit records first and call startWriter() itself.
    explicit Rig(std::size_t maxInFlight = TestAsyncOutput<Event>::defaultMaxInFlight_, bool start = true)
    {
        auto made = std::make_shared<TestAsyncOutput<Event>>(clock.watch(), maxInFlight);
        // Taken before the shared pointer moves into the logger. A second shared pointer kept here
        // would stop the logger's destruction from ending the writer.
        asyncOutput = made.get();
        asyncOutput->add(&output);
        logger.reset(new AsyncLogger(1, LogLevels::Debug, DefaultLogFormatter(clock.watch()), std::move(made)));
        if (start)
            asyncOutput->startWriter();
    }

    // Lets every record held so far become old enough to be written.
    void age() { clock.advance(MillisecondSpan(200)); }

    // Clock and output are declared before the logger and so destroyed after it: the writer may
    // still write into the output while the logger's destruction stops it.
    ManualClock clock;
    RecordingLogOutput output;
    // Valid while the logger lives.
    TestAsyncOutput<Event>* asyncOutput = nullptr;
    std::unique_ptr<AsyncLogger> logger;
};

TEST(AsyncLoggerTest, LaterRecordCommittedFirstComesOutSecond)
{
    Rig<> rig;
    const auto t = rig.clock.now();
    // Each thread is joined before the next starts, so the commit order is fixed: T1 with t + 10
    // ms first, then T2, for which the clock is set back to t.
    std::thread later(
        [&]
        {
            rig.clock.advance(MillisecondSpan(10));
            rig.logger->log(LogMsg(LogLevels::Info, "T1") << "t + 10 ms");
        });
    later.join();
    std::thread earlier(
        [&]
        {
            rig.clock.set(t);
            rig.logger->log(LogMsg(LogLevels::Info, "T2") << "t");
        });
    earlier.join();
    // The clock stands at t again, so neither record is old enough to be written yet.
    EXPECT_EQ(rig.output.size(), 0u);
    rig.age();
    ASSERT_TRUE(rig.output.waitForSize(2, s_bound));
    EXPECT_EQ(rig.output.lines(),
        (std::vector<std::string> {"20240305-06:07:08.009 [T2] t\n", "20240305-06:07:08.019 [T1] t + 10 ms\n"}));
}

TEST(AsyncLoggerTest, EqualTimestampsKeepCommitOrderAndLongLinesStayWhole)
{
    Rig<> rig;
    const std::string longText(5000, 'L');
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i)
    {
        if (i == 150)
        {
            rig.logger->log(LogMsg(LogLevels::Info, "S") << longText);
            expected.push_back("[S] " + longText);
        }
        rig.logger->log(LogMsg(LogLevels::Info, "S") << i);
        expected.push_back("[S] " + std::to_string(i));
    }
    rig.age();
    ASSERT_TRUE(rig.output.waitForSize(expected.size(), s_bound));
    EXPECT_EQ(rig.output.messages(), expected);
    // The long line follows records 0 to 149, hence index 150. Its length is 21 for the stamp, 1
    // space, 4 for "[S] ", 5000 for the text and 1 for the newline.
    EXPECT_EQ(rig.output.entries().at(150).text.size(), 21 + 1 + 4 + 5000 + 1u);
}

TEST(AsyncLoggerTest, HeldRecordsComeOutInStampOrderWhereverTheyFit)
{
    // Explicit stamps, in commit order: later than all, earlier than all,
    // between two, equal to a held one.
    struct Case
    {
        int offsetMs;
        const char* text;
    };
    // Sorted by offset this gives e (0), b and d (10), c and f (20), a (30), g (40). Records with
    // equal stamps keep their commit order, so b stays before d and c before f.
    const Case cases[] = {{30, "a"}, {10, "b"}, {20, "c"}, {10, "d"}, {0, "e"}, {20, "f"}, {40, "g"}};
    // Committed before the writer starts, so that it takes them all in one
    // batch: the clock jumps past the window at once.
    Rig<> rig(TestAsyncOutput<Quarn::System::SemaphoreBasedEvent>::defaultMaxInFlight_, false);
    const auto t = rig.clock.now();
    for (const Case& c : cases)
    {
        auto stamp = t;
        stamp += MillisecondSpan(c.offsetMs);
        rig.logger->log(LogMsg(LogLevels::Info, "S") << c.text, stamp);
    }
    rig.clock.advance(MillisecondSpan(300));
    rig.asyncOutput->startWriter();
    ASSERT_TRUE(rig.output.waitForSize(7, s_bound));
    EXPECT_EQ(rig.output.messages(),
        (std::vector<std::string> {"[S] e", "[S] b", "[S] d", "[S] c", "[S] f", "[S] a", "[S] g"}));
}

TEST(AsyncLoggerTest, RecordCommittedJustBeforeDestructionIsWritten)
{
    Rig<> rig;
    rig.logger->log(LogMsg(LogLevels::Info, "S") << "last words");
    // The clock has not moved, so the record is still held. Dropping the logger stops the writer,
    // which writes held records whatever their age, and the output can be checked without waiting.
    rig.logger.reset();
    EXPECT_EQ(rig.output.messages(), std::vector<std::string> {"[S] last words"});
}

TEST(AsyncLoggerTest, JoinTwiceStopsOnce)
{
    Rig<> rig;
    rig.logger->log(LogMsg(LogLevels::Info, "S") << "before");
    rig.asyncOutput->join();
    EXPECT_EQ(rig.output.messages(), std::vector<std::string> {"[S] before"});
    rig.asyncOutput->join();
    // Committed after the stop: never written, deleted with the output.
    rig.logger->log(LogMsg(LogLevels::Info, "S") << "after");
    rig.logger.reset();
    EXPECT_EQ(rig.output.size(), 1u);
}

TEST(AsyncLoggerTest, RecordsLoggedBeforeTheWriterStartsAreWritten)
{
    Rig<> rig(TestAsyncOutput<Quarn::System::SemaphoreBasedEvent>::defaultMaxInFlight_, false);
    rig.logger->log(LogMsg(LogLevels::Info, "S") << "early");
    rig.asyncOutput->startWriter();
    rig.age();
    ASSERT_TRUE(rig.output.waitForSize(1, s_bound));
    EXPECT_EQ(rig.output.messages(), std::vector<std::string> {"[S] early"});
}

TEST(AsyncLoggerTest, IdleWriterWakesEveryDelayAndWritesNothing)
{
    s_posts = s_takes = s_timeouts = 0;
    Rig<CountingEvent> rig;
    const auto deadline = std::chrono::steady_clock::now() + s_bound;
    while (s_timeouts < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(s_timeouts.load(), 3);
    rig.age();
    EXPECT_EQ(rig.output.size(), 0u);
    // Not even an empty call may reach the output when there is nothing to write.
    EXPECT_EQ(rig.output.calls(), 0u);
}

// After each long idle period a record still wakes the writer, and every
// post of the semaphore is consumed: its count never builds up.
TEST(AsyncLoggerTest, NoLostWakeUpAfterIdlePeriods)
{
    s_posts = s_takes = s_timeouts = 0;
    {
        Rig<CountingEvent> rig;
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE(round);
            // The wait in progress may be about to run out, so one more timeout would prove
            // little; the second belongs to a wait that began after this line.
            const long idle = s_timeouts + 2;
            const auto deadline = std::chrono::steady_clock::now() + s_bound;
            while (s_timeouts < idle && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            // Stamped a second ago: written as soon as the writer sees it.
            auto stamp = rig.clock.now();
            stamp -= MillisecondSpan(1000);
            rig.logger->log(LogMsg(LogLevels::Info, "S") << round, stamp);
            ASSERT_TRUE(rig.output.waitForSize(static_cast<std::size_t>(round) + 1, s_bound));
        }
        // Ends the writer before the counters are compared, so that no post or take is still under
        // way.
        rig.logger.reset();
        EXPECT_EQ(rig.output.messages(), (std::vector<std::string> {"[S] 0", "[S] 1", "[S] 2"}));
    }
    EXPECT_EQ(s_posts.load(), s_takes.load());
}

// Counts each (producer, sequence) record it receives.
class CountingOutput : public GenericLogOutput<DefaultLogTraits>
{
public:
    CountingOutput(int producers, int perProducer)
        : perProducer_(perProducer)
        , counts_(static_cast<std::size_t>(producers * perProducer), 0)
    {
    }

    const char* id() const override { return "Counting"; }

    void write(const LogEntry& entry) override
    {
        // The message is "producer sequence", such as "2 7". The first strtol stops at the space
        // and leaves `end` there for the second.
        const char* message = entry.text.c_str() + entry.messageStart;
        char* end = nullptr;
        const long producer = std::strtol(message, &end, 10);
        const long sequence = std::strtol(end, nullptr, 10);
        // Each producer owns a block of perProducer_ slots: with 50000 per producer, "2 7" lands
        // in slot 100007. A negative result turns into a huge index and counts as a stray.
        const std::size_t index = static_cast<std::size_t>(producer * perProducer_ + sequence);
        if (index < counts_.size())
            ++counts_[index];
        else
            ++strays_;
    }

    // Checked once the writer has stopped.
    bool eachOnce() const
    {
        for (int count : counts_)
        {
            if (count != 1)
                return false;
        }
        return strays_ == 0;
    }

private:
    const int perProducer_;
    // Needs no lock: the writer thread alone changes it, and eachOnce() reads it after that thread
    // has ended.
    std::vector<int> counts_;
    int strays_ = 0;
};

TEST(AsyncLoggerTest, ManyProducersEachRecordWrittenOnce)
{
    constexpr int s_producers = 4;
    constexpr int s_perProducer = 50000;
    s_posts = s_takes = s_timeouts = 0;
    CountingOutput counting(s_producers, s_perProducer);
    {
        auto asyncOutput = std::make_shared<TestAsyncOutput<CountingEvent>>(
            DefaultWatch::utc(), TestAsyncOutput<CountingEvent>::defaultMaxInFlight_);
        asyncOutput->add(&counting);
        asyncOutput->startWriter();
        AsyncLogger logger(1, LogLevels::Debug, DefaultLogFormatter(DefaultWatch::utc()), asyncOutput);
        // Leaves the logger as the only holder, so the end of this block stops the writer and
        // flushes the 200000 records. `counting` is declared outside the block because it must
        // outlive that.
        asyncOutput.reset();
        const LogFacility facility("Stress");
        Gate go;
        std::vector<std::thread> producers;
        for (int p = 0; p < s_producers; ++p)
        {
            producers.emplace_back(
                [&, p]
                {
                    go.wait();
                    for (int i = 0; i < s_perProducer; ++i)
                        logger.log(LogMsg(LogLevels::Debug, nullptr) << p << ' ' << i);
                });
        }
        go.open();
        for (std::thread& producer : producers)
            producer.join();
    }
    // A dropped record fails this too, since its slot stays 0.
    EXPECT_TRUE(counting.eachOnce());
    EXPECT_EQ(s_posts.load(), s_takes.load());
}

// Blocks in its first write until released.
class BlockingOutput : public RecordingLogOutput
{
public:
    void write(const LogEntry& entry) override
    {
        // The exchange lets only the first call see true; later records pass straight through.
        if (first_.exchange(false))
        {
            entered.open();
            release.wait();
        }
        RecordingLogOutput::write(entry);
    }

    Gate entered;
    Gate release;

private:
    std::atomic<bool> first_ {true};
};

TEST(AsyncLoggerTest, CommitsBeyondTheInFlightBoundAreDroppedAndReported)
{
    ManualClock clock;
    BlockingOutput output;
    // The test keeps its own reference here. Being declared after `output`, it is released first,
    // so the writer is joined while `output` still exists.
    auto asyncOutput = std::make_shared<TestAsyncOutput<Quarn::System::SemaphoreBasedEvent>>(clock.watch(), 4);
    asyncOutput->add(&output);
    asyncOutput->startWriter();
    AsyncLogger logger(1, LogLevels::Debug, DefaultLogFormatter(clock.watch()), asyncOutput);

    logger.log(LogMsg(LogLevels::Info, "S") << 0);
    clock.advance(MillisecondSpan(200));
    output.entered.wait();
    // Record 0 is in the blocked output: three more fit, seven do not.
    for (int i = 1; i <= 10; ++i)
        logger.log(LogMsg(LogLevels::Info, "S") << i);
    // Record 0 counts as in flight until its write returns. With a bound of 4 that leaves room for
    // 1 to 3, and 4 to 10 are the seven dropped ones.
    EXPECT_EQ(asyncOutput->inFlight(), 4u);
    // Makes records 1 to 3, stamped .209, old enough to be written, and gives the drop report its
    // stamp of .409.
    clock.advance(MillisecondSpan(200));
    testing::internal::CaptureStderr();
    output.release.open();
    ASSERT_TRUE(output.waitForMessage(
        "[AsyncLogOutput] 7 log records were dropped: the log outputs did not keep up.", s_bound));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "AsyncLogOutput: 7 log records were dropped: the log outputs did not keep up.\n");
    EXPECT_EQ(output.lines(),
        (std::vector<std::string> {"20240305-06:07:08.009 [S] 0\n", "20240305-06:07:08.209 [S] 1\n",
            "20240305-06:07:08.209 [S] 2\n", "20240305-06:07:08.209 [S] 3\n",
            "20240305-06:07:08.409 <WARNING> [AsyncLogOutput] 7 log records were dropped: the "
            "log outputs did not keep up.\n"}));
    // The bound lets records through again.
    logger.log(LogMsg(LogLevels::Info, "S") << "again");
    clock.advance(MillisecondSpan(200));
    ASSERT_TRUE(output.waitForMessage("[S] again", s_bound));
}

TEST(AsyncLoggerTest, FailingWaitIsReportedOnceAndTheWriterGoesOn)
{
    s_failedWaits = 0;
    // Capturing starts before the rig exists, because the writer may fail and report as soon as it
    // is idle.
    testing::internal::CaptureStderr();
    {
        Rig<FailingEvent> rig;
        // The idle writer's first wait fails.
        const auto deadline = std::chrono::steady_clock::now() + s_bound;
        while (s_failedWaits == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(s_failedWaits.load(), 1);
        for (int i = 0; i < 3; ++i)
        {
            rig.logger->log(LogMsg(LogLevels::Info, "S") << i);
            rig.age();
            ASSERT_TRUE(rig.output.waitForSize(static_cast<std::size_t>(i) + 1, s_bound));
        }
        // Held when the writer stops: still written.
        rig.logger->log(LogMsg(LogLevels::Info, "S") << "last");
        rig.logger.reset();
        EXPECT_EQ(rig.output.messages(), (std::vector<std::string> {"[S] 0", "[S] 1", "[S] 2", "[S] last"}));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "AsyncLogOutput: Error during wait on event or semaphore : Invalid argument : System error code = 22; the "
        "writer looks for records every 100 ms from now on.\n");
    // Still one after four more records: following the failure the writer looks for records at
    // intervals and no longer waits on the event.
    EXPECT_EQ(s_failedWaits.load(), 1);
}

TEST(AsyncLoggerTest, FailingOutputIsDroppedWhileOthersGoOn)
{
    Rig<> rig;
    RecordingLogOutput file("file");
    rig.asyncOutput->add(&file);
    file.failWith("disk gone");
    testing::internal::CaptureStderr();
    rig.logger->log(LogMsg(LogLevels::Info, "S") << "one");
    rig.age();
    ASSERT_TRUE(rig.output.waitForSize(1, s_bound));
    rig.logger->log(LogMsg(LogLevels::Info, "S") << "two");
    // Stops the writer, so both the second record and the text on stderr are complete when they
    // are compared.
    rig.logger.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "Error during attempt to write a log message to file: disk gone\nRemoved invalid log output: file\n");
    EXPECT_EQ(rig.output.messages(), (std::vector<std::string> {"[S] one", "[S] two"}));
    // The failed call is the only one: "two" no longer goes to the removed output.
    EXPECT_EQ(file.calls(), 1u);
}

TEST(AsyncLoggerTest, EntriesOutliveTheLoggerSafely)
{
    // The pool is disposed of before the output stops: entries still queued
    // then are written and deleted, not returned to a dead pool.
    Rig<> rig;
    for (int i = 0; i < 1000; ++i)
        rig.logger->log(LogMsg(LogLevels::Info, "S") << i);
    // The clock stands still, so nothing has been written and all the records are queued when the
    // logger goes away.
    EXPECT_EQ(rig.asyncOutput->inFlight(), 1000u);
    rig.logger.reset();
    EXPECT_EQ(rig.output.size(), 1000u);
}

}
