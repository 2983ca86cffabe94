// TcpFeed: one TCP connection to a host of the exchange's replay service,
// with a single deadline for the whole conversation; TcpFeedListener, which
// hears of its connection and traffic.
//
// connect() fixes the deadline; from then on every connect, send and
// receive waits only for the time left before it, recomputed before each
// wait, so neither a silent peer nor one that trickles bytes can keep the
// caller past the deadline. With no time left an operation fails at once.
//
// Thread safety: a feed and its listener are used by one thread at a time.
// Exceptions thrown by the listener are caught and ignored.
#pragma once

#include "cme/network/NetFeed.h"
#include "cme/protocol/Timestamp.h"
#include "cme/protocol/Watch.h"
#include "system/TcpClient.h"

#include <string>

namespace Quarn::CME::Telq
{

class SharedPacket;
class TcpFeed;

class TcpFeedListener
{
public:
    virtual void onConnected(const TcpFeed& feed) = 0;
    virtual void onDisconnected(const TcpFeed& feed) = 0;
    // `message` is the trace text of the request just sent: each 0x01 shown
    // as '|', the password masked (appendTraceText, TcpRecoveryRequests.h).
    virtual void onMessageSent(const TcpFeed& feed, const std::string& message) = 0;
    // A reply packet just received, filled and stamped.
    virtual void onPacketReceived(const TcpFeed& feed, SharedPacket& packet) = 0;

protected:
    ~TcpFeedListener() = default;
};

// The NetFeed part holds the replay host's address and port (connection.ip,
// connection.port), its type, role and id; heartbeat is 0 and the interfaces
// are not used. Packets received through the feed name that part as their
// source.
class TcpFeed : public NetFeed
{
public:
    // Not connected; the UTC watch and no listener.
    TcpFeed();
    // Disconnects (errors ignored).
    ~TcpFeed() override;

    TcpFeed(const TcpFeed&) = delete;
    TcpFeed& operator=(const TcpFeed&) = delete;

    void watch(WatchService& watch) noexcept { watch_ = &watch; }
    WatchService& watch() const noexcept { return *watch_; }
    void listener(TcpFeedListener& listener) noexcept { listener_ = &listener; }

    // The socket's receive buffer size in bytes (applied at once when
    // connected). Throws the TCP client's system error.
    void bufferSize(unsigned int size);

    // Sets the deadline to the watch's now() plus `timeout` (a negative
    // timeout counts as none) and connects to connection.ip and
    // connection.port within the time left, with no delay on; then tells the
    // listener. A connection still open is closed first. Throws
    // std::runtime_error "Connection has been closed or time allocated for
    // serving request has exceeded." when no time is left, or the TCP
    // client's connect error; a failed connect leaves the feed closed.
    void connect(const TimeSpan& timeout);

    // When connected: closes the connection and tells the listener.
    void disconnect();

    bool connected() const noexcept { return !client_.isClosed(); }
    Timestamp deadline() const noexcept { return deadline_; }

    // Sends the whole request within the time left, then tells the listener
    // (with the trace text). Throws std::runtime_error "Connection has been
    // closed or time allocated for serving request has exceeded." when it
    // could not all be sent in time or the feed is closed; a failing socket
    // throws the TCP client's system error.
    void sendMessage(const std::string& message);

    // Reads one reply frame into the packet's payload within the time left
    // (readReplyFrame, TcpReplies.h, with the factory's maxSize), points the
    // packet at it, names this feed as its source, stamps it with the
    // watch's now() and tells the listener. Throws as readReplyFrame does,
    // and the TCP client's system error when the socket fails.
    void receivePacket(SharedPacket& packet);

private:
    class Source;

    // Whole milliseconds before the deadline, rounded up; 0 once it passed.
    int timeLeftMs() const;
    // Receives exactly `count` bytes; false when the peer closed first or
    // the deadline passed.
    bool receive(unsigned char* into, std::size_t count);

    template <typename Call>
    void notify(Call&& call) noexcept;

    Quarn::Networking::TcpClient client_;
    Timestamp deadline_;
    WatchService* watch_;
    TcpFeedListener* listener_;
};

}
