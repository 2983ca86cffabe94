#include "ice/feeds/FeedLogRecords.h"
#include "ice/feeds/tests/support/FeedRig.h"

#include "ice/protocol/MarketSubscription.h"

#include "ice/handler-core/LogParser.h"

#include <gtest/gtest.h>

#include <string>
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
namespace FeedLogRecordsTestLocal
{
namespace
{

using HandlerCore::Common::LogEntry;
using HandlerCore::Common::LogParser;
using Lines = std::vector<std::string>;
using Tags = FeedLogRecords::Tags;

std::string chomp(std::string line)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// The records the rules make of the lines, as "<tag> <source> <data>" with the
// data as it came (bytes for a packet); lines of no record are left out.
std::vector<LogEntry> recordsOf(const Lines& lines)
{
    LogParser parser;
    FeedLogRecords::addRules(parser);
    std::vector<LogEntry> records;
    for (const std::string& line : lines)
    {
        LogEntry entry;
        if (parser.parse(chomp(line), entry))
            records.push_back(entry);
    }
    return records;
}

Packet orders(std::int32_t sequence, int count)
{
    Packet packet;
    packet.sequence = sequence;
    for (int i = 0; i < count; ++i)
        packet.messages.push_back(message('F', DeleteOrder::minimumSize_));
    return packet;
}

std::string allByteValues()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

}

// A feed's packet line read back gives the datagram's bytes, under the feed's
// address, whatever its length (every Base64 padding, a datagram too short
// for a packet header, one of every byte value, a jumbo frame).
TEST(FeedLogRecords, APacketLineReadsBackAsTheDatagram)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", std::string()},
        {"one byte (two padding characters)", std::string(1, '\x7f')},
        {"two bytes (one padding character)", std::string("\x00\xff", 2)},
        {"three bytes (no padding)", std::string("\x01\x02\x03", 3)},
        {"a header alone", Packet().bytes()},
        {"a packet of orders", orders(500, 3).bytes()},
        {"every byte value", allByteValues()},
        {"a jumbo frame", std::string(9000, '\xa5')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeedRig::Options options;
        options.logLevel = Logging::LogLevels::Debug;
        FeedRig rig(options);
        rig.send(c.bytes);
        const std::vector<LogEntry> records = recordsOf(rig.log.output.lines());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].tag, Tags::Packet);
        EXPECT_EQ(records[0].source, rig.feed.addressText());
        EXPECT_EQ(records[0].data, c.bytes);
    }
}

// The feed's PacketGap warning reads back as a gap record of its address;
// the handler's subscription line as a subscription record.
TEST(FeedLogRecords, GapAndSubscriptionLinesReadBack)
{
    FeedRig::Options options;
    options.logLevel = Logging::LogLevels::Debug;
    FeedRig rig(options);
    // The run starts at 499 (handed on with 500), then 503 and 504 are lost.
    rig.feed.onDatagram(orders(499, 1).bytes().data(), orders(499, 1).bytes().size(), timeval {1700000000, 0});
    rig.feed.onDatagram(orders(500, 3).bytes().data(), orders(500, 3).bytes().size(), timeval {1700000000, 0});
    rig.feed.onDatagram(orders(505, 1).bytes().data(), orders(505, 1).bytes().size(), timeval {1700000000, 0});
    rig.feed.onRecordedGap();
    const MarketSubscription subscription(5, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD);
    rig.log.logger.log(
        Logging::LogMsg(Logging::LogLevels::Info, FeedLogRecords::subscriptionSource_) << subscription.toString());

    std::vector<LogEntry> records = recordsOf(rig.log.output.lines());
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[3].tag, Tags::PacketGap);
    EXPECT_EQ(records[3].source, rig.feed.addressText());
    EXPECT_EQ(records[3].data,
        std::string(FeedLogRecords::gapLead_)
            + "Received message block is out of sequence: expected sequence number is 503, whereas block "
              "references to 505.");
    EXPECT_EQ(records[4].tag, Tags::Subscription);
    EXPECT_EQ(records[4].source, FeedLogRecords::subscriptionSource_);
    EXPECT_EQ(records[4].data, subscription.toString());
}

// The record of a datagram dropped as longer than the receive buffer reads
// back into its two sizes; lines and data of another form are no such
// record.
TEST(FeedLogRecords, AnOversizeLineReadsBackAsItsSizes)
{
    struct Case
    {
        const char* name;
        std::string line;
        // False: no oversize record (no record at all, or data without the
        // two sizes).
        bool record;
        std::size_t length;
        std::size_t limit;
    };
    const std::string head = "20261215-09:30:00.000001 <DEBUG> [Feed '239.255.0.1:5000'] ";
    const Case cases[] = {
        {"as the feed writes it", head + "Dropped a datagram of 2000 bytes, longer than the receive buffer of 1400 bytes.",
            true, 2000, 1400},
        {"the largest datagram", head + "Dropped a datagram of 65507 bytes, longer than the receive buffer of 1 bytes.",
            true, 65507, 1},
        {"no final full stop", head + "Dropped a datagram of 2000 bytes, longer than the receive buffer of 1400 bytes",
            false, 0, 0},
        {"a size that is no number", head + "Dropped a datagram of x bytes, longer than the receive buffer of 1400 bytes.",
            false, 0, 0},
        {"another level", "20261215-09:30:00.000001 <ERROR> [Feed '239.255.0.1:5000'] Dropped a datagram of 2000 bytes, "
                          "longer than the receive buffer of 1400 bytes.",
            false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<LogEntry> records = recordsOf({c.line});
        std::size_t length = 0;
        std::size_t limit = 0;
        const bool read = records.size() == 1 && records[0].tag == Tags::OversizeDatagram
            && FeedLogRecords::readOversize(records[0].data, length, limit);
        EXPECT_EQ(read, c.record);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(limit, c.limit);
    }
    struct Data
    {
        const char* data;
        bool read;
    };
    const Data data[] = {{"2000 bytes, longer than the receive buffer of 1400", true},
        {"2000 bytes, longer than the receive buffer of ", false}, {"2000 bytes", false}, {"", false},
        {"99999999999999999999999 bytes, longer than the receive buffer of 1400", false},
        {"2000 bytes, longer than the receive buffer of 1400 bytes", false}};
    for (const Data& d : data)
    {
        SCOPED_TRACE(d.data);
        std::size_t length = 0;
        std::size_t limit = 0;
        EXPECT_EQ(FeedLogRecords::readOversize(d.data, length, limit), d.read);
    }
}

// Lines that are not quite records: either no record at all (a line of no
// rule, passed over) or a failure whose text names the value at fault (in
// a replay, the player reports it and goes on: ReplayDriverTest).
TEST(FeedLogRecords, MalformedLinesAreNoRecordOrAFailureNamingTheValue)
{
    struct Case
    {
        const char* name;
        std::string line;
        // Empty: no record, no failure.
        std::string failure;
    };
    const std::string head = "20261215-09:30:00.000001 <DEBUG> [Feed '239.255.0.1:5000'] ";
    const Case cases[] = {
        {"data that is not Base64", head + "Received AQ*D.",
            "Data is corrupted or not base64-encoded (AQ*D)."},
        {"Base64 cut short", head + "Received AQIDB.", "Data is corrupted or not base64-encoded (AQIDB)."},
        // A packet record, but not one the replay can use.
        {"no final full stop", head + "Received AQID",
            "it begins as a packet record (\"<time> <DEBUG> [Feed '<address>'] Received <Base64>.\") but does not "
            "end as one, with the \".\" after the Base64 text"},
        {"a blank after the final full stop", head + "Received AQID. ",
            "it begins as a packet record (\"<time> <DEBUG> [Feed '<address>'] Received <Base64>.\") but does not "
            "end as one, with the \".\" after the Base64 text"},
        {"a time that is no time", "20261315-09:30:00.000001 <DEBUG> [Feed '239.255.0.1:5000'] Received AQID.", ""},
        {"no time", "<DEBUG> [Feed '239.255.0.1:5000'] Received AQID.", ""},
        {"an empty address", "20261215-09:30:00.000001 <DEBUG> [Feed ''] Received AQID.", ""},
        {"another level", "20261215-09:30:00.000001 <TRACE> [Feed '239.255.0.1:5000'] Received AQID.", ""},
        {"a gap line at another level", "20261215-09:30:00.000001 [Feed '239.255.0.1:5000'] Packet cache GAP. x", ""},
        {"a subscription line of another text", "20261215-09:30:00.000001 [Subscription] Subscription [x]", ""},
    };
    LogParser parser;
    FeedLogRecords::addRules(parser);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogEntry entry;
        if (c.failure.empty())
        {
            EXPECT_FALSE(parser.parse(c.line, entry));
            continue;
        }
        try
        {
            parser.parse(c.line, entry);
            ADD_FAILURE() << "no failure";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.failure);
        }
    }
}

}  // namespace FeedLogRecordsTestLocal
}
}
}
}
}
