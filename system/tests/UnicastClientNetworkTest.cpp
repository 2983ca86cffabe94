/*
 * Exercises the UDP client against a real peer socket on the loopback address: exchange of
 * datagrams, waiting, reopening, the receive buffer's size and refused ports. The tests never
 * choose the client's own port, so the client must send first, and the peer takes the port to
 * answer to from that datagram. A receive gives the length of the datagram, or -1 when none came
 * in time, and throws once the client is closed. Counting the process's open descriptors shows
 * whether a socket was left behind.
 */
#include "system/UnicastClient.h"

#include "system/SystemException.h"
#include "tests/support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <string>
#include <vector>

namespace
{

using Quarn::Networking::UnicastClient;
using Quarn::System::SystemException;
using Quarn::Testing::UdpPeer;

// The result points into the string and is good only while that lives. A temporary made in the
// call, as in openedTowards, lasts until the whole send expression is done.
const unsigned char* unicastBytesOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Opens client towards the peer and returns the client's port, which the
// peer learns from a first datagram.
int openedTowards(UdpPeer& peer, UnicastClient& client)
{
    client.open("127.0.0.1", peer.port());
    client.send(unicastBytesOf("x"), 1);
    int clientPort = -1;
    peer.receive(&clientPort);
    return clientPort;
}

TEST(UnicastClientNetworkTest, RoundTripWithTheConnectedPeer)
{
    UdpPeer peer;
    UnicastClient client;
    client.open("127.0.0.1", peer.port());
    ASSERT_GE(client.handle(), 0);

    const std::string request = "hello";
    EXPECT_EQ(client.send(unicastBytesOf(request), request.size()), 5);
    int clientPort = -1;
    EXPECT_EQ(peer.receive(&clientPort), request);
    ASSERT_GT(clientPort, 0);

    peer.sendTo(clientPort, "reply!");
    unsigned char buffer[64] = {};
    ASSERT_EQ(client.receive(buffer, sizeof buffer, 2000), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "reply!");

    // Nothing queued: a bounded wait times out, a wait of none returns at once.
    EXPECT_EQ(client.receive(buffer, sizeof buffer, 20), -1);
    EXPECT_EQ(client.receive(buffer, sizeof buffer, -1), -1);

    // An empty datagram is a datagram of length 0.
    peer.sendTo(clientPort, "");
    // A result of 0 must stay distinct from -1, which says that nothing arrived.
    EXPECT_EQ(client.receive(buffer, sizeof buffer, 2000), 0);
}

TEST(UnicastClientNetworkTest, TheLongestTimeOutWaitsWithoutOverflowingItsDeadline)
{
    UdpPeer peer;
    UnicastClient client;
    const int clientPort = openedTowards(peer, client);

    // A datagram already queued ends the wait at once, however long it may be.
    peer.sendTo(clientPort, "queued");
    unsigned char buffer[16] = {};
    // Adding the largest long to a clock reading would overflow, and a deadline that wrapped into
    // the past could end the wait with -1 instead of the 6 bytes of the queued text.
    EXPECT_EQ(client.receive(buffer, sizeof buffer, std::numeric_limits<long>::max()), 6);
}

TEST(UnicastClientNetworkTest, ADatagramLongerThanTheBufferReportsItsWholeLength)
{
    UdpPeer peer;
    UnicastClient client;
    const int clientPort = openedTowards(peer, client);

    peer.sendTo(clientPort, std::string(100, 'z'));
    unsigned char buffer[10] = {};
    // The result can exceed the buffer: here 100 is reported while only 10 bytes fit. A caller
    // must compare it with the buffer's size before reading that many bytes.
    EXPECT_EQ(client.receive(buffer, sizeof buffer, 2000), 100);
}

TEST(UnicastClientNetworkTest, ReopenClosesThePreviousDescriptor)
{
    UdpPeer peer;
    UnicastClient client;
    client.open("127.0.0.1", peer.port());
    // Counted while the client already holds one socket, so two further opens must leave the
    // number unchanged, and close must lower it by exactly one.
    const std::size_t open = Quarn::Testing::openDescriptorCount();
    client.open("127.0.0.1", peer.port());
    client.open("127.0.0.1", peer.port());
    EXPECT_EQ(Quarn::Testing::openDescriptorCount(), open);

    client.close();
    EXPECT_EQ(Quarn::Testing::openDescriptorCount(), open - 1);
    EXPECT_EQ(client.handle(), -1);
    unsigned char buffer[4] = {};
    EXPECT_THROW(client.receive(buffer, sizeof buffer, 10), SystemException);
}

TEST(UnicastClientNetworkTest, BufferSizeIsSetReadAndBounded)
{
    UdpPeer peer;
    UnicastClient client;
    client.open("127.0.0.1", peer.port());

    client.setBufferSize(50000, true);
    // The system doubles what it is asked for, for its own bookkeeping.
    EXPECT_EQ(client.getBufferSize(), 100000u);

    // A size the option cannot carry would arrive cut short.
    const std::size_t tooLarge = 4294967296u + 4096u;
    try
    {
        client.setBufferSize(tooLarge, true);
        FAIL() << "accepted";
    }
    catch (const SystemException& e)
    {
        EXPECT_EQ(e.errorNumber(), EINVAL);
        EXPECT_EQ(e.toString().rfind("Cannot set the receiving buffer size : ", 0), 0u) << e.what();
    }
    // With false the same refusal raises no exception, and the size set before stays in force.
    client.setBufferSize(tooLarge, false);
    EXPECT_EQ(client.getBufferSize(), 100000u);
}

TEST(UnicastClientNetworkTest, OpenRefusesAPortOutOfRange)
{
    struct Case
    {
        const char* name;
        const char* address;
        int port;
    };
    // A port has 16 bits. Cut to that width 65536 would become 0 and -5 would become 65531, so the
    // range has to be checked on the int.
    const Case cases[] = {
        {"port above 65535", "127.0.0.1", 65536},
        {"negative port", "127.0.0.1", -5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UnicastClient client;
        try
        {
            client.open(c.address, c.port);
            FAIL() << "opened";
        }
        catch (const SystemException& e)
        {
            EXPECT_EQ(e.toString().rfind("Can not open udp connection : ", 0), 0u) << e.what();
        }
        unsigned char buffer[4] = {};
        // A refused open must leave the client unopened, so a send afterwards throws too.
        EXPECT_THROW(client.send(buffer, 4), SystemException);
    }
}

}
