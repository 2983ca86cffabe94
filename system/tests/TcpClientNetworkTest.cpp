/*
 * Runs TcpClient against real loopback sockets: connecting, socket options, receiving, sending,
 * and how each reports time-outs, a closed peer and system errors. Each test with a server
 * connects first and then accepts the other end as a Socket, all in one thread. Time-outs come
 * back through a flag beside the result, while failures of the system are thrown as
 * SystemException. The time-out 0 means no limit for connect() but a single try for receive(),
 * where -1 waits without limit.
 */
#include "system/TcpClient.h"

#include "system/SystemException.h"
#include "tests/support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

using Quarn::Networking::TcpClient;
using Quarn::System::SystemException;
using Quarn::Testing::Socket;
using Quarn::Testing::TcpServer;

const std::string s_tcpLoopback = "127.0.0.1";

// Expects a single send() to take everything, which holds for the few bytes used here. A failed
// ASSERT_EQ leaves only this helper, not the test that called it.
void writeAll(const Socket& socket, const std::string& bytes)
{
    ASSERT_EQ(::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string readSome(const Socket& socket, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t got = 0;
    // TCP may deliver the bytes in pieces, so this reads on until count is reached. It stops early
    // at the end of the stream or on an error, so asking for one byte and getting "" shows that
    // the other side closed.
    while (got < count)
    {
        const ssize_t n = ::recv(socket.get(), &bytes[got], count - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

int socketOption(int descriptor, int option)
{
    int value = 0;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(descriptor, SOL_SOCKET, option, &value, &length), 0);
    return value;
}

TEST(TcpClientNetworkTest, FailedConnectNamesHostPortAndSystemError)
{
    const int refused = Quarn::Testing::closedTcpPort();
    struct Case
    {
        const char* name;
        int port;
        int timeout;
        int errorNumber;
    };
    // Ports outside the range must fail as EINVAL and not be cut to 16 bits, where 70000 would
    // become 4464 and -1 would become 65535.
    const Case cases[] = {
        {"refused, no limit", refused, 0, ECONNREFUSED},
        {"refused, bounded", refused, 1000, ECONNREFUSED},
        {"port above 65535", 70000, 0, EINVAL},
        {"negative port", -1, 0, EINVAL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpClient client;
        try
        {
            client.connect(s_tcpLoopback, c.port, c.timeout, "", true);
            FAIL() << "connected";
        }
        catch (const SystemException& e)
        {
            EXPECT_EQ(e.errorNumber(), c.errorNumber);
            const std::string expected = "Cannot connect to 127.0.0.1 on port " + std::to_string(c.port) + " : ";
            // Only the start is compared; the system's own description follows it and the number
            // is looked for separately.
            EXPECT_EQ(e.toString().substr(0, expected.size()), expected);
            EXPECT_NE(e.toString().find("System error code = " + std::to_string(c.errorNumber)), std::string::npos);
        }
        // A failed connect must leave no descriptor behind.
        EXPECT_TRUE(client.isClosed());
        EXPECT_EQ(client.handle(), -1);
    }
}

TEST(TcpClientNetworkTest, ConnectAppliesBufferSizesAndNoDelayAndSettersApplyAtOnce)
{
    TcpServer server;
    TcpClient client;
    // Set before there is a socket, so connect() has to apply them.
    client.receiveBufferSize(20000);
    client.sendBufferSize(30000);
    client.connect(s_tcpLoopback, server.port(), 1000, s_tcpLoopback, true);
    Socket peer = server.accept();
    ASSERT_FALSE(client.isClosed());

    // The system doubles what it is asked for, for its own bookkeeping.
    EXPECT_EQ(socketOption(client.handle(), SO_RCVBUF), 2 * 20000);
    EXPECT_EQ(socketOption(client.handle(), SO_SNDBUF), 2 * 30000);
    EXPECT_TRUE(client.getNoDelay());

    client.receiveBufferSize(40000);
    client.sendBufferSize(50000);
    client.setNoDelay(false);
    EXPECT_EQ(socketOption(client.handle(), SO_RCVBUF), 2 * 40000);
    EXPECT_EQ(socketOption(client.handle(), SO_SNDBUF), 2 * 50000);
    EXPECT_FALSE(client.getNoDelay());
}

TEST(TcpClientNetworkTest, ConstructorConnectsAndAConnectReplacesTheConnection)
{
    TcpServer server;
    TcpClient client(s_tcpLoopback, server.port(), 0, "", false, 8192, 8192);
    // The system completes the handshake for a listening socket, so the connect can return before
    // accept() is called.
    Socket first = server.accept();
    EXPECT_FALSE(client.isClosed());
    EXPECT_FALSE(client.getNoDelay());

    client.connect(s_tcpLoopback, server.port(), 0, "", true);
    Socket second = server.accept();
    // The first connection was closed, not leaked: its peer reads the end.
    EXPECT_EQ(readSome(first, 1), "");

    ASSERT_TRUE(client.send("ping", 1000, nullptr));
    EXPECT_EQ(readSome(second, 4), "ping");

    client.close();
    EXPECT_TRUE(client.isClosed());
    // A second close() must do nothing.
    client.close();
    EXPECT_EQ(readSome(second, 1), "");
}

TEST(TcpClientNetworkTest, ReceiveReportsTimeOutDataAndPeerClose)
{
    TcpServer server;
    TcpClient client;
    client.connect(s_tcpLoopback, server.port(), 0, "", true);
    Socket peer = server.accept();
    unsigned char buffer[16] = {};
    bool timedOut = false;

    // A result of 0 bytes is ambiguous: only timedOut tells a wait that ran out from a peer that
    // closed.
    EXPECT_EQ(client.receive(buffer, sizeof buffer, 0, &timedOut), 0u);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(client.receive(buffer, sizeof buffer, 50, &timedOut), 0u);
    EXPECT_TRUE(timedOut);

    writeAll(peer, "data");
    ASSERT_EQ(client.receive(buffer, sizeof buffer, 1000, &timedOut), 4u);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "data");

    peer.close();
    // Set to the wrong value first, to show that the call writes the flag itself. The unlimited
    // wait ends because the peer has closed.
    timedOut = true;
    EXPECT_EQ(client.receive(buffer, sizeof buffer, -1, &timedOut), 0u);
    EXPECT_FALSE(timedOut);
}

TEST(TcpClientNetworkTest, ReceiveNReportsWholePartialAndClosedTransfers)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> writes;
        bool peerCloses;
        std::size_t wanted;
        int timeout;
        bool result;
        bool timedOut;
        std::size_t transferred;
    };
    // In the partial case 3 of the 10 wanted bytes arrive and then 100 ms pass, so the result is
    // false, timedOut is true and transferred is 3. An early close gives the same result and
    // count, but leaves timedOut false. Wanting 0 bytes succeeds at once, even with time-out 0.
    const Case cases[] = {
        {"whole in pieces", {"abcd", "efghij"}, false, 10, 1000, true, false, 10},
        {"whole, no limit", {"abcdefghij"}, false, 10, -1, true, false, 10},
        {"partial then time-out", {"abc"}, false, 10, 100, false, true, 3},
        {"nothing then time-out", {}, false, 4, 0, false, true, 0},
        {"peer closes early", {"abc"}, true, 10, 1000, false, false, 3},
        {"peer closes early, no limit", {"ab"}, true, 10, -1, false, false, 2},
        {"nothing wanted", {}, false, 0, 0, true, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TcpServer server;
        TcpClient client;
        client.connect(s_tcpLoopback, server.port(), 0, "", true);
        Socket peer = server.accept();
        for (const std::string& bytes : c.writes)
            writeAll(peer, bytes);
        // Closing after the writes does not discard them: the client reads those bytes first and
        // then the end of the stream.
        if (c.peerCloses)
            peer.close();

        // The spare byte keeps data() pointing at a real element when wanted is 0.
        std::vector<unsigned char> buffer(c.wanted + 1);
        // Both outputs start with values no case expects, so a call that left them alone would
        // fail the checks.
        bool timedOut = !c.timedOut;
        std::size_t transferred = 12345;
        EXPECT_EQ(client.receiveN(buffer.data(), c.wanted, c.timeout, &timedOut, &transferred), c.result);
        EXPECT_EQ(timedOut, c.timedOut);
        EXPECT_EQ(transferred, c.transferred);
        std::string expected;
        for (const std::string& bytes : c.writes)
            expected += bytes;
        // Only the transferred part is compared; the rest of the buffer holds nothing received.
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(c.transferred)),
            expected.substr(0, c.transferred));
    }
}

TEST(TcpClientNetworkTest, SendTimesOutAgainstAPeerThatDoesNotRead)
{
    TcpServer server(4096);
    TcpClient client;
    client.sendBufferSize(4096);
    client.connect(s_tcpLoopback, server.port(), 0, "", true);
    Socket peer = server.accept();

    // With a small send buffer and a peer that never reads, 8 MiB cannot all be handed to the
    // system, so send() has to wait and run out of time.
    const std::vector<unsigned char> bulk(8 * 1024 * 1024, 0x5A);
    bool timedOut = false;
    EXPECT_FALSE(client.send(bulk.data(), bulk.size(), 100, &timedOut));
    EXPECT_TRUE(timedOut);

    // Nothing to send succeeds whatever the peer does.
    timedOut = true;
    EXPECT_TRUE(client.send(bulk.data(), 0, 0, &timedOut));
    EXPECT_FALSE(timedOut);
}

TEST(TcpClientNetworkTest, SendToAClosedPeerThrowsWithoutASignal)
{
    TcpServer server;
    TcpClient client;
    client.connect(s_tcpLoopback, server.port(), 0, "", true);
    Socket peer = server.accept();
    peer.close();

    // The first sends may still be accepted locally; the reset follows.
    const std::string bytes(1000, 'x');
    try
    {
        // Up to 50 sends, 10 ms apart, give the peer's reset about half a second to arrive and
        // make a send fail.
        for (int i = 0; i < 50; ++i)
        {
            client.send(bytes, 1000, nullptr);
            ::usleep(10000);
        }
        FAIL() << "sends to a closed peer kept succeeding";
    }
    catch (const SystemException& e)
    {
        // Which of the two errors comes depends on when the reset is noticed. A SIGPIPE left to
        // its default action would have ended the process before this point.
        EXPECT_TRUE(e.errorNumber() == EPIPE || e.errorNumber() == ECONNRESET) << e.what();
        EXPECT_EQ(e.toString().rfind("Cannot send 1000 bytes : ", 0), 0u) << e.what();
    }
}

}
