// Names the resolver refuses, in each client that resolves one, and interface
// names no interface has: the error names the name and the reason and
// carries a real errno, and the client ends closed (or not joined) without a
// descriptor left behind.
#include "system/MulticastClient.h"
#include "system/MulticastClientTexts.h"
#include "system/SystemException.h"
#include "system/TcpClient.h"
#include "system/UnicastClient.h"
#include "tests/support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <netdb.h>
#include <string>
#include <vector>

namespace
{

using Quarn::Networking::MulticastClient;
using Quarn::Networking::MulticastClientWording;
using Quarn::Networking::MulticastJoinOptions;
using Quarn::Networking::TcpClient;
using Quarn::Networking::UnicastClient;
using Quarn::System::SystemException;
using Quarn::Testing::openDescriptorCount;

const std::string s_loopback = "127.0.0.1";
const std::string s_group = "239.255.43.1";
const int s_groupPort = 43001;

// What a failing call left behind.
struct Outcome
{
    bool threw = false;
    std::string text;
    int errorNumber = 0;
    // The client is closed (not joined) after the failure.
    bool closed = false;
    // The descriptors open after the failure are those open before the
    // client's first, successful open.
    bool descriptorsBack = false;
};

// Runs call on an opened client, recording what it throws.
Outcome failOn(
    const std::function<void()>& open, const std::function<void()>& call, const std::function<bool()>& isClosed)
{
    Outcome outcome;
    const std::size_t before = openDescriptorCount();
    open();
    try
    {
        call();
    }
    catch (const SystemException& e)
    {
        outcome.threw = true;
        outcome.text = e.toString();
        outcome.errorNumber = e.errorNumber();
    }
    outcome.closed = isClosed();
    outcome.descriptorsBack = openDescriptorCount() == before;
    return outcome;
}

Outcome tcpConnectFails(Quarn::Testing::TcpServer& server, const std::function<void(TcpClient&)>& connect)
{
    TcpClient client;
    return failOn(
        [&]
        {
            client.connect(s_loopback, server.port(), 1000, "", true);
            server.accept();
        },
        [&] { connect(client); }, [&] { return client.isClosed() && client.handle() == -1; });
}

Outcome joinFails(MulticastClientWording::Enum wording, const std::string& group, const std::vector<std::string>& interfaces)
{
    MulticastClient client(MulticastJoinOptions::BindToGroupAddress, wording);
    return failOn([&] { client.join(s_group, s_groupPort, s_loopback); },
        [&] { client.join(group, s_groupPort, interfaces); },
        [&] { return !client.joined() && client.handle() == -1 && client.interfaces().empty(); });
}

// The texts the resolver gives for a name it cannot resolve; which one
// depends on the host's name service.
bool isResolverReason(const std::string& reason)
{
    for (const int code : {EAI_NONAME, EAI_AGAIN, EAI_FAIL, EAI_NODATA, EAI_ADDRFAMILY})
    {
        if (reason == ::gai_strerror(code))
            return true;
    }
    return false;
}

TEST(UnresolvedNamesNetworkTest, ClientsNameTheNameAndTheResolversReason)
{
    Quarn::Testing::TcpServer server;
    Quarn::Testing::UdpPeer peer;
    const std::string port = std::to_string(server.port());
    struct Case
    {
        const char* client;
        // The operation's own text for the name, and the kind of name.
        std::function<std::string(const std::string&)> failure;
        const char* what;
        // An empty name means something else to this call.
        bool emptyIsAName;
        std::function<Outcome(const std::string&)> run;
    };
    std::vector<Case> cases = {
        {"TcpClient host", [&](const std::string& name) { return "Cannot connect to " + name + " on port " + port; },
            "host", true,
            [&](const std::string& name)
            {
                return tcpConnectFails(
                    server, [&](TcpClient& client) { client.connect(name, server.port(), 1000, "", true); });
            }},
        {"UnicastClient", [](const std::string&) { return std::string("Can not open udp connection"); }, "host", true,
            [&](const std::string& name)
            {
                UnicastClient client;
                return failOn([&] { client.open(s_loopback, peer.port()); }, [&] { client.open(name, peer.port()); },
                    [&]
                    {
                        const unsigned char byte = 0;
                        bool sendRefused = false;
                        try
                        {
                            client.send(&byte, 1);
                        }
                        catch (const SystemException&)
                        {
                            sendRefused = true;
                        }
                        return client.handle() == -1 && sendRefused;
                    });
            }},
    };
    // Both wordings carry the resolver's part.
    for (const auto wording : {MulticastClientWording::Ice, MulticastClientWording::Cme})
    {
        const bool ice = wording == MulticastClientWording::Ice;
        cases.push_back({ice ? "MulticastClient group, ICE wording" : "MulticastClient group, CME wording",
            [=](const std::string& name)
            { return Quarn::Networking::detail::joinFailedText(wording, name, s_groupPort, s_loopback); },
            "group", true, [=](const std::string& name) { return joinFails(wording, name, {s_loopback}); }});
    }
    const std::string systemPart = " : " + SystemException("", EHOSTUNREACH).toString();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.client);
        for (const std::string name : {"", "no.such.host.invalid", "999.1.1.1", "eth99"})
        {
            if (name.empty() && !c.emptyIsAName)
                continue;
            SCOPED_TRACE("'" + name + "'");
            const Outcome outcome = c.run(name);
            ASSERT_TRUE(outcome.threw);
            EXPECT_EQ(outcome.errorNumber, EHOSTUNREACH);
            const std::string lead = c.failure(name) + " : Cannot resolve " + c.what + " '" + name + "': ";
            ASSERT_GT(outcome.text.size(), lead.size() + systemPart.size()) << outcome.text;
            EXPECT_EQ(outcome.text.substr(0, lead.size()), lead);
            EXPECT_EQ(outcome.text.substr(outcome.text.size() - systemPart.size()), systemPart);
            const std::string reason
                = outcome.text.substr(lead.size(), outcome.text.size() - lead.size() - systemPart.size());
            EXPECT_TRUE(isResolverReason(reason)) << outcome.text;
            EXPECT_TRUE(outcome.closed);
            EXPECT_TRUE(outcome.descriptorsBack);
        }
    }
}

// Interface settings are interface names or addresses: a name is looked up
// among the host's interfaces and never goes to the resolver, so a name no
// interface has reads as such, at once, whatever the name service does.
TEST(UnresolvedNamesNetworkTest, InterfaceNamesAreLookedUpAsInterfaces)
{
    Quarn::Testing::TcpServer server;
    struct Case
    {
        const char* client;
        // The operation's own text for the interface.
        std::function<std::string(const std::string&)> failure;
        std::function<Outcome(const std::string&)> run;
        // Joins or connects on the interface; true when it worked.
        std::function<bool(const std::string&)> works;
    };
    std::vector<Case> cases = {
        {"TcpClient local interface",
            [](const std::string& name) { return "Cannot set the local network interface to " + name; },
            [&](const std::string& name)
            {
                return tcpConnectFails(
                    server, [&](TcpClient& client) { client.connect(s_loopback, server.port(), 1000, name, true); });
            },
            [&](const std::string& name)
            {
                TcpClient client;
                client.connect(s_loopback, server.port(), 1000, name, true);
                server.accept();
                return !client.isClosed();
            }},
    };
    for (const auto wording : {MulticastClientWording::Ice, MulticastClientWording::Cme})
    {
        // The membership made on the first interface is left again.
        cases.push_back({wording == MulticastClientWording::Ice ? "MulticastClient interface, ICE wording"
                                                                : "MulticastClient interface, CME wording",
            [=](const std::string& name)
            { return Quarn::Networking::detail::joinFailedText(wording, s_group, s_groupPort, name); },
            [=](const std::string& name) { return joinFails(wording, s_group, {s_loopback, name}); },
            [=](const std::string& name)
            {
                MulticastClient client(MulticastJoinOptions::BindToGroupAddress, wording);
                client.join(s_group, s_groupPort, name);
                return client.joined() && client.interfaces() == std::vector<std::string> {name};
            }});
    }
    struct Name
    {
        std::string name;
        // What follows "Network interface '<name>' ", and the errno.
        const char* fault;
        int errorNumber;
    };
    const Name names[] = {
        {"eth7", "does not exist", ENODEV},
        {"no.such.host.invalid", "does not exist", ENODEV},
        {"999.1.1.1", "does not exist", ENODEV},
        {"a-name-longer-than-any-interface", "does not exist", ENODEV},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.client);
        for (const Name& n : names)
        {
            SCOPED_TRACE("'" + n.name + "'");
            const Outcome outcome = c.run(n.name);
            ASSERT_TRUE(outcome.threw);
            EXPECT_EQ(c.failure(n.name) + " : Network interface '" + n.name + "' " + n.fault + " : "
                    + SystemException("", n.errorNumber).toString(),
                outcome.text);
            EXPECT_EQ(n.errorNumber, outcome.errorNumber);
            EXPECT_TRUE(outcome.closed);
            EXPECT_TRUE(outcome.descriptorsBack);
        }
        // A dotted address and the name of the loopback interface work.
        for (const std::string& name : {s_loopback, std::string("lo")})
        {
            SCOPED_TRACE("'" + name + "'");
            EXPECT_TRUE(c.works(name));
        }
    }
}

}
