#include "cme/protocol/PacketFraming.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace
{

using namespace Quarn::CME::Telq;
using Testing::SbeEncoder;

// A packet as the exchange sends one: a book refresh of two entries and one
// order entry, then a heartbeat (no root, no group), then a trade summary
// with an empty group.
std::vector<char> realPacket()
{
    SbeEncoder e(8, 1700000000000000000ull);
    e.message(46, 11).set<std::uint64_t>(8, 1700000000000000000ull).set<std::uint8_t>(16, 0x81);
    e.group(32, 2).entry().set<std::int64_t>(0, 4500250000000).entry().set<std::int64_t>(0, 4500500000000);
    e.group8(24, 1).entry().set<std::uint64_t>(0, 900);
    e.message(12, 0);
    e.message(48, 11).group(32, 0).group8(16, 0);
    return e.packet();
}

// What the walk of the processing makes of the bytes: the number of
// messages it frames (each prefix within the rest, each message built with
// its header and root block checked), -1 when it throws before the end, -2
// when it stops at a schema version below 8 (no framing fault).
int referenceWalk(const std::vector<char>& bytes)
{
    try
    {
        int messages = 0;
        const Packet packet(bytes.data(), bytes.size());
        for (const BinaryMessage message : packet)
        {
            (void)message;
            ++messages;
        }
        return messages;
    }
    catch (const std::exception& e)
    {
        return std::string(e.what()).rfind("Cannot construct message because its version", 0) == 0 ? -2 : -1;
    }
}

std::string described(const std::vector<char>& bytes)
{
    std::string text;
    describeFraming(text, checkFraming(bytes.data(), bytes.size()));
    return text;
}

TEST(PacketFraming, FaultsAndTheirWords)
{
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        PacketFraming::Enum fault;
        std::string text;
    };
    std::vector<char> garbage = SbeEncoder(8).packet();
    garbage.insert(garbage.end(), 40, static_cast<char>(0xab));
    const Case cases[] = {
        {"a real packet", realPacket(), PacketFraming::Framed, ""},
        {"header alone", SbeEncoder(1000007).packet(), PacketFraming::NoMessage,
         "The packet holds its 12-byte header and no message. "},
        {"header and 40 bytes of no message", garbage, PacketFraming::Overrun,
         "The message at offset 12 declares 43947 bytes, but 40 are left in the packet. "},
        {"one byte after the header", SbeEncoder().trailing({0x00}).packet(), PacketFraming::StrayByte,
         "One byte is left at offset 12, too few for the size of a message. "},
        {"one byte after a message", SbeEncoder().message(12, 0).trailing({0x05}).packet(),
         PacketFraming::StrayByte, "One byte is left at offset 22, too few for the size of a message. "},
        {"prefix 0 would not move", SbeEncoder().trailing({0x00, 0x00}).packet(), PacketFraming::ShortMessage,
         "The message at offset 12 declares 0 bytes, fewer than the 10 of its size and SBE message header. "},
        {"prefix 9: header cut", SbeEncoder().trailing({0x09, 0x00, 8, 0, 46, 0, 1, 0, 9}).packet(),
         PacketFraming::ShortMessage,
         "The message at offset 12 declares 9 bytes, fewer than the 10 of its size and SBE message header. "},
        {"root block past the message", SbeEncoder().message(46, 11).sizePrefix(15).packet(),
         PacketFraming::RootOverrun,
         "The message at offset 12 declares 15 bytes, too few for its SBE message header and root block of 11 "
         "bytes. "},
        {"second message past the end", SbeEncoder().message(12, 0).message(12, 0).sizePrefix(200).packet(),
         PacketFraming::Overrun, "The message at offset 22 declares 200 bytes, but 10 are left in the packet. "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const FramingCheck check = checkFraming(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.fault, check.fault);
        EXPECT_EQ(c.fault == PacketFraming::Framed, framesWithin(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(c.text, described(c.bytes));
    }
}

// Every prefix of a real packet: framed exactly where a message ends (the
// header alone is refused: it carries no message), and the walk of the
// processing agrees with the check on every one.
TEST(PacketFraming, TruncationSweepAgreesWithTheWalk)
{
    const std::vector<char> packet = realPacket();
    std::vector<std::size_t> ends;
    for (std::size_t at = packetHeaderSize; at < packet.size();)
    {
        std::uint16_t prefix = 0;
        std::memcpy(&prefix, packet.data() + at, sizeof prefix);
        at += prefix;
        ends.push_back(at);
    }
    ASSERT_EQ(3u, ends.size());
    ASSERT_EQ(packet.size(), ends.back());
    for (std::size_t size = packetHeaderSize; size <= packet.size(); ++size)
    {
        SCOPED_TRACE(size);
        const std::vector<char> cut(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size));
        const FramingCheck check = checkFraming(cut.data(), cut.size());
        EXPECT_EQ(check.framed(), framesWithin(cut.data(), cut.size()));
        EXPECT_EQ(check.framed(), framingFault(cut.data(), cut.size()).framed());
        const bool atEnd = std::find(ends.begin(), ends.end(), size) != ends.end();
        EXPECT_EQ(atEnd, check.framed());
        const int walked = referenceWalk(cut);
        EXPECT_EQ(check.framed(), walked > 0);
        if (!check.framed())
        {
            EXPECT_NE("", described(cut));
        }
    }
}

// Single words of the packet changed to values at the limits: the check
// frames what the walk of the processing walks to its end, and nothing else.
TEST(PacketFraming, AgreesWithTheWalkOnChangedSizes)
{
    const std::vector<char> packet = realPacket();
    const std::uint16_t values[] = {0, 1, 2, 9, 10, 11, 19, 20, 0x7fff, 0xffff};
    for (std::size_t at = packetHeaderSize; at + 2 <= packet.size(); ++at)
    {
        for (std::uint16_t value : values)
        {
            SCOPED_TRACE("word at " + std::to_string(at) + " = " + std::to_string(value));
            std::vector<char> changed = packet;
            std::memcpy(changed.data() + at, &value, sizeof value);
            const bool framed = checkFraming(changed.data(), changed.size()).framed();
            // The quick pass and the walk that finds the fault answer alike.
            EXPECT_EQ(framed, framesWithin(changed.data(), changed.size()));
            EXPECT_EQ(framed, framingFault(changed.data(), changed.size()).framed());
            const int walked = referenceWalk(changed);
            if (walked != -2)
            {
                EXPECT_EQ(walked > 0, framed);
            }
        }
    }
}

}
