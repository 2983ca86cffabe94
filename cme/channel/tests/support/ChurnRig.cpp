/*
 * Runs many handlers on one feed engine, stops and starts them in cycles, and reads memory figures
 * that show what such cycles leave behind. A sender thread multicasts numbered packets to each
 * channel's incremental A and B feeds; the engine passes them to the handlers, whose Recorders
 * count them and wake awaitPackets. mutex_ guards the counts and the failure text. The sender
 * holds senderMutex_ through a round, so another thread that holds it keeps the feeds quiet. Where
 * both are needed, senderMutex_ is taken first.
 */
#include "cme/channel/tests/support/ChurnRig.h"

#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARN_CHURN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// These features are tested in an #if of their own, because a preprocessor without __has_feature
// could not parse the calls even behind a defined() check on the same line.
#define QUARN_CHURN_SANITIZED 1
#endif
#endif

#ifdef QUARN_CHURN_SANITIZED
// The sanitizers' allocator interface (gcc ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace Quarn::CME::Telq::Testing
{

std::int64_t heapBytesInUse()
{
#ifdef QUARN_CHURN_SANITIZED
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = ::mallinfo2();
    // uordblks covers the blocks in use inside the arenas; large blocks that malloc maps on their
    // own are counted only in hblkhd, so the two are added.
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

// Free memory the allocator keeps for reuse. The sanitizer build has no such figure here and gives
// 0.
std::int64_t heapBytesRetained()
{
#ifdef QUARN_CHURN_SANITIZED
    return 0;
#else
    return static_cast<std::int64_t>(::mallinfo2().fordblks);
#endif
}

std::int64_t residentBytes()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE* file = std::fopen("/proc/self/statm", "r"))
    {
        // The first two fields are the total and the resident size in pages: 1000 resident pages
        // of 4096 bytes give 4096000. A file that can't be opened or read gives 0.
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return static_cast<std::int64_t>(resident) * ::sysconf(_SC_PAGESIZE);
}

SessionSettings ChurnSettings::defaultSession()
{
    // Testing:: is needed because ChurnSettings has a member named session, which hides the
    // function.
    return Testing::session(JoinRecoveryOptions::Disabled, GapAndErrorHandlingOptions::ContinueProcessing,
                   MarketRecoveryOptions::BothMboAndMbp);
}

namespace
{

constexpr int s_waitSeconds = 5;

// The multicast connections of channel 310 + c (incremental, instrument,
// snapshot and MBO snapshot, A and B).
std::vector<TestConnection> churnConnections(const ChurnSettings& settings, unsigned c)
{
    std::vector<TestConnection> connections;
    unsigned next = 1;
    const std::string channel = std::to_string(310 + c);
    for (const char* type : {"I", "N", "S", "SMBO"})
        for (char role : {'A', 'B'})
        {
            TestConnection connection;
            connection.id = channel + type + role;
            connection.feedType = type;
            connection.role = role;
            // Eight groups a channel and thirty channels to a third byte keep the last byte at 240
            // or less (29 * 8 + 8). With c = 31 the third byte is groupBase + 1, the last bytes
            // are 9 to 16 and the ports portBase + 311 to 318.
            connection.ip = "239.255." + std::to_string(settings.groupBase + c / 30) + "."
                + std::to_string(c % 30 * 8 + next);
            connection.port = settings.portBase + c * 10 + next;
            connections.push_back(connection);
            ++next;
        }
    if (settings.asGuide)
    {
        TestConnection tcp;
        tcp.id = channel + "HA";
        tcp.feedType = "H";
        tcp.hostIp = "127.0.0.1";
        // All channels share this port. Multicast ports use 1 to 8 of each block of ten, so 9 is
        // free.
        tcp.port = settings.portBase + 9;
        connections.push_back(tcp);
    }
    return connections;
}

FileLoggerSettings logSettings(const Quarn::Testing::TempDirectory& directory)
{
    FileLoggerSettings settings;
    settings.filename = directory / "churn.log";
    return settings;
}

std::string connectivityText(const ChurnSettings& settings)
{
    std::string text = "<?xml version=\"1.0\"?>\n<configuration environment=\"Cert\" updated=\"20261201\">\n";
    for (unsigned c = 0; c < settings.channels; ++c)
    {
        text += "<channel id=\"" + std::to_string(310 + c) + "\"><connections>\n";
        for (const TestConnection& connection : churnConnections(settings, c))
            text += "<connection id=\"" + connection.id + "\"><type feed-type=\"" + connection.feedType
                + "\"/><ip>" + connection.ip + "</ip><host-ip>" + connection.hostIp + "</host-ip><port>" + std::to_string(connection.port)
                + "</port><feed>" + connection.role + "</feed></connection>\n";
        text += "</connections></channel>\n";
    }
    return text + "</configuration>\n";
}

}

// Counts the packets of a channel's run; an error fails the rig.
class ChurnRig::Recorder final : public HandlerListener,
                                 public MarketDataListener,
                                 public FeedListener,
                                 public SecurityListener
{
public:
    // processed: packets count once processed; otherwise once received (a
    // run that recovers at its join processes none while the recovery
    // feeds are silent).
    Recorder(ChurnRig& rig, bool processed)
        : rig_(rig)
        , processed_(processed)
    {
    }

    using MarketDataListener::onEndOfPacket;

    void onEndOfPacket(Handler&, const NetPacket& packet) override
    {
        if (processed_)
            count(packet);
    }
    void onFeedPacket(Handler&, const NetPacket& packet) override
    {
        if (!processed_)
            count(packet);
    }
    // Only records the text: it wakes nobody, and awaitPackets sees it when its wait ends.
    void onError(Handler& handler, const IssueArgs& args) override
    {
        rig_.fail("channel " + std::to_string(handler.settings().channel) + ": " + args.text());
    }

    // Guarded by the rig's mutex: packets of the current run, and the last
    // one's sequence number.
    std::uint64_t packets = 0;
    std::uint32_t lastSeqNumber = 0;

private:
    // Each sequence number once: a packet received comes on A and on B.
    void count(const NetPacket& packet)
    {
        // Recovery feeds are left out, so lastSeqNumber follows the incremental numbers alone.
        if (packet.source() == nullptr || packet.source()->type != NetFeedType::Incremental)
            return;
        {
            std::lock_guard<std::mutex> hold(rig_.mutex_);
            // With 5 on A and then 5 on B, the second copy stops here. A number that comes late,
            // such as 6 after 7, isn't counted either.
            if (packet.seqNumber() <= lastSeqNumber)
                return;
            lastSeqNumber = packet.seqNumber();
            ++packets;
        }
        rig_.processed_.notify_all();
    }

    ChurnRig& rig_;
    const bool processed_;
};

// Handlers are wired here but not started. The sender thread starts last, when the socket and the
// sequence numbers it uses are ready.
ChurnRig::ChurnRig(const ChurnSettings& settings)
    : settings_(settings)
    , logger_(logSettings(directory_))
    , seqNumbers_(settings.channels, 0)
{
    directory_.writeFile("connectivity.xml", connectivityText(settings_));
    engine_ = std::make_unique<FeedEngine>(engineSettings(settings_.workers));
    if (settings_.asGuide)
    {
        TcpRecoverySettings credentials;
        credentials.username = "user";
        credentials.password = "secret";
        tcpRecovery_ = std::make_unique<TcpRecoveryService>(credentials);
    }
    for (unsigned c = 0; c < settings_.channels; ++c)
    {
        HandlerSettings handlerSettings = loopbackSettings(directory_ / "connectivity.xml");
        handlerSettings.channel = 310 + c;
        recorders_.push_back(
            std::make_unique<Recorder>(*this, settings_.session.joinRecovery == JoinRecoveryOptions::Disabled));
        handlers_.push_back(std::make_unique<Handler>(handlerSettings));
        Handler& handler = *handlers_.back();
        handler.registerListener(*recorders_.back());
        handler.registerMarketDataListener(*recorders_.back());
        handler.registerFeedListener(*recorders_.back());
        handler.bindFeedEngine(*engine_);
        if (settings_.asGuide)
        {
            handler.registerSecurityListener(*recorders_.back());
            handler.bindTcpRecovery(*tcpRecovery_);
            handler.bindLogger(logger_);
        }
    }
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket_ < 0)
        throw std::runtime_error("ChurnRig: socket failed");
    in_addr local {};
    // The loopback interface, TTL 0 and loop on keep the packets on this host while its own
    // sockets still receive them.
    local.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char ttl = 0;
    const unsigned char loop = 1;
    if (::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0
        || ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0
        || ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0)
    {
        ::close(socket_);
        // The destructor doesn't run when the constructor throws, which is why the socket was
        // closed by hand just above.
        throw std::runtime_error("ChurnRig: the sender's socket cannot keep multicast local");
    }
    sender_ = std::thread([this] { send(); });
}

// The order matters. The sender is joined before its socket is closed, and the handlers are
// stopped and destroyed before the engine and the TCP recovery service they are bound to. The
// recorders outlive the handlers, as members go after this body has run.
ChurnRig::~ChurnRig()
{
    {
        std::lock_guard<std::mutex> hold(senderMutex_);
        // Set under the sender's mutex, so the change can't fall between its check of the flag and
        // its wait, where the notify would be missed.
        stopSending_ = true;
    }
    senderStop_.notify_all();
    sender_.join();
    ::close(socket_);
    stopAll();
    handlers_.clear();
    engine_.reset();
    tcpRecovery_.reset();
}

void ChurnRig::send()
{
    std::vector<std::pair<sockaddr_in, sockaddr_in>> feeds;
    for (unsigned c = 0; c < settings_.channels; ++c)
    {
        const std::vector<TestConnection> connections = churnConnections(settings_, c);
        std::pair<sockaddr_in, sockaddr_in> feed {};
        for (sockaddr_in* address : {&feed.first, &feed.second})
        {
            // churnConnections lists incremental A and B first, so 0 and 1 are the two feeds that
            // get packets.
            const TestConnection& connection = connections[address == &feed.first ? 0 : 1];
            address->sin_family = AF_INET;
            address->sin_port = htons(static_cast<std::uint16_t>(connection.port));
            ::inet_pton(AF_INET, connection.ip.c_str(), &address->sin_addr);
        }
        feeds.push_back(feed);
    }
    // Held for a whole round and given up only inside wait_for; quietCycle relies on that.
    std::unique_lock<std::mutex> hold(senderMutex_);
    while (!stopSending_)
    {
        for (unsigned c = 0; c < settings_.channels; ++c)
        {
            // Numbers start at 1 and run on while handlers restart, so a later run joins in the
            // middle of the series.
            const std::uint32_t seqNumber = ++seqNumbers_[c];
            const std::vector<char> packet
                = SbeEncoder(seqNumber, 1700000000000000000ull + seqNumber).message(12, 0).packet();
            for (const sockaddr_in* address : {&feeds[c].first, &feeds[c].second})
                ::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(address),
                         sizeof *address);
        }
        // Pacing only: what the rig waits for is the packets processed.
        senderStop_.wait_for(hold, std::chrono::microseconds(settings_.heartbeatIntervalUs),
                             [this] { return stopSending_; });
    }
}

void ChurnRig::fail(const std::string& text)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (failure_.empty())
        failure_ = text;
}

std::string ChurnRig::failure() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return failure_;
}

bool ChurnRig::start(std::size_t channel)
{
    {
        // Cleared before the run begins, so awaitPackets counts the new run alone; the old run
        // must be stopped first. The lock ends before the handler starts, since an error callback
        // needs the mutex.
        std::lock_guard<std::mutex> hold(mutex_);
        recorders_[channel]->packets = 0;
        recorders_[channel]->lastSeqNumber = 0;
    }
    if (handlers_[channel]->start(settings_.session))
        return true;
    fail("channel " + std::to_string(310 + channel) + " did not start");
    return false;
}

bool ChurnRig::awaitPackets(std::uint64_t packets)
{
    std::unique_lock<std::mutex> hold(mutex_);
    // The time limit covers all channels together, and each must reach the count.
    const bool all = processed_.wait_for(hold, std::chrono::seconds(s_waitSeconds), [this, packets] {
        for (const std::unique_ptr<Recorder>& recorder : recorders_)
            if (recorder->packets < packets)
                return false;
        return true;
    });
    // Written directly, because fail would lock mutex_ a second time.
    if (!all && failure_.empty())
        failure_ = "a channel had fewer than " + std::to_string(packets) + " packets within "
            + std::to_string(s_waitSeconds) + " s of its start";
    // All packets may have come, and an earlier error still makes this false.
    return all && failure_.empty();
}

bool ChurnRig::startAll(std::uint64_t packets)
{
    for (std::size_t c = 0; c < handlers_.size(); ++c)
        if (!start(c))
            return false;
    return awaitPackets(packets);
}

bool ChurnRig::cycle(std::uint64_t packets)
{
    // Together, all channels are down at once; otherwise one restarts while the others run on.
    if (settings_.together)
    {
        stopAll();
        return startAll(packets);
    }
    for (std::size_t c = 0; c < handlers_.size(); ++c)
    {
        handlers_[c]->stop();
        if (!start(c))
            return false;
    }
    return awaitPackets(packets);
}

// Restarts each channel while no packets are sent, then reads the heap once the old feeds are
// gone. heapBytes is left untouched when a start fails or the feeds stay too long; with an error
// recorded earlier it is written, but the result is still false.
bool ChurnRig::quietCycle(std::int64_t& heapBytes)
{
    // The sender sends under this mutex: held, it waits between two rounds.
    std::lock_guard<std::mutex> quiet(senderMutex_);
    for (std::size_t c = 0; c < handlers_.size(); ++c)
    {
        handlers_[c]->stop();
        if (!start(c))
            return false;
    }
    // The feeds of the runs stopped go when each worker next copies the
    // engine's feeds (at its next pass): read after they went.
    const MultithreadedFeedEngine& feeds = MultithreadedFeedEngine::get(*engine_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s_waitSeconds);
    while (feeds.feedsReleasedNotGone() != 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            fail("the feeds of the stopped runs were still held " + std::to_string(s_waitSeconds) + " s after the stop");
            return false;
        }
        std::this_thread::yield();
    }
    heapBytes = heapBytesInUse();
    return failure().empty();
}

void ChurnRig::stopAll()
{
    for (const std::unique_ptr<Handler>& handler : handlers_)
        handler->stop();
}

}
