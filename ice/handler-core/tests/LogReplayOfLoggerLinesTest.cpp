// The packet lines the logging core writes for a feed read back, through
// the reader and the feed's packet rule, as the packets that were logged.
#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/LogReader.h"
#include "ice/handler-core/Logger.h"
#include "ice/handler-core/tests/support/LogStreams.h"
#include "ice/handler-core/tests/support/ManualClock.h"
#include "ice/handler-core/tests/support/RecordingLogOutput.h"

#include "foundation/Base64Encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Quarn::HandlerCore::Common::LogDataType;
using Quarn::HandlerCore::Common::LogEntry;
using Quarn::HandlerCore::Common::LogReader;
using Quarn::Logging::DefaultLogFormatter;
using Quarn::Logging::DefaultLoggerTraits;
using Quarn::Logging::GenericMulticastLogger;
using Quarn::Logging::LogFacility;
using Quarn::Logging::LogLevels;
using Quarn::Testing::ManualClock;
using Quarn::Testing::RecordingLogOutput;
using Quarn::Testing::StringLogStream;

TEST(LogReplayOfLoggerLinesTest, FeedPacketLinesParseBackToSourceTimeAndBytes)
{
    std::string large;
    // 37 is odd, so the 100 values taken modulo 256 are all different: 11, 48, 85 and so on, with
    // bytes above 127 among them.
    for (int i = 0; i < 100; ++i)
        large.push_back(static_cast<char>(i * 37 + 11));
    struct Case
    {
        const char* name;
        std::string packet;
    };
    // The third packet needs its explicit length, as the NUL inside the literal would otherwise
    // end it after two bytes.
    const Case cases[] = {
        {"empty", ""},
        {"one byte", "\x7f"},
        {"line breaks and NULs", std::string("\n\r\0\n", 4)},
        {"a datagram of 100 bytes", large},
    };

    // 2024-03-05 06:07:08.009123456: the line keeps milliseconds.
    ManualClock clock;
    RecordingLogOutput output;
    GenericMulticastLogger<DefaultLoggerTraits> logger(1, LogLevels::Debug, DefaultLogFormatter(clock.watch()));
    logger.multicastOutput().add(&output);
    const LogFacility feed("Feed '239.0.0.1:5000'");
    for (const Case& c : cases)
    {
        // An INFO line carries no level tag, so it cannot match the DEBUG tag in the rule below
        // and read() has to skip it.
        logger.log(feed.msg(LogLevels::Info) << "Started.");
        logger.log(feed.msg(LogLevels::Debug) << "Received "
                                               << Quarn::Util::Base64Source(c.packet.data(), c.packet.size()) << ".");
    }

    StringLogStream stream(output.text());
    LogReader reader(stream);
    // The capture groups count from 0: time, source, data. The empty packet is logged as "Received
    // ." and still matches, because the data group may be empty.
    reader.addParser("(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)\\.", 101, 0, 1, 2, LogDataType::Base64);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogEntry entry;
        ASSERT_TRUE(reader.read(entry));
        EXPECT_EQ("239.0.0.1:5000", entry.source);
        EXPECT_EQ(101, entry.tag);
        // 06:07:08 taken as UTC gives 1709618828 seconds; of the fraction only 9 ms survive, hence
        // 9000 microseconds.
        EXPECT_EQ(1709618828, entry.time.tv_sec);
        EXPECT_EQ(9000, entry.time.tv_usec);
        EXPECT_EQ(c.packet, entry.data);
    }
    // Four packets were logged, so a fifth read has to report the end instead of returning a
    // "Started." line.
    LogEntry entry;
    EXPECT_FALSE(reader.read(entry));
}

}
