// FakeReplayServer: a scripted stand-in for the exchange's TCP replay
// service on 127.0.0.1, for the network tests of every CME area.
//
//   FakeReplayServer server;
//   server.connection()                    // script of the first connection
//       .expectRequest()                   // reads one FIX request (logon)
//       .sendFrame(replyPacket(1, {AdminLogin15::templateId_}))
//       .expectRequest()                   // replay request
//       .sendFrame(dataPacket(1001))
//       .stall();                          // holds the line until the client closes it
//   ... connect a TcpFeed to 127.0.0.1:server.port() ...
//   server.requests();                     // every request received, in order
//
// One server thread accepts connections and plays the scripts in order, one
// connection at a time; a connection beyond the scripted ones is closed at
// once. A script ends by closing the connection. Reads wait at most 10 s,
// so a broken test cannot hang. Scripts are written before clients connect.
//
// Reply packets come from the SbeEncoder of the protocol tests: the helpers
// below make admin packets (heartbeat, login, logout) and plain data packets.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

class FakeReplayServer
{
public:
    class Script
    {
    public:
        // Reads one FIX request (through its "10=nnn" field) and records it.
        // The script ends when the client closes first.
        Script& expectRequest();
        // Sends bytes as they are.
        Script& send(std::string bytes);
        // Sends the packet preceded by its 2-byte little-endian length.
        Script& sendFrame(const std::vector<char>& packet);
        // Sends the bytes one at a time, `intervalMs` apart.
        Script& trickle(std::string bytes, int intervalMs);
        // Reads and discards until the client closes the connection.
        Script& stall();

    private:
        friend class FakeReplayServer;

        enum class Kind
        {
            Expect,
            Send,
            Trickle,
            Stall
        };
        struct Step
        {
            Kind kind;
            std::string bytes;
            int intervalMs;
        };
        std::vector<Step> steps_;
    };

    FakeReplayServer();
    // Stops the server thread, closing any connection.
    ~FakeReplayServer();

    FakeReplayServer(const FakeReplayServer&) = delete;
    FakeReplayServer& operator=(const FakeReplayServer&) = delete;

    int port() const noexcept { return port_; }

    // The script of the next connection not yet scripted.
    Script& connection();

    // Every FIX request received so far, in order, over all connections.
    std::vector<std::string> requests() const;
    // Connections accepted so far.
    int connections() const;
    // Waits (at most 10 s) until `count` connections have been played to
    // their end; false on time-out.
    bool waitForFinishedConnections(int count) const;

    // The frame of a packet: 2-byte little-endian length, then the packet.
    static std::string frame(const std::vector<char>& packet);

private:
    void serve();
    void play(int connection, const Script& script);
    bool waitReadable(int descriptor, int timeoutMs) const;
    bool readRequest(int connection, std::string& pending);
    bool sendAll(int connection, const char* data, std::size_t size);

    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Script> scripts_;
    std::size_t scriptsTaken_ = 0;
    std::vector<std::string> requests_;
    int accepted_ = 0;
    int finished_ = 0;
    std::thread thread_;
};

// A packet of sequence number `seqNumber` holding one minimal message of each
// template id (header and a zero root of the template's minimum size): 12
// AdminHeartbeat12, 15 AdminLogin15, 16 AdminLogout16 without reason, or any
// other id.
std::vector<char> replyPacket(std::uint32_t seqNumber, std::initializer_list<std::uint16_t> templateIds);

// A packet holding one AdminLogout16 whose Text is `reason` (at most 180 bytes).
std::vector<char> logoutPacket(std::uint32_t seqNumber, const std::string& reason);

// A replayed incremental packet: one ChannelReset4 message.
std::vector<char> dataPacket(std::uint32_t seqNumber);

}
