#include "ice/handler/ReplayDriver.h"
#include "ice/handler/tests/support/StringInputStream.h"

#include "ice/feeds/FeedLogRecords.h"

#include "ice/handler-core/tests/support/ReplayRecorder.h"

#include <gtest/gtest.h>

#include <memory>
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
namespace
{

using Lines = std::vector<std::string>;

// Writes each datagram as "<name> <bytes as decimal values> at <s>.<us>",
// each hole given up as "<name> hole" and each datagram dropped as too long
// as "<name> too long <length> <limit>".
class RecordingReceiver : public DatagramSource::Receiver
{
public:
    RecordingReceiver(const std::string& name, Quarn::Testing::ReplayRecorder& recorder)
        : name_(name)
        , recorder_(recorder)
    {
    }

    void onDatagram(const char* bytes, std::size_t size, const timeval& receivedAt) override
    {
        std::string line = name_;
        for (std::size_t i = 0; i < size; ++i)
            line += " " + std::to_string(static_cast<unsigned char>(bytes[i]));
        recorder_.add(line + " at " + std::to_string(receivedAt.tv_sec) + "." + std::to_string(receivedAt.tv_usec));
    }

    void onHoleGivenUp() override { recorder_.add(name_ + " hole"); }

    void onDatagramTooLong(std::size_t length, std::size_t limit) noexcept override
    {
        recorder_.add(name_ + " too long " + std::to_string(length) + " " + std::to_string(limit));
    }

private:
    std::string name_;
    Quarn::Testing::ReplayRecorder& recorder_;
};

class RecordingHost : public ReplayDriver::Host
{
public:
    explicit RecordingHost(Quarn::Testing::ReplayRecorder& recorder)
        : recorder_(recorder)
    {
    }

    void onReplayError(const std::string& text) override { recorder_.add("error " + text); }
    void onReplayEnded() override { recorder_.add("ended"); }

private:
    Quarn::Testing::ReplayRecorder& recorder_;
};

// Lines as the feeds write them: at 2026-12-15 09:30:00 UTC plus `us`.
std::string packetLine(int us, const std::string& address, const std::string& base64)
{
    return "20261215-09:30:00.00000" + std::to_string(us) + " <DEBUG> [Feed '" + address + "'] Received " + base64
        + ".\n";
}

std::string gapLine(int us, const std::string& address)
{
    return "20261215-09:30:00.00000" + std::to_string(us) + " <WARNING> [Feed '" + address + "'] "
        + FeedLogRecords::gapLead_ + "Received message block is out of sequence.\n";
}

}

// The driver is the feeds' datagram source: each attached receiver gets the
// packet records of its address as datagrams with their recorded times, in
// the log's order, and the gap records of its address as holes given up;
// a malformed record is reported to the host and the replay goes on; the
// replay ends only once finished.
TEST(ReplayDriver, DeliversTheRecordsOfEachAddressToItsReceiver)
{
    struct Case
    {
        const char* name;
        std::string log;
        Lines expected;
    };
    const std::string a = "239.255.0.1:5000";
    const std::string b = "239.255.0.2:5001";
    const Case cases[] = {
        {"packets of two feeds, in the log's order",
            packetLine(1, a, "AQID") + packetLine(2, b, "BAUG") + packetLine(3, a, "Bw=="),
            {"a 1 2 3 at 1797327000.1", "b 4 5 6 at 1797327000.2", "a 7 at 1797327000.3", "ended"}},
        {"a gap record, between packets", packetLine(1, a, "AQID") + gapLine(2, a) + packetLine(3, a, "BAUG"),
            {"a 1 2 3 at 1797327000.1", "a hole", "a 4 5 6 at 1797327000.3", "ended"}},
        {"an empty datagram", packetLine(1, b, ""), {"b at 1797327000.1", "ended"}},
        {"a malformed record between two others", packetLine(1, a, "AQID") + packetLine(2, a, "AQ*D")
                + packetLine(3, a, "BAUG"),
            {"a 1 2 3 at 1797327000.1", "error Cannot replay line 2 of the input stream: Data is corrupted or not base64-encoded (AQ*D).",
                "a 4 5 6 at 1797327000.3", "ended"}},
        {"records of an address nobody attached to are held, not delivered",
            packetLine(1, "239.255.0.9:5009", "AQID") + packetLine(2, a, "BAUG"),
            {"a 4 5 6 at 1797327000.2", "ended"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::ReplayRecorder recorder;
        RecordingHost host(recorder);
        StringInputStream stream(c.log);
        HandlerSettings settings;
        settings.inputStream = &stream;
        std::unique_ptr<ReplayDriver> driver = ReplayDriver::create(settings, host, nullptr);
        ASSERT_TRUE(driver);
        RecordingReceiver receiverA("a", recorder);
        RecordingReceiver receiverB("b", recorder);
        driver->attach(a, receiverA);
        driver->attach(b, receiverB);
        driver->start(nullptr);
        // The input is read to its end, but the replay goes on until
        // finished: a later session's feeds may still attach.
        for (const std::string& line : c.expected)
        {
            if (line != "ended")
            {
                ASSERT_TRUE(recorder.waitFor(line)) << line;
            }
        }
        driver->finish();
        ASSERT_TRUE(recorder.waitFor("ended"));
        EXPECT_TRUE(driver->inputExhausted());
        driver->stop();
        EXPECT_EQ(recorder.lines(), c.expected);
    }
}

// Feeds that attach under a delivery hold once their records have been read
// (as a handler's feeds do after the recorded session) get the held records
// in the log's order across feeds, whatever order they attach in.
TEST(ReplayDriver, FeedsAttachedLateGetTheHeldRecordsInTheLogsOrder)
{
    struct Case
    {
        const char* name;
        bool bFirst;
    };
    const Case cases[] = {
        {"a first", false},
        {"b first", true},
    };
    const std::string a = "239.255.0.1:5000";
    const std::string b = "239.255.0.2:5001";
    const std::string c9 = "239.255.0.3:5002";
    // c's record, the last, tells that every other one has been read.
    const Lines expected {"c 6 at 1797327000.6", "a 1 at 1797327000.1", "b 2 at 1797327000.2", "a 3 at 1797327000.3",
        "b 4 at 1797327000.4", "a hole", "ended"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quarn::Testing::ReplayRecorder recorder;
        RecordingHost host(recorder);
        StringInputStream stream(packetLine(1, a, "AQ==") + packetLine(2, b, "Ag==") + packetLine(3, a, "Aw==")
            + packetLine(4, b, "BA==") + gapLine(5, a) + packetLine(6, c9, "Bg=="));
        HandlerSettings settings;
        settings.inputStream = &stream;
        std::unique_ptr<ReplayDriver> driver = ReplayDriver::create(settings, host, nullptr);
        ASSERT_TRUE(driver);
        RecordingReceiver receiverA("a", recorder);
        RecordingReceiver receiverB("b", recorder);
        RecordingReceiver receiverC("c", recorder);
        driver->attach(c9, receiverC);
        driver->start(nullptr);
        ASSERT_TRUE(recorder.waitFor(expected.front()));
        {
            ReplayDriver::DeliveryHold hold(driver.get());
            driver->attach(c.bFirst ? b : a, c.bFirst ? receiverB : receiverA);
            driver->attach(c.bFirst ? a : b, c.bFirst ? receiverA : receiverB);
        }
        ASSERT_TRUE(recorder.waitFor("a hole"));
        driver->finish();
        ASSERT_TRUE(recorder.waitFor("ended"));
        driver->stop();
        EXPECT_EQ(recorder.lines(), expected);
    }
}

// Once detached, a receiver gets nothing more; settings without a replay
// input make no driver.
TEST(ReplayDriver, DetachEndsTheDeliveriesAndNoInputMakesNoDriver)
{
    Quarn::Testing::ReplayRecorder recorder;
    RecordingHost host(recorder);
    const std::string a = "239.255.0.1:5000";
    StringInputStream stream(packetLine(1, a, "AQID"));
    HandlerSettings settings;
    settings.inputStream = &stream;
    std::unique_ptr<ReplayDriver> driver = ReplayDriver::create(settings, host, nullptr);
    ASSERT_TRUE(driver);
    RecordingReceiver receiver("a", recorder);
    driver->attach(a, receiver);
    driver->detach(a);
    driver->start(nullptr);
    driver->finish();
    ASSERT_TRUE(recorder.waitFor("ended"));
    driver->stop();
    EXPECT_EQ(recorder.lines(), Lines {"ended"});

    HandlerSettings none;
    EXPECT_FALSE(ReplayDriver::create(none, host, nullptr));
}

}
}
}
}
}
