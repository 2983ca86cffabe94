// What comes on a feed and is no packet the channel can take, live on
// loopback: a copy of packet 8 on feed A whose body is no message, bare
// headers numbered far ahead and within the interval, a datagram of one
// byte and one longer than a packet buffer. Feed B is healthy. Each is told
// (error BadPacket) and changes nothing: the client gets what the run
// without them gives, and a replay of the log gives it again. Under a flood
// of such datagrams every one is told, but the log keeps a few records a
// second and the count of the others.
#include "cme/base/FileLogger.h"
#include "cme/base/Logger.h"
#include "cme/channel/Handler.h"
#include "cme/channel/ReplaySettings.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/channel/tests/support/FakeExchange.h"
#include "cme/channel/tests/support/LiveAgainstReplay.h"
#include "cme/channel/tests/support/ReplaySession.h"
#include "cme/network/tests/support/FeedDoubles.h"
#include "foundation/LogRateLimiter.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace Quarn::CME::Telq
{
namespace
{

using Lines = std::vector<std::string>;
using Testing::liveSession;
using Testing::replayed;
using Testing::text;
using Testing::withoutSources;
using Packets = std::vector<std::vector<char>>;

// The LineRecorder that also counts the BadPacket errors and lets a test
// wait for them.
class BadPacketRecorder : public Testing::LineRecorder
{
public:
    void onError(Handler& handler, const IssueArgs& args) override
    {
        LineRecorder::onError(handler, args);
        if (args.id() != Issue::BadPacket)
            return;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ++badPackets_;
            sources_.push_back(args.source());
        }
        changed_.notify_all();
    }

    bool waitForBadPackets(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return badPackets_ >= count; });
    }

    std::size_t badPackets()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return badPackets_;
    }

    Lines sources()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return sources_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t badPackets_ = 0;
    Lines sources_;
};

std::string header(std::uint32_t seqNumber)
{
    std::string bytes(12, '\0');
    std::memcpy(&bytes[0], &seqNumber, sizeof seqNumber);
    return bytes;
}

bool isBadPacketError(const std::string& line)
{
    return line.rfind("onError " + std::to_string(Issue::BadPacket) + " ", 0) == 0;
}

Lines without(Lines lines, bool (*drop)(const std::string&))
{
    lines.erase(std::remove_if(lines.begin(), lines.end(), drop), lines.end());
    return lines;
}

// The run without the bad copy: packets 1 to 10 on both feeds but 8 on B
// only.
Lines referenceRun(const std::string& directory, unsigned portBase, const Packets& packets)
{
    Testing::LineRecorder live;
    Testing::LoggedHandler rig(directory, portBase, packets, {}, 0, false, live);
    EXPECT_TRUE(rig.handler.start(liveSession()));
    Testing::FakeExchange exchange({rig.connections[0].ip, static_cast<int>(rig.connections[0].port)},
                                   {rig.connections[1].ip, static_cast<int>(rig.connections[1].port)});
    Testing::FakeExchange::Faults faults;
    faults.lostOnA = {8};
    exchange.publish(packets, faults);
    EXPECT_TRUE(live.waitForPacket(10));
    rig.handler.stop();
    return live.take();
}

TEST(BadPacket, CopiesThatDoNotFrameAndDatagramsThatAreNoPacketsChangeNothing)
{
    const Packets packets = Testing::bookSession(10, 3);
    Quarn::Testing::TempDirectory referenceLogs;
    const Lines reference = referenceRun(referenceLogs.path(), 39400, packets);
    ASSERT_EQ(10u, static_cast<std::size_t>(std::count_if(reference.begin(), reference.end(), [](const std::string& l) {
                  return l.rfind("onEndOfPacket ", 0) == 0;
              })));

    Quarn::Testing::TempDirectory logs;
    BadPacketRecorder live;
    Testing::LoggedHandler rig(logs.path(), 39500, packets, {}, 0, false, live);
    ASSERT_TRUE(rig.handler.start(liveSession()));
    const Testing::TestConnection& a = rig.connections[0];
    const Testing::TestConnection& b = rig.connections[1];
    Quarn::Testing::MulticastSender sender;
    const auto both = [&](std::uint32_t seqNumber) {
        sender.send(a.ip, static_cast<int>(a.port), text(packets.at(seqNumber - 1)));
        sender.send(b.ip, static_cast<int>(b.port), text(packets.at(seqNumber - 1)));
    };
    for (std::uint32_t seqNumber = 1; seqNumber <= 7; ++seqNumber)
        both(seqNumber);
    ASSERT_TRUE(live.waitForPacket(7));
    // Feed A, while 8 is expected next.
    const std::string garbage8 = header(8) + std::string(40, static_cast<char>(0xab));
    sender.send(a.ip, static_cast<int>(a.port), garbage8);
    sender.send(a.ip, static_cast<int>(a.port), header(1000007));
    sender.send(a.ip, static_cast<int>(a.port), header(57));
    sender.send(a.ip, static_cast<int>(a.port), std::string(1, '\x08'));
    sender.send(a.ip, static_cast<int>(a.port), header(8) + std::string(1988, '\0'));
    ASSERT_TRUE(live.waitForBadPackets(5));
    sender.send(b.ip, static_cast<int>(b.port), text(packets.at(7)));
    both(9);
    both(10);
    ASSERT_TRUE(live.waitForPacket(10));
    rig.handler.stop();
    const Lines lines = live.take();

    const Lines errors = [&] {
        Lines found;
        for (const std::string& line : lines)
        {
            if (isBadPacketError(line))
                found.push_back(line);
        }
        return found;
    }();
    const std::string e = "onError " + std::to_string(Issue::BadPacket) + " ";
    EXPECT_EQ((Lines {e + "Packet #8 of 52 bytes received on feed 310IA of channel 310 is dropped: its messages do "
                          "not frame within it. The message at offset 12 declares 43947 bytes, but 40 are left in "
                          "the packet. ",
                      e + "Packet #1000007 of 12 bytes received on feed 310IA of channel 310 is dropped: its "
                          "messages do not frame within it. The packet holds its 12-byte header and no message. ",
                      e + "Packet #57 of 12 bytes received on feed 310IA of channel 310 is dropped: its messages "
                          "do not frame within it. The packet holds its 12-byte header and no message. ",
                      e + "Datagram of 1 byte(s) received on feed 310IA of channel 310 is dropped: it is no "
                          "packet. Cannot construct packet over given buffer because it doesn't meet requirements "
                          "on minimal size. Size of buffer is 1 byte(s), whereas packet must have at least 12 "
                          "bytes. ",
                      e + "Datagram of 2000 byte(s) received on feed 310IA of channel 310 is dropped: it is no "
                          "packet. Received packet [size=2000] exceeds established limits [maxSize=1420] and thus "
                          "can't be processed. Please, update settings to let Handler operate packets of greater "
                          "sizes. "}),
              errors);
    EXPECT_EQ(Lines(5, "310IA"), live.sources());
    // Books, packets and messages as without the bad datagrams: no gap, no
    // packet given up, 8, 9 and 10 applied.
    EXPECT_EQ(withoutSources(reference), withoutSources(without(lines, isBadPacketError)));
    // The log holds the packets as they were taken: its replay gives the
    // same callbacks but the errors of what was dropped live.
    EXPECT_EQ(without(lines, isBadPacketError), replayed(logs.path()));
}

// A flood of one-byte datagrams on feed A: each told, but with the engine's
// watch standing still the log gets the few records of one window, and at
// the stop one line with the number of the others.
TEST(BadPacket, AFloodIsToldEveryTimeAndLoggedOnceWithItsCount)
{
    Quarn::Testing::TempDirectory configuration;
    Quarn::Testing::TempDirectory logs;
    const std::vector<Testing::TestConnection> connections = Testing::fullChannel(39600);
    const HandlerSettings settings = Testing::loopbackSettings(Testing::writeConnectivity(configuration, 310, connections));
    Testing::ManualWatch watch;
    FeedEngineSettings engineSettings = Testing::engineSettings(1);
    engineSettings.watch = &watch;
    FeedEngine engine(engineSettings);
    FileLoggerSettings logSettings;
    logSettings.filename = logs.path() + "/Halvorn-Channel_310.log";
    FileLogger logger(logSettings);
    Handler handler(settings);
    BadPacketRecorder recorder;
    handler.registerListener(recorder);
    handler.registerMarketDataListener(recorder);
    handler.bindFeedEngine(engine);
    handler.bindLogger(logger);
    ASSERT_TRUE(handler.start(liveSession()));

    const Testing::TestConnection& a = connections[0];
    Quarn::Testing::MulticastSender sender;
    constexpr int s_flood = 1000;
    for (int i = 0; i < s_flood; ++i)
        sender.send(a.ip, static_cast<int>(a.port), std::string(1, '\x01'));
    sender.send(a.ip, static_cast<int>(a.port), text(Testing::bookSession(1, 1).front()));
    ASSERT_TRUE(recorder.waitForPacket(1));
    handler.stop();
    const std::size_t told = recorder.badPackets();
    // The socket may have dropped some of the flood; each one read is told.
    ASSERT_GE(told, 1u);
    ASSERT_LE(told, static_cast<std::size_t>(s_flood));

    const std::string log = Quarn::Testing::readWholeFile(logSettings.filename);
    const auto count = [&](const std::string& what) {
        std::size_t found = 0;
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++found;
        return found;
    };
    const std::size_t window = Util::LogRateLimiter::defaultLinesPerWindow_;
    EXPECT_EQ(std::min(told, window), count("is dropped: it is no packet. "));
    if (told > window)
    {
        EXPECT_EQ(1u, count("Not written to the log since the last record of this error from this source: "
                            + std::to_string(told - window) + " more. "));
    }
    else
    {
        EXPECT_EQ(0u, count("Not written to the log"));
    }
}

// What a flood of one-byte datagrams on feed A costs, with the real watch:
// the client's onError calls, the CPU of the process less the sender's, and
// the growth of the log file. Figures are printed, not asserted; run with
//   QUARN_BAD_PACKET_FLOOD=1 quarn_cme_channel_network_tests --gtest_filter=BadPacketFlood.*
// (in a private network namespace, as every network test).
TEST(BadPacketFlood, PrintsWhatTwoSecondsOfOneByteDatagramsCost)
{
    if (std::getenv("QUARN_BAD_PACKET_FLOOD") == nullptr)
        GTEST_SKIP() << "QUARN_BAD_PACKET_FLOOD is not set";
    struct Counter : HandlerListener
    {
        void onError(Handler&, const IssueArgs& args) override
        {
            if (args.id() == Issue::BadPacket)
                errors.fetch_add(1, std::memory_order_relaxed);
        }
        // Written by the feed engine worker; read by the test after the stop.
        std::atomic<std::uint64_t> errors {0};
    };
    Quarn::Testing::TempDirectory configuration;
    Quarn::Testing::TempDirectory logs;
    const std::vector<Testing::TestConnection> connections = Testing::fullChannel(39700);
    const HandlerSettings settings = Testing::loopbackSettings(Testing::writeConnectivity(configuration, 310, connections));
    FeedEngine engine(Testing::engineSettings(1));
    FileLoggerSettings logSettings;
    logSettings.filename = logs.path() + "/Halvorn-Channel_310.log";
    FileLogger logger(logSettings);
    Handler handler(settings);
    Counter counter;
    handler.registerListener(counter);
    handler.bindFeedEngine(engine);
    handler.bindLogger(logger);
    ASSERT_TRUE(handler.start(liveSession()));
    const auto fileSize = [&] {
        struct stat status {};
        return ::stat(logSettings.filename.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1LL;
    };
    const auto processCpuNs = [] {
        rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    };
    const long long sizeBefore = fileSize();
    const long long cpuBefore = processCpuNs();
    // Three senders: one alone sends fewer datagrams than the handler reads.
    constexpr int s_senders = 3;
    std::atomic<long long> senderCpuNs {0};
    std::atomic<std::uint64_t> sent {0};
    std::vector<std::thread> flood;
    for (int i = 0; i < s_senders; ++i)
    {
        flood.emplace_back([&] {
            Quarn::Testing::MulticastSender sender;
            const Testing::TestConnection& a = connections[0];
            const std::string datagram(1, '\x01');
            std::uint64_t count = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < end)
            {
                sender.send(a.ip, static_cast<int>(a.port), datagram);
                ++count;
            }
            sent.fetch_add(count);
            timespec cpu {};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            senderCpuNs.fetch_add(cpu.tv_sec * 1000000000LL + cpu.tv_nsec);
        });
    }
    for (std::thread& sender : flood)
        sender.join();
    handler.stop();
    const long long cpuNs = processCpuNs() - cpuBefore - senderCpuNs.load();
    const std::uint64_t errors = counter.errors.load();
    std::printf("flood of 2 s: %llu datagrams sent, %llu onError BadPacket, log %lld -> %lld bytes (+%lld), "
                "CPU of the process less the senders %.2f s (%.0f ns per error)\n",
                static_cast<unsigned long long>(sent.load()), static_cast<unsigned long long>(errors), sizeBefore,
                fileSize(), fileSize() - sizeBefore, static_cast<double>(cpuNs) / 1e9,
                errors != 0 ? static_cast<double>(cpuNs) / static_cast<double>(errors) : 0.0);
}

}
}
