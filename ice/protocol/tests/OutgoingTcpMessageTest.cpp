/*
 * Pins down the bytes of outgoing TCP requests and the bounds rules of their set overloads. A
 * message starts with a type character and a two-byte length, both present right after
 * construction; callers then write fields by offset and width. The tests compare the whole buffer,
 * so a stray write shows. A refused write surfaces as a DomainException whose text names the
 * failed condition, and it has to leave the buffer as it was.
 */
#include "ice/protocol/OutgoingTcpMessage.h"

#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

// Copies the buffer as unsigned bytes, so that 0xFF compares as 255 even where plain char is
// signed. The copy is a snapshot and keeps its values when the message is written to later.
std::vector<unsigned char> bytesOf(const OutgoingTcpMessage& message)
{
    return std::vector<unsigned char>(message.data(), message.data() + message.size());
}

// Runs `write` and returns the DomainException text, or "" when nothing threw.
std::string tcpWriteFailureOf(const std::function<void()>& write)
{
    try
    {
        write();
    }
    catch (const DomainException& e)
    {
        return e.message();
    }
    return "";
}

TEST(OutgoingTcpMessage, RequestsHaveTheirTypeSizeAndZeroBody)
{
    struct Case
    {
        const char* name;
        // Holds the base type, so each request is copied down to its OutgoingTcpMessage part;
        // type, size and bytes must survive that.
        OutgoingTcpMessage message;
        char type;
        std::size_t size;
    };
    const Case cases[] = {
        {"login", LoginRequest(), '1', 72},
        {"product definitions", ProductDefinitionsRequest(), '2', 10},
        {"debug", DebugRequest(), '5', 7},
        {"logout", LogoutRequest(), '6', 7},
        {"historical replay", HistoricalReplayRequest(), '7', 34},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> bytes = bytesOf(c.message);
        ASSERT_EQ(bytes.size(), c.size);
        EXPECT_EQ(bytes[0], static_cast<unsigned char>(c.type));
        // The length is big-endian and leaves out the three header bytes: for the login request 72
        // - 3 = 69, stored as 0x00 0x45.
        EXPECT_EQ(bytes[1] * 256u + bytes[2], c.size - 3);
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 3, bytes.end()), std::vector<unsigned char>(c.size - 3));

        // The sender's sequence number lands at 3 to 6 and nowhere else.
        OutgoingTcpMessage numbered = c.message;
        numbered.set(3, 0x0A0B0C0D, 4);
        std::vector<unsigned char> expected = bytes;
        expected[3] = 0x0A;
        expected[4] = 0x0B;
        expected[5] = 0x0C;
        expected[6] = 0x0D;
        EXPECT_EQ(bytesOf(numbered), expected);
    }
}

TEST(OutgoingTcpMessage, LoginRequestIsByteExact)
{
    LoginRequest login;
    login.set(3, 0x01020304, 4);
    login.set(7, std::string("abc"), 30);
    login.set(37, std::string("secret"), 30);
    login.set(67, 'Y', 1);
    login.set(70, '1', 1);

    // Bytes 68, 69 and 71 are never set, so they must still hold the zero from construction.
    std::vector<unsigned char> expected(72, 0);
    expected[0] = '1';
    expected[2] = 0x45;
    expected[3] = 1;
    expected[4] = 2;
    expected[5] = 3;
    expected[6] = 4;
    expected[7] = 'a';
    expected[8] = 'b';
    expected[9] = 'c';
    const std::string password = "secret";
    for (std::size_t i = 0; i < password.size(); ++i)
        expected[37 + i] = static_cast<unsigned char>(password[i]);
    expected[67] = 'Y';
    expected[70] = '1';
    EXPECT_EQ(bytesOf(login), expected);
}

TEST(OutgoingTcpMessage, NumbersAreWrittenBigEndian)
{
    ProductDefinitionsRequest request;
    request.set(3, -2, 4);
    // The cast selects the two-byte overload; a plain -2 is an int, and an int of width 2 is
    // refused.
    request.set(7, static_cast<short>(-2), 2);
    request.set(9, 'F', 1);
    const std::vector<unsigned char> expected = {'2', 0, 7, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFE, 'F'};
    EXPECT_EQ(bytesOf(request), expected);

    request.set(7, static_cast<short>(0x1234), 2);
    request.set(3, 0x7F000001, 4);
    const std::vector<unsigned char> rewritten = {'2', 0, 7, 0x7F, 0, 0, 1, 0x12, 0x34, 'F'};
    EXPECT_EQ(bytesOf(request), rewritten);
}

TEST(OutgoingTcpMessage, TextFieldsAreZeroFilledAndRewritable)
{
    LoginRequest login;
    // The long value goes first so that stale bytes would show: after "ab" the other 28 bytes of
    // the field must be zero, not 'u'.
    login.set(7, std::string(30, 'u'), 30);
    login.set(7, std::string("ab"), 30);
    const std::vector<unsigned char> bytes = bytesOf(login);
    EXPECT_EQ(bytes[7], 'a');
    EXPECT_EQ(bytes[8], 'b');
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 9, bytes.begin() + 37), std::vector<unsigned char>(28));

    // A value as long as its field leaves no terminating zero.
    login.set(37, std::string(30, 'p'), 30);
    const std::vector<unsigned char> full = bytesOf(login);
    EXPECT_EQ(std::vector<unsigned char>(full.begin() + 37, full.begin() + 67), std::vector<unsigned char>(30, 'p'));
    // Byte 67 belongs to the next field; a 31st 'p' would land there.
    EXPECT_EQ(full[67], 0);
}

TEST(OutgoingTcpMessage, SetRefusesFieldsOutsideTheBufferAndWritesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(OutgoingTcpMessage&)> write;
        const char* failure;
    };
    // All offsets refer to the 72-byte login request. A text field may not end on the last byte,
    // since 62 + 10 = 72 already meets the >= condition, while a number may, since its check uses
    // >. Two rows aim at overflow of a 64-bit size_t: 8 + (2^64 - 4) wraps to 4 and would look in
    // range, and offset 2^64 - 1 plus 4 wraps to 3, so the offset has to be tested by itself
    // first.
    const Case cases[] = {
        {"text of 31 in a field of 30", [](OutgoingTcpMessage& m) { m.set(37, std::string(31, 'x'), 30); },
            "value.size() > maxLength"},
        {"text field ending on the last byte", [](OutgoingTcpMessage& m) { m.set(62, std::string("x"), 10); },
            "offset + maxLength >= m_buffer.size()"},
        {"text field past the end", [](OutgoingTcpMessage& m) { m.set(70, std::string(), 10); },
            "offset + maxLength >= m_buffer.size()"},
        {"text offset outside", [](OutgoingTcpMessage& m) { m.set(72, std::string(), 0); },
            "offset + maxLength >= m_buffer.size()"},
        {"text length wrapping round", [](OutgoingTcpMessage& m) { m.set(8, std::string("x"), std::size_t(0) - 4); },
            "offset + maxLength >= m_buffer.size()"},
        {"char offset outside", [](OutgoingTcpMessage& m) { m.set(72, 'F', 1); }, "offset >= m_buffer.size()"},
        {"char of width 2", [](OutgoingTcpMessage& m) { m.set(9, 'F', 2); }, "sizeof(value) != length"},
        {"short of width 4", [](OutgoingTcpMessage& m) { m.set(7, static_cast<short>(1), 4); },
            "sizeof(value) != length"},
        {"int of width 2", [](OutgoingTcpMessage& m) { m.set(3, 1, 2); }, "sizeof(value) != length"},
        {"short over the last byte", [](OutgoingTcpMessage& m) { m.set(71, static_cast<short>(-1), 2); },
            "offset + sizeof(value) > m_buffer.size()"},
        {"int over the end", [](OutgoingTcpMessage& m) { m.set(69, -1, 4); },
            "offset + sizeof(value) > m_buffer.size()"},
        {"int offset outside", [](OutgoingTcpMessage& m) { m.set(std::size_t(0) - 1, -1, 4); },
            "offset >= m_buffer.size()"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoginRequest login;
        const std::vector<unsigned char> before = bytesOf(login);
        EXPECT_EQ(tcpWriteFailureOf([&] { c.write(login); }), c.failure);
        EXPECT_EQ(bytesOf(login), before);
    }
}

TEST(OutgoingTcpMessage, FieldsAtTheBoundaryAreAccepted)
{
    // The writes overlap. The text covers 61 to 70, the furthest a text field can reach here, and
    // the int at 68 ends up on top of the last four bytes. That leaves seven 'z' at 61 to 67, then
    // 0x31 to 0x34, the characters 1234.
    LoginRequest login;
    EXPECT_EQ(tcpWriteFailureOf([&] { login.set(61, std::string(10, 'z'), 10); }), "");
    EXPECT_EQ(tcpWriteFailureOf([&] { login.set(71, 'E', 1); }), "");
    EXPECT_EQ(tcpWriteFailureOf([&] { login.set(70, static_cast<short>(0x4142), 2); }), "");
    EXPECT_EQ(tcpWriteFailureOf([&] { login.set(68, 0x31323334, 4); }), "");
    const std::vector<unsigned char> bytes = bytesOf(login);
    EXPECT_EQ(std::string(bytes.begin() + 61, bytes.end()), "zzzzzzz1234");

    ProductDefinitionsRequest request;
    EXPECT_EQ(tcpWriteFailureOf([&] { request.set(9, 'F', 1); }), "");
    EXPECT_EQ(bytesOf(request).back(), 'F');
    EXPECT_EQ(tcpWriteFailureOf([&] { request.set(10, 'F', 1); }), "offset >= m_buffer.size()");
}

TEST(OutgoingTcpMessage, ConstructionNeedsRoomForTheHeader)
{
    struct Case
    {
        const char* name;
        unsigned short size;
        const char* failure;
    };
    // The header takes three bytes, so 3 is the smallest size that works. Size 0 has a message of
    // its own; sizes 1 and 2 fail because part of the header would lie past the end.
    const Case cases[] = {
        {"empty", 0, "OutgoingTcpMessage length should not be null"},
        {"type only", 1, "offset >= m_buffer.size()"},
        {"half a length", 2, "offset >= m_buffer.size()"},
        {"header only", 3, ""},
        {"largest", 65535, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tcpWriteFailureOf([&] { OutgoingTcpMessage message('x', c.size); }), c.failure);
    }
    const OutgoingTcpMessage largest('x', 65535);
    // 65535 - 3 = 65532 = 0xFFFC, the largest length the two bytes have to carry.
    EXPECT_EQ(static_cast<unsigned char>(largest.data()[1]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(largest.data()[2]), 0xFC);
    const OutgoingTcpMessage header('x', 3);
    // The explicit length 3 keeps the two zero bytes in the expected string; without it the
    // literal would end after 'x'.
    EXPECT_EQ(std::string(header.data(), header.size()), std::string("x\0\0", 3));
}

}
}
