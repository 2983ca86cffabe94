/*
 * Runs a multicast client against real sockets over the loopback interface, through joining,
 * receiving, sending, buffer sizing and refusals by the system. Each test has its own group and
 * port, so datagrams from one do not turn up in another. A client must be joined before it can
 * send or receive, and a drop or a failed join takes it back to the state without a handle.
 * Several expectations hold for Linux only: the interface name "lo", the doubled buffer size and
 * error number 90.
 */
#include "system/MulticastClient.h"

#include "foundation/UtilException.h"
#include "system/SystemException.h"
#include "tests/support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{

using Quarn::Networking::MulticastClient;
using Quarn::Networking::MulticastClientWording;
using Quarn::Networking::MulticastJoinOptions;
using Quarn::System::SystemException;
using Quarn::Testing::MulticastSender;

const std::string s_multicastLoopback = "127.0.0.1";
// Interface addresses no interface has: a join on them is refused without
// any name lookup.
const std::string s_noInterface = "255.255.255.255";

// Receives one datagram within 2 s; "<none>" when none came.
std::string receiveText(MulticastClient& client, ACE_INET_Addr* from = nullptr)
{
    unsigned char buffer[2048];
    const ssize_t received = client.receive(buffer, sizeof buffer, 2000, from);
    if (received < 0)
        return "<none>";
    return std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(received));
}

const unsigned char* bytesOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

TEST(MulticastClientNetworkTest, JoinReceiveLeaveAndRejoin)
{
    const std::string group = "239.255.41.1";
    const int port = 41001;
    MulticastSender sender;
    MulticastClient client(MulticastJoinOptions::BindToGroupAddress, MulticastClientWording::Ice);

    client.join(group, port, s_multicastLoopback);
    ASSERT_TRUE(client.joined());
    EXPECT_EQ(client.interfaces(), std::vector<std::string> {s_multicastLoopback});
    sender.send(group, port, "first");
    ACE_INET_Addr from;
    EXPECT_EQ(receiveText(client, &from), "first");
    EXPECT_EQ(std::string(from.get_host_addr()), s_multicastLoopback);

    // Dropping closes the handle and forgets the interfaces, but the group address stays readable,
    // as the port check shows.
    client.drop();
    EXPECT_FALSE(client.joined());
    EXPECT_EQ(client.handle(), -1);
    EXPECT_TRUE(client.interfaces().empty());
    EXPECT_EQ(client.group().get_port_number(), port);
    unsigned char buffer[8];
    // Receiving without a join is misuse and throws. It must not look like a time-out, which
    // returns -1.
    EXPECT_THROW(client.receive(buffer, sizeof buffer, 10, nullptr), Quarn::Util::Exception);
    // A second drop in a row must do no harm.
    client.drop();

    struct Case
    {
        const char* name;
        std::vector<std::string> interfaces;
    };
    const Case cases[] = {
        {"default interface", {}},
        {"interface by name", {"lo"}},
        {"interface by address", {s_multicastLoopback}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Joined or not, a join starts from scratch.
        client.join(group, port, c.interfaces);
        // The list is reported as it was passed in, so a join on the default interface leaves it
        // empty although the client is joined.
        EXPECT_EQ(client.interfaces(), c.interfaces);
        // The case name is the payload, so a datagram left over from an earlier case would not
        // match.
        sender.send(group, port, c.name);
        EXPECT_EQ(receiveText(client), c.name);
    }
}

TEST(MulticastClientNetworkTest, ReceiveReportsTimeOutsAndTheWholeLengthOfALongDatagram)
{
    const std::string group = "239.255.41.2";
    const int port = 41002;
    MulticastSender sender;
    MulticastClient client(MulticastJoinOptions::BindToGroupAddress, MulticastClientWording::Cme);
    client.join(group, port, s_multicastLoopback);

    unsigned char buffer[10];
    EXPECT_EQ(client.receive(buffer, sizeof buffer, 20, nullptr), -1);
    // A negative time-out must also come back with -1 when nothing is waiting. If it meant waiting
    // without end, the test would hang here, as nothing has been sent yet.
    EXPECT_EQ(client.receive(buffer, sizeof buffer, -1, nullptr), -1);

    sender.send(group, port, std::string(100, 'q'));
    // The result is the length of the datagram, 100, though the buffer has room for 10. A caller
    // has to compare it with its buffer size to notice a cut.
    EXPECT_EQ(client.receive(buffer, sizeof buffer, 2000, nullptr), 100);
    sender.send(group, port, "");
    // An empty datagram counts as received: 0, as opposed to -1 for none.
    EXPECT_EQ(client.receive(buffer, sizeof buffer, 2000, nullptr), 0);
}

TEST(MulticastClientNetworkTest, AFailedJoinEndsNotJoined)
{
    const std::string group = "239.255.41.3";
    const int port = 41003;
    struct Case
    {
        const char* name;
        std::string group;
        int port;
        std::vector<std::string> interfaces;
        // The interface the error text has to name, which is the one that was refused and not
        // simply the first in the list. An empty list is reported as "default".
        std::string failedName;
    };
    const Case cases[] = {
        {"bad interface", group, port, {s_noInterface}, s_noInterface},
        {"second interface bad", group, port, {s_multicastLoopback, s_noInterface}, s_noInterface},
        {"first interface bad", group, port, {s_noInterface, s_multicastLoopback}, s_noInterface},
        {"not a group, default interface", s_multicastLoopback, port, {}, "default"},
        {"port out of range", group, 65536, {s_multicastLoopback}, s_multicastLoopback},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MulticastClient client(MulticastJoinOptions::BindToGroupAddress, MulticastClientWording::Ice);
        // A failed join also ends the join made before it.
        client.join(group, port, s_multicastLoopback);
        try
        {
            client.join(c.group, c.port, c.interfaces);
            // FAIL() returns from the whole test, so the checks after the handler run only when
            // the join was refused.
            FAIL() << "joined";
        }
        catch (const SystemException& e)
        {
            const std::string expected = "Multicast client cannot join " + c.group + " on port "
                + std::to_string(c.port) + " using " + c.failedName + " network interface : ";
            // Only the beginning is compared, since the reason that follows comes from the system
            // and differs between cases.
            EXPECT_EQ(e.toString().substr(0, expected.size()), expected);
        }
        EXPECT_FALSE(client.joined());
        EXPECT_EQ(client.handle(), -1);
        EXPECT_TRUE(client.interfaces().empty());

        // And the client can join again afterwards.
        client.join(group, port, s_multicastLoopback);
        EXPECT_TRUE(client.joined());
    }
}

TEST(MulticastClientNetworkTest, BufferSizeLimits)
{
    for (const auto wording : {MulticastClientWording::Ice, MulticastClientWording::Cme})
    {
        SCOPED_TRACE(wording == MulticastClientWording::Ice ? "Ice" : "Cme");
        MulticastClient client(MulticastJoinOptions::BindToGroupAddress, wording);
        client.join("239.255.41.4", 41004, s_multicastLoopback);

        client.setBufferSize(100000, true);
        // The system doubles what it is asked for, for its own bookkeeping.
        EXPECT_EQ(client.getBufferSize(), 200000u);

        // The largest size the option carries reaches the system, which
        // grants what its limit allows.
        client.setBufferSize(2147483647u, true);
        // The amount depends on the machine's limit, so it is only checked to be above zero and
        // kept for the comparison at the end.
        const std::size_t granted = client.getBufferSize();
        EXPECT_GT(granted, 0u);

        try
        {
            // One more than a signed 32-bit option can hold. The client has to refuse this itself,
            // with its own text.
            client.setBufferSize(2147483648u, true);
            FAIL() << "accepted";
        }
        catch (const SystemException& e)
        {
            // This handler must come first: a system exception is also a Util::Exception, and the
            // handler below would catch it and hide which kind was thrown.
            FAIL() << "system refusal instead of the capacity text: " << e.what();
        }
        catch (const Quarn::Util::Exception& e)
        {
            EXPECT_EQ(e.toString(), Quarn::Networking::detail::bufferSizeTooLargeText(wording, 2147483648u));
        }
        // With false as the second argument the same size is passed over without an exception, and
        // the size granted before stays in force.
        client.setBufferSize(2147483648u, false);
        EXPECT_EQ(client.getBufferSize(), granted);
    }
}

TEST(MulticastClientNetworkTest, SendAndSendToReachTheGroupAndAPeer)
{
    const std::string group = "239.255.41.5";
    const int port = 41005;
    MulticastClient sending(MulticastJoinOptions::BindToGroupAddress, MulticastClientWording::Ice);
    MulticastClient listening(MulticastJoinOptions::BindToGroupAddress, MulticastClientWording::Ice);
    sending.join(group, port, s_multicastLoopback);
    listening.join(group, port, s_multicastLoopback);
    // Has to follow the join, because there is no handle before it.
    Quarn::Testing::keepMulticastLocal(sending.handle());

    // The lengths passed in this test count the characters without the closing zero: 8 for "to
    // group", 7 for "sent to" and "unicast".
    EXPECT_EQ(sending.send(bytesOf("to group"), 8), 8);
    EXPECT_EQ(receiveText(listening), "to group");

    const ACE_INET_Addr groupAddress(static_cast<u_short>(port), group.c_str());
    EXPECT_EQ(sending.sendTo(bytesOf("sent to"), 7, groupAddress), 7);
    EXPECT_EQ(receiveText(listening), "sent to");

    Quarn::Testing::UdpPeer peer;
    const ACE_INET_Addr peerAddress(static_cast<u_short>(peer.port()), s_multicastLoopback.c_str());
    // sendTo() is not tied to the joined group: the same socket reaches an ordinary address and
    // port.
    EXPECT_EQ(sending.sendTo(bytesOf("unicast"), 7, peerAddress), 7);
    EXPECT_EQ(peer.receive(), "unicast");
}

TEST(MulticastClientNetworkTest, AFailedSendShowsAHexExcerptOfTheData)
{
    // A UDP datagram over IPv4 carries at most 65507 bytes, so the system refuses 70000 with
    // EMSGSIZE. The bytes count up from 00 and start over after FF, which gives the excerpt known
    // contents.
    std::string datagram(70000, '\0');
    for (std::size_t i = 0; i < datagram.size(); ++i)
        datagram[i] = static_cast<char>(i);
    struct Case
    {
        const char* name;
        MulticastClientWording::Enum wording;
    };
    const Case cases[] = {
        {"Ice", MulticastClientWording::Ice},
        {"Cme", MulticastClientWording::Cme},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MulticastClient client(MulticastJoinOptions::BindToGroupAddress, c.wording);
        client.join("239.255.41.6", 41006, s_multicastLoopback);
        Quarn::Testing::keepMulticastLocal(client.handle());
        try
        {
            client.send(bytesOf(datagram), datagram.size());
            FAIL() << "sent";
        }
        catch (const SystemException& e)
        {
            EXPECT_EQ(e.errorNumber(), EMSGSIZE);
            const std::string expected
                = Quarn::Networking::detail::sendFailedText(c.wording, bytesOf(datagram), datagram.size())
                + " : Message too long : System error code = 90";
            EXPECT_EQ(e.toString(), expected);
            // The excerpt keeps the text short whatever the size of the data. With 32 bytes shown
            // as 95 characters plus three dots, the whole comes to about 180 characters; all 70000
            // bytes would take some 210000.
            EXPECT_LT(e.toString().size(), 200u);
        }
    }
}

}
