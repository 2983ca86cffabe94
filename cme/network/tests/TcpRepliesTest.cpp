// Reply frames read from a buffer, the message walk of the logon and logout
// exchanges, the bad-reply texts, and the distinct counting of a replay.
#include "cme/network/TcpReplies.h"
#include "cme/network/tests/support/FakeReplayServer.h"
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{
namespace
{

using Testing::FakeReplayServer;
using Testing::logoutPacket;
using Testing::replyPacket;
using Testing::SbeEncoder;

const std::string s_connectionLost = "Connection has been closed or time allocated for serving request has exceeded.";
const std::string s_bad = "Service did not respond as expected. ";

// Builds the text for packets below the 12-byte minimum; only the size varies.
std::string shortPacket(unsigned long size)
{
    return "Cannot construct packet over given buffer because it doesn't meet requirements on minimal size. Size of "
           "buffer is " + std::to_string(size) + " byte(s), whereas packet must have at least 12 bytes. ";
}

// The text of the std::runtime_error `action` throws; "ok" when it returns.
std::string outcome(const std::function<void()>& action)
{
    // Catches std::runtime_error only. An exception of another type passes through and fails the
    // test, so the error type is checked along with the text.
    try
    {
        action();
        return "ok";
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
}

std::string asBytes(const std::vector<char>& packet)
{
    // Copies by iterators because packets may contain zero bytes, at which a conversion from a C
    // string would stop.
    return std::string(packet.begin(), packet.end());
}

TEST(TcpReplyFrames, ReadFromABuffer)
{
    const std::vector<char> good = replyPacket(5, {AdminHeartbeat12::templateId_});
    struct Case
    {
        const char* name;
        std::string stream;
        std::size_t maxSize;
        std::string expected; // the packet's bytes, or the error text
    };
    // A frame is a two-byte length, low byte first, followed by the packet. The cases also fix the
    // order of the checks: a length above the limit is refused before any packet byte is needed,
    // while the 12-byte minimum is checked after reading, so eleven announced bytes with three
    // sent count as a lost connection. A zero length is an error even with a good frame behind it.
    const Case cases[] = {
        {"whole frame", FakeReplayServer::frame(good), 1500, asBytes(good)},
        {"frame of exactly maxSize", FakeReplayServer::frame(good), good.size(), asBytes(good)},
        {"nothing", "", 1500, s_connectionLost},
        {"one byte of the length", std::string(1, '\x14'), 1500, s_connectionLost},
        {"packet cut short", FakeReplayServer::frame(good).substr(0, 10), 1500, s_connectionLost},
        {"length above maxSize", FakeReplayServer::frame(good), good.size() - 1,
         "Received packet [size=" + std::to_string(good.size()) + "] exceeds established limits [maxSize=" +
             std::to_string(good.size() - 1) +
             "] and thus can't be processed. Please, update settings to let Handler operate packets of greater "
             "sizes. "},
        {"largest length", std::string("\xFF\xFF", 2), 1500,
         "Received packet [size=65535] exceeds established limits [maxSize=1500] and thus can't be processed. "
         "Please, update settings to let Handler operate packets of greater sizes. "},
        {"zero length", std::string("\0\0", 2) + FakeReplayServer::frame(good), 1500, shortPacket(0)},
        {"eleven bytes", std::string("\x0B\0", 2) + std::string(11, 'x'), 1500, shortPacket(11)},
        {"eleven bytes announced, fewer sent", std::string("\x0B\0", 2) + "abc", 1500, s_connectionLost},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReplyBuffer source(c.stream.data(), c.stream.size());
        // Exactly as large as the limit, so the case with a frame of maxSize bytes fills it to the
        // last byte.
        std::vector<char> payload(c.maxSize);
        std::string result;
        const std::string error = outcome([&] {
            const std::size_t length = readReplyFrame(source, payload.data(), c.maxSize);
            result.assign(payload.data(), length);
        });
        // On success the packet's bytes are compared, on failure the error text; the lambda sets
        // result only if the read returned.
        EXPECT_EQ(c.expected, error == "ok" ? result : error);
    }
}

TEST(TcpReplyFrames, OversizedFrameIsRefusedBeforeItsBytesAreRead)
{
    // The bytes D0 07 are 0x07D0 = 2000, well above the 100 bytes of the buffer.
    const std::string stream = std::string("\xD0\x07", 2) + "PACKET";
    ReplyBuffer source(stream.data(), stream.size());
    char payload[100];
    EXPECT_NE("ok", outcome([&] { readReplyFrame(source, payload, sizeof payload); }));
    unsigned char next = 0;
    // Reading on from the same source shows how much was consumed: the first byte left is the 'P',
    // so only the two length bytes were taken. The assertion stops the test if nothing is left,
    // since next would then mean nothing.
    ASSERT_TRUE(source.receive(&next, 1));
    EXPECT_EQ('P', next);
}

TEST(TcpReplyFrames, EveryTruncationOfAStreamFailsCleanly)
{
    const std::string stream = FakeReplayServer::frame(replyPacket(1, {AdminLogin15::templateId_})) +
                               FakeReplayServer::frame(replyPacket(2, {AdminHeartbeat12::templateId_}));
    // The full length is left out because both reads would succeed there. A cut exactly between
    // the frames lets the first read pass and must fail in the second with the same text as a cut
    // inside a frame.
    for (std::size_t length = 0; length < stream.size(); ++length)
    {
        SCOPED_TRACE(length);
        ReplyBuffer source(stream.data(), length);
        char payload[64];
        const std::string result = outcome([&] {
            readReplyFrame(source, payload, sizeof payload);
            readReplyFrame(source, payload, sizeof payload);
        });
        EXPECT_EQ(s_connectionLost, result);
    }
}

TEST(TcpReplyPackets, LogonAndLogoutReplies)
{
    const std::uint16_t login = AdminLogin15::templateId_;
    const std::uint16_t logout = AdminLogout16::templateId_;
    const std::uint16_t heartbeat = AdminHeartbeat12::templateId_;
    const std::string unexpectedHeartbeat = "Unexpected reply [AdminHeartbeat12] received. ";
    struct Case
    {
        const char* name;
        std::vector<char> packet;
        std::uint16_t expected;
        std::string result;
    };
    // The walk stops at the expected message, so the 0xFF bytes after a login do no harm, while
    // one stray byte after a heartbeat is an error because the walk goes on. Other messages are
    // described in the order they came, and a packet without messages leaves the bare prefix.
    // Malformed data gives its own text without that prefix. The reason of 180 characters fills
    // its field and has no terminator; control characters such as line feed and 0x7F are escaped.
    const Case cases[] = {
        {"login", replyPacket(1, {login}), login, "ok"},
        {"heartbeat then login", replyPacket(1, {heartbeat, login}), login, "ok"},
        {"login then anything", SbeEncoder(1).message(login, 1).trailing({0xFF, 0xFF, 0xFF}).packet(), login, "ok"},
        {"heartbeat only", replyPacket(1, {heartbeat}), login, s_bad + unexpectedHeartbeat},
        {"no messages", replyPacket(1, {}), login, s_bad},
        {"logout without reason", replyPacket(1, {logout}), login,
         s_bad + "Remote side ended session with no reason provided. "},
        {"logout with reason", logoutPacket(1, "Invalid credentials"), login,
         s_bad + "Remote side ended session [reason=Invalid credentials]. "},
        {"reason with a line feed", logoutPacket(1, "bad\n2\x7F"), login,
         s_bad + "Remote side ended session [reason=bad\\x0A2\\x7F]. "},
        {"reason of the whole field", logoutPacket(1, std::string(180, 'r')), login,
         s_bad + "Remote side ended session [reason=" + std::string(180, 'r') + "]. "},
        {"logout answers logout", replyPacket(3, {logout}), logout, "ok"},
        {"login answers logout", replyPacket(3, {login}), logout, s_bad + "Unexpected reply [AdminLogin15] received. "},
        {"each message named", replyPacket(1, {heartbeat, ChannelReset4::templateId_, 999, logout}), login,
         s_bad + unexpectedHeartbeat + "Unexpected reply [ChannelReset4] received. " +
             "Remote side replied with unknown message. " + "Remote side ended session with no reason provided. "},
        {"logout too short for its text", SbeEncoder(1).message(logout, 10).packet(), login,
         "Cannot construct AdminLogout16 because not enough data to decode its content. "},
        {"message cut short", SbeEncoder(1).message(heartbeat, 0).sizePrefix(40).packet(), login,
         "Not enough data to retrieve SBE message. "},
        {"one stray byte", SbeEncoder(1).message(heartbeat, 0).trailing({0x01}).packet(), login,
         "Not enough data to retrieve SBE message. "},
        {"size prefix below 2", SbeEncoder(1).message(heartbeat, 0).sizePrefix(1).packet(), login,
         "Cannot construct message instance. Memory block is too small to access SBE message header. "},
        {"block past the message", SbeEncoder(1).message(login, 1).blockLength(3).packet(), login,
         "Cannot construct message instance. Memory block is too small to access SBE message header. "},
        {"old schema", SbeEncoder(1).message(login, 1, 7).packet(), login,
         "Cannot construct message because its version [7] is less then minimal version [8] required by the "
         "Handler to provide successful market data processing. "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, outcome([&] { expectReply(Packet(c.packet.data(), c.packet.size()), c.expected); }));
    }
}

TEST(TcpReplyPackets, ReplayCountsEachNumberOnce)
{
    using Verdict = ReplayRange::Verdict;
    const std::uint16_t heartbeat = AdminHeartbeat12::templateId_;
    struct Step
    {
        std::vector<char> packet;
        std::string result; // "deliver", "skip" or the error text
        // The count expected after the step, also when the step fails: an error must leave it
        // unchanged.
        std::uint64_t remaining;
    };
    struct Case
    {
        const char* name;
        std::uint32_t begin;
        std::uint32_t end;
        std::vector<Step> steps;
    };
    // A packet inside the range is delivered on its number alone, even with a broken size prefix
    // of 90. Outside the range its messages decide: a heartbeat makes it skippable, even behind a
    // ChannelReset4, while other content is an error. The end is exclusive, so with begin
    // 0xFFFFFFFE and end 0xFFFFFFFF just one number is awaited and 0xFFFFFFFF itself is outside. A
    // reversed range such as 9 to 7 must count as empty and not wrap round to a huge count.
    const Case cases[] = {
        {"in order", 10, 13,
         {{Testing::dataPacket(10), "deliver", 2}, {Testing::dataPacket(11), "deliver", 1},
          {Testing::dataPacket(12), "deliver", 0}}},
        {"heartbeats outside are skipped", 10, 12,
         {{replyPacket(9, {heartbeat}), "skip", 2}, {Testing::dataPacket(10), "deliver", 1},
          {replyPacket(12, {ChannelReset4::templateId_, heartbeat}), "skip", 1},
          {Testing::dataPacket(11), "deliver", 0}}},
        {"repeats neither count nor deliver", 10, 13,
         {{Testing::dataPacket(10), "deliver", 2}, {Testing::dataPacket(10), "skip", 2},
          {Testing::dataPacket(12), "deliver", 1}, {Testing::dataPacket(12), "skip", 1},
          {Testing::dataPacket(11), "deliver", 0}}},
        {"packet of the range is not walked", 10, 11,
         {{SbeEncoder(10).message(heartbeat, 0).sizePrefix(90).packet(), "deliver", 0}}},
        {"unexpected packet outside", 10, 12,
         {{Testing::dataPacket(13), s_bad + "Unexpected reply [ChannelReset4] received. ", 2}}},
        {"logout outside", 10, 12,
         {{logoutPacket(3, "Too many requests"), s_bad + "Remote side ended session [reason=Too many requests]. ",
           2}}},
        {"top of the number space", 0xFFFFFFFEu, 0xFFFFFFFFu,
         {{Testing::dataPacket(0xFFFFFFFFu), s_bad + "Unexpected reply [ChannelReset4] received. ", 1},
          {Testing::dataPacket(0xFFFFFFFEu), "deliver", 0}}},
        {"empty range", 7, 7, {{Testing::dataPacket(7), s_bad + "Unexpected reply [ChannelReset4] received. ", 0}}},
        {"reversed range", 9, 7, {{Testing::dataPacket(8), s_bad + "Unexpected reply [ChannelReset4] received. ", 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // One range serves all steps of a case, so each step builds on the numbers already seen.
        ReplayRange range(c.begin, c.end);
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            std::string verdict;
            const std::string error = outcome([&] {
                verdict = range.classify(Packet(step.packet.data(), step.packet.size())) == Verdict::Deliver ? "deliver"
                                                                                                              : "skip";
            });
            EXPECT_EQ(step.result, error == "ok" ? verdict : error);
            EXPECT_EQ(step.remaining, range.remaining());
            // Empty and reversed ranges are complete from the start, although classify() still
            // rejects what arrives.
            EXPECT_EQ(step.remaining == 0, range.complete());
        }
    }
}

TEST(TcpReplyPackets, ReplayRangeAgreesWithASetOfNumbers)
{
    // The fixed seed makes each run draw the same numbers, so a failing round can be reproduced.
    std::mt19937 random(37);
    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE(round);
        // Odd rounds start at 0xFFFFFFBF. With the largest span of 64 the end is exactly
        // 0xFFFFFFFF, so the range reaches the top without wrapping.
        const std::uint32_t begin = round % 2 == 0 ? 1000 : 0xFFFFFFFFu - 64;
        const std::uint32_t span = 1 + random() % 64;
        ReplayRange range(begin, begin + span);
        std::set<std::uint32_t> model;
        // Numbers are drawn at random until the range is complete, so they arrive out of order and
        // repeats grow more frequent as fewer stay open.
        while (!range.complete())
        {
            const std::uint32_t number = begin + random() % span;
            const std::vector<char> packet = Testing::dataPacket(number);
            // The set is the simple model: insert() reports whether the number is new, which is
            // exactly when the range must deliver it.
            const bool fresh = model.insert(number).second;
            // An assertion that ends the test is needed here: after a wrong verdict or count the
            // range might never complete, and the loop would not end.
            ASSERT_EQ(fresh ? ReplayRange::Verdict::Deliver : ReplayRange::Verdict::Skip,
                      range.classify(Packet(packet.data(), packet.size())));
            ASSERT_EQ(span - model.size(), range.remaining());
        }
        // Guards against a range that reports completion too early: every number of the span must
        // have been drawn at least once.
        EXPECT_EQ(span, model.size());
    }
}

}
}
