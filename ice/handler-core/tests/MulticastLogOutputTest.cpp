/*
 * Sends log entries through a multicast output to several outputs, some of which throw, and checks
 * who still receives them. The tests add raw pointers to stack objects, write, then compare the
 * captured stderr, the remaining list and the texts that reached the working output. A throwing
 * output is reported on stderr once and dropped from the list, while the others keep receiving.
 * The last test sends the same failure through a logger that holds its own multicast output.
 */
#include "ice/handler-core/LogOutput.h"

#include "ice/handler-core/Logger.h"
#include "ice/handler-core/tests/support/ManualClock.h"
#include "ice/handler-core/tests/support/RecordingLogOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Quarn::Logging::DefaultLogFormatter;
using Quarn::Logging::DefaultLoggerTraits;
using Quarn::Logging::DefaultLogTraits;
using Quarn::Logging::GenericLogOutput;
using Quarn::Logging::GenericMulticastLogger;
using Quarn::Logging::GenericMulticastLogOutput;
using Quarn::Logging::LogLevels;
using Quarn::Logging::LogMsg;
using Quarn::Testing::ManualClock;
using Quarn::Testing::RecordingLogOutput;

// Throws something that is not a standard exception.
class OddOutput : public GenericLogOutput<DefaultLogTraits>
{
public:
    const char* id() const override { return "Odd"; }
    void write(const LogEntry&) override { throw 42; }
};

// Gives the multicast output an id and passes the mode through, so that the tests can build one
// without a logger.
class FanOut : public GenericMulticastLogOutput<DefaultLogTraits>
{
public:
    explicit FanOut(int mode)
        : GenericMulticastLogOutput<DefaultLogTraits>(mode)
    {
    }
    const char* id() const override { return "FanOut"; }
};

// Builds an Info entry with just level and text set. The text goes out as given, so callers
// include the newline themselves.
DefaultLogTraits::LogEntry entry(const std::string& text)
{
    DefaultLogTraits::LogEntry e;
    e.level = LogLevels::Info;
    e.text = text;
    return e;
}

TEST(MulticastLogOutputTest, FailingOutputIsReportedOnceAndRemovedForGood)
{
    struct Case
    {
        const char* name;
        bool standardException;
        std::string firstReport;
    };
    // A standard exception adds the output's id and its message to the first line. A thrown int
    // carries no message, so there only the removal line names the output.
    const Case cases[] = {
        {"standard exception", true,
            "Error during attempt to write a log message to A: boom\nRemoved invalid log output: A\n"},
        {"other exception", false, "Error during attempt to write a log message.\nRemoved invalid log output: Odd\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The expectations do not depend on the mode: both values must give the same reports and
        // the same list.
        for (int mode : {0, 1})
        {
            SCOPED_TRACE(mode);
            RecordingLogOutput a("A");
            a.failWith("boom");
            OddOutput odd;
            RecordingLogOutput b("B");
            FanOut fanOut(mode);
            // The cast gives both branches of the conditional a common pointer type, since the two
            // classes are related only through their base.
            GenericLogOutput<DefaultLogTraits>* failing
                = c.standardException ? static_cast<GenericLogOutput<DefaultLogTraits>*>(&a) : &odd;
            fanOut.add(failing);
            fanOut.add(&b);
            fanOut.add(failing);
            fanOut.add(nullptr);
            // Four calls to add leave two entries, because the repeated pointer and the null are
            // ignored.
            ASSERT_EQ(fanOut.outputs().size(), 2u);

            testing::internal::CaptureStderr();
            // The failing output stands before b in the list, so b receiving "one" shows that a
            // throw does not stop the delivery to later outputs.
            EXPECT_NO_THROW(fanOut.write(entry("one\n")));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.firstReport);

            testing::internal::CaptureStderr();
            fanOut.write(entry("two\n"));
            fanOut.writeNoLock(entry("three\n"));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

            EXPECT_EQ(b.lines(), (std::vector<std::string> {"one\n", "two\n", "three\n"}));
            EXPECT_EQ(fanOut.outputs(), std::vector<GenericLogOutput<DefaultLogTraits>*> {&b});
            // Removed outputs are not deleted and are not called again.
            EXPECT_EQ(a.calls(), c.standardException ? 1u : 0u);
            // Removal does not bar the pointer: adding it again brings the list from one entry
            // back to two.
            fanOut.add(failing);
            EXPECT_EQ(fanOut.outputs().size(), 2u);
        }
    }
}

TEST(MulticastLogOutputTest, EveryOutputFailingLeavesAnEmptyList)
{
    RecordingLogOutput a("A");
    RecordingLogOutput b("B");
    a.failWith("first");
    b.failWith("second");
    FanOut fanOut(0);
    fanOut.add(&a);
    fanOut.add(&b);
    testing::internal::CaptureStderr();
    fanOut.write(entry("x\n"));
    // Both error lines precede both removal lines: the whole list is tried before any failed
    // output is dropped.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "Error during attempt to write a log message to A: first\n"
        "Error during attempt to write a log message to B: second\n"
        "Removed invalid log output: A\n"
        "Removed invalid log output: B\n");
    EXPECT_TRUE(fanOut.outputs().empty());
    // Writing to the emptied list must simply do nothing.
    fanOut.write(entry("y\n"));
}

TEST(MulticastLogOutputTest, MulticastLoggerOwnsItsFanOut)
{
    ManualClock clock;
    RecordingLogOutput a("A");
    RecordingLogOutput b("B");
    GenericMulticastLogger<DefaultLoggerTraits> logger(1, LogLevels::Info, DefaultLogFormatter(clock.watch()));
    EXPECT_STREQ(logger.output()->id(), "GenericMulticastLogger::Output");
    // The 1 given to the constructor is the logger's own mode; the multicast output inside it has
    // mode 0.
    EXPECT_EQ(logger.multicastOutput().mode(), 0);
    EXPECT_EQ(logger.mode(), 1);
    logger.multicastOutput().add(&a);
    logger.multicastOutput().add(&b);
    a.failWith("boom");
    testing::internal::CaptureStderr();
    logger.log(LogMsg(LogLevels::Info, "S") << "first");
    logger.log(LogMsg(LogLevels::Info, "S") << "second");
    // Two messages are logged but A is reported once, because it is already gone when "second"
    // arrives.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "Error during attempt to write a log message to A: boom\nRemoved invalid log output: A\n");
    EXPECT_EQ(b.messages(), (std::vector<std::string> {"[S] first", "[S] second"}));
}

}
