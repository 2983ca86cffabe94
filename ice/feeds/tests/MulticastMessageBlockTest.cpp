/*
 * Checks how a datagram and the block around it are written as text, and that the block owns its
 * datagram. The text tests send a value through a TextBuilder between angle brackets, so stray
 * output at either end breaks the comparison. The ownership test needs a pool, since it proves the
 * return of a message by getting the same object out again.
 */
#include "ice/feeds/MulticastMessageBlock.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

using Networking::RawMessage;
using RawMessagePtr = System::pool_ptr<RawMessage>;

RawMessagePtr unpooledMessage(const std::string& bytes)
{
    RawMessagePtr message(new RawMessage());
    // The size is passed along with the pointer, so zero bytes inside the payload survive.
    message->buffer.assign(bytes.data(), bytes.size());
    return message;
}

template <typename Value> std::string appended(const Value& value)
{
    Util::TextBuilder builder;
    builder << "<" << value << ">";
    return builder.text();
}

TEST(RawMessageText, Base64OfThePayload)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* text;
    };
    // For 0xFF the eight bits split into 111111 and 11, filled up to 110000: 63 is "/" and 48 is
    // "w", followed by two padding signs.
    const Case cases[] = {
        {"no bytes", "", ""},
        {"three bytes", std::string("\x00\x01\x02", 3), "AAEC"},
        {"one byte, padded", "\xFF", "/w=="},
        {"two bytes, padded", "Hi", "SGk="},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RawMessagePtr message = unpooledMessage(c.bytes);
        EXPECT_EQ(appended(*message), std::string("<") + c.text + ">");
        EXPECT_EQ(appended(message), std::string("<") + c.text + ">");
    }
    EXPECT_EQ(appended(RawMessagePtr()), "<null>");
}

TEST(MulticastMessageBlock, Text)
{
    MulticastMessageBlock block;
    block.sessionNumber = -3;
    block.sequenceNumber = 2147483647;
    block.messageCount = 12;
    block.receptionTime = Time::DateTime(2021, Time::Months::March, 4, 5, 6, 7, 8);
    block.originalReceptionTime = Time::DateTime(9999, Time::Months::December, 31, 23, 59, 59, 999999999);
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal,
    // so the lowest value cannot be spelled directly.
    block.sentTime = -9223372036854775807 - 1;
    const std::string head = "MulticastMessageBlock [sessionNumber=-3; sequenceNumber=2147483647; messageCount=12; "
                             "receptionTime=20210304-05:06:07.000000008; "
                             "originalReceptionTime=99991231-23:59:59.999999999; "
                             "sentTime=-9223372036854775808; message=";
    EXPECT_EQ(appended(block), "<" + head + "null]>");

    block.message = unpooledMessage(std::string("\x00\x01\x02", 3));
    EXPECT_EQ(appended(block), "<" + head + "AAEC]>");

    const MulticastMessageBlock empty;
    EXPECT_EQ(appended(empty),
        "<MulticastMessageBlock [sessionNumber=0; sequenceNumber=0; messageCount=0; "
        "receptionTime=00010101-00:00:00.000000000; originalReceptionTime=00010101-00:00:00.000000000; "
        "sentTime=0; message=null]>");
}

TEST(MulticastMessageBlock, OwnsItsDatagram)
{
    System::SafeInterthreadMessagePool<RawMessage> pool(4);
    RawMessage* item = nullptr;
    {
        MulticastMessageBlock block;
        block.message = pool.allocate();
        item = block.message.get();
        // Stops here on a null item, because the address comparisons below would mean nothing with
        // one.
        ASSERT_NE(item, nullptr);
        MulticastMessageBlock moved = std::move(block);
        // Reads the block after the move: its pointer must be empty, or two blocks would give back
        // one datagram.
        EXPECT_TRUE(block.message.empty());
        EXPECT_EQ(moved.message.get(), item);
    }
    // Destroying the block gave the datagram back, so the pool hands it out again.
    const RawMessagePtr again = pool.allocate();
    EXPECT_EQ(again.get(), item);
}

}
}
