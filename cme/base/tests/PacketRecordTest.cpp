/*
 * Checks that the text of a packet record and the rules that read it back agree. The first test
 * sends packets through logPacketRecord and a FileLogger into a file, compares the line written,
 * and then reads it into a second packet. The second test gives handwritten lines straight to the
 * reader. Both use two steps in order: findPacketRecord decides whether a line is a record and
 * fills the parts, and readPacketRecord uses those parts to fill the source and the packet, or
 * throws.
 */
#include "cme/base/PacketRecord.h"

#include "cme/base/FileLogger.h"
#include "cme/base/tests/support/ManualWatch.h"
#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "foundation/RefPtr.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

const std::string s_recordLogTime = "20240102-10:11:12.123456789";

// The record of a packet as the logger writes it, then read back by the
// rules of the same unit.
TEST(PacketRecordTest, writtenRecordsReadBack)
{
    struct Case
    {
        const char* name;
        // Null: a packet without a feed.
        const char* feed;
        std::string bytes;
        std::uint64_t receiveTime;
        std::string line;
        const char* source;
    };
    // The length is given because the bytes contain zeros, at which a plain literal would stop. In
    // Base64 the 12 header bytes become 16 characters without padding, and the single 0xFF after
    // them becomes "/w==".
    const std::string thirteen("\x07\0\0\0\x01\0\0\0\0\0\0\0\xFF", 13);
    const Case cases[] = {
        {"a packet of a feed is written under the feed's id", "310IA", thirteen, 1704190272000000001ull,
         s_recordLogTime + " 310IA: Packet [20240102-10:11:12.000000001,BwAAAAEAAAAAAAAA/w==]. ", "310IA"},
        {"a packet without a feed is written under the channel's id", nullptr, thirteen, 1704190272000000001ull,
         s_recordLogTime + " 310: Packet [20240102-10:11:12.000000001,BwAAAAEAAAAAAAAA/w==]. ", "310"},
        {"a bare header, received at a whole second", "310SA", std::string(12, '\0'), 1704190272000000000ull,
         s_recordLogTime + " 310SA: Packet [20240102-10:11:12.000000000,AAAAAAAAAAAAAAAA]. ", "310SA"},
    };
    SharedPacketFactory factory(64);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Testing::TempDirectory directory;
        Testing::ManualWatch watch;
        FileLoggerSettings settings;
        settings.filename = directory / "a.log";
        settings.severityLevel = LogSeverity::Regular;
        settings.watch = &watch;
        // The packet is given the address of this feed, so the feed is declared first and outlives
        // it.
        NetFeed feed;
        RefPtr<SharedPacket> packet(factory.construct(), false);
        std::memcpy(packet->payload(), c.bytes.data(), c.bytes.size());
        // The bytes already lie in the packet's own payload; this call sets where the data starts
        // and how long it is.
        packet->setData(packet->payload(), c.bytes.size());
        if (c.feed != nullptr)
        {
            feed.id = c.feed;
            packet->setSource(&feed);
        }
        packet->setReceiveTime(Timestamp(c.receiveTime));
        {
            // The logger lives in its own scope so that it is destroyed, and done with the file,
            // before the file is read.
            FileLogger logger(settings);
            logPacketRecord(logger, *packet, "310");
        }
        const std::string written = Testing::readWholeFile(settings.filename);
        // The line feed comes from the logger and is not part of the record, so the reading below
        // works on the line without it.
        ASSERT_EQ(c.line + "\n", written);

        PacketRecordLine parts;
        ASSERT_TRUE(findPacketRecord(c.line.data(), c.line.size(), parts));
        // A separate packet makes sure that the bytes and time compared below come from the text
        // and not from the packet that was written.
        RefPtr<SharedPacket> read(factory.construct(), false);
        std::vector<unsigned char> scratch;
        std::string source;
        readPacketRecord(c.line.data(), parts, scratch, source, *read);
        EXPECT_EQ(c.source, source);
        EXPECT_EQ(c.bytes, std::string(read->data(), read->size()));
        EXPECT_EQ(Timestamp(c.receiveTime), read->receiveTime());
    }
}

// Lines read by the rules alone: which are records, and what each gives.
TEST(PacketRecordTest, readingRules)
{
    struct Case
    {
        const char* name;
        // Handed over without a line feed.
        std::string line;
        // "<source> <size> <receive time>", "no record", or "! <error text>".
        std::string expected;
    };
    // Lines that do not have the shape of a record give "no record", while a line that has the
    // time, source and marker but is damaged after them gives an error. Sixteen Base64 characters
    // make 12 bytes, exactly a header; with one "=" at the end they make 11, which is too few; 24
    // make 18, over the packet's 16.
    const Case cases[] = {
        {"current form", s_recordLogTime + " 310IA: Packet [20240102-10:11:12.000000001,AAAAAAAAAAAAAAAA]. ",
         "310IA 12 20240102-10:11:12.000000001"},
        {"older form: the log time stands for the receive time", s_recordLogTime + " Feed-B: Packet [AAAAAAAAAAAAAAAA]",
         "Feed-B 12 " + s_recordLogTime},
        {"a tagged line keeps its tag in the source", s_recordLogTime + " [DEBUG] 310IA: Packet [AAAAAAAAAAAAAAAA]",
         "[DEBUG] 310IA 12 " + s_recordLogTime},
        {"empty source", s_recordLogTime + " : Packet [AAAAAAAAAAAAAAAA]", "no record"},
        {"no blank after the time", s_recordLogTime + "310IA: Packet [AAAAAAAAAAAAAAAA]", "no record"},
        {"a short log time", "20240102-10:11:12.12345678 310IA: Packet [AAAAAAAAAAAAAAAA]", "no record"},
        {"no time", "Packet [AAAAAAAAAAAAAAAA]", "no record"},
        {"another text after the source", s_recordLogTime + " 310IA: Packet received [seqNumber=7]. ", "no record"},
        {"the marker after other text", s_recordLogTime + " 310IA: text Packet [AAAAAAAAAAAAAAAA]", "no record"},
        {"no closing bracket", s_recordLogTime + " 310IA: Packet [AAAAAAAAAAAAAAAA", "! Cannot extract packet bytes. "},
        {"a bad receive time", s_recordLogTime + " 310IA: Packet [2024,AAAAAAAAAAAAAAAA]",
         "! Cannot extract packet receive time. "},
        {"fewer bytes than a header", s_recordLogTime + " 310IA: Packet [AAAAAAAAAAAAAAA=]",
         "! Cannot construct packet over given buffer because it doesn't meet requirements on minimal size. Size of "
         "buffer is 11 byte(s), whereas packet must have at least 12 bytes. "},
        {"more bytes than the packet holds", s_recordLogTime + " 310IA: Packet [" + std::string(24, 'A') + "]",
         "! Cannot receive packet due to lack of capacity [incomingPacketSize=18,packetMaxSize=16]. "},
    };
    SharedPacketFactory factory(16);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string outcome;
        try
        {
            PacketRecordLine parts;
            // The parts are used only after a true result, so a line that is no record never
            // reaches readPacketRecord.
            if (!findPacketRecord(c.line.data(), c.line.size(), parts))
            {
                outcome = "no record";
            }
            else
            {
                RefPtr<SharedPacket> packet(factory.construct(), false);
                std::vector<unsigned char> scratch;
                std::string source;
                // Takes the start of the same line that was searched, since the parts were found
                // in that text.
                readPacketRecord(c.line.data(), parts, scratch, source, *packet);
                std::string time;
                toStrAsYYYYMMDDHHMMSSnsec(time, packet->receiveTime());
                outcome = source + " " + std::to_string(packet->size()) + " " + time;
            }
        }
        catch (const std::exception& e)
        {
            // The message is compared whole. It names no file or line, as these functions are
            // given just the text of one line.
            outcome = std::string("! ") + e.what();
        }
        EXPECT_EQ(c.expected, outcome);
    }
}

}
}
