// A fake exchange on loopback for the handler's end-to-end tests: the TCP
// definitions server (FakeImpactServer) and the multicast publishers of two
// groups, with the connectivity file that describes them.
//
//   group "Alpha" (market type 4, futures): full order depth, 239.255.41.1/2
//   group "Beta"  (market type 5, futures): price levels,     239.255.41.3/4
//                                           full order depth, 239.255.41.5/6
//   group "Gamma" (market type 6): top of book only, never published; its
//                                  top10pl (empty live port) and implied
//                                  fullOrderDepth (empty snapshot ip) are
//                                  given but unusable
//
// Market 100 belongs to type 4, market 200 to type 5. Each session start
// takes one connection script; definitions() builds the script of a session
// that succeeds, failedLogin() one that fails.
//
// Thread safety: the publishers are used from the test's thread.
#pragma once

#include "ice/handler/tests/support/FakeImpactServer.h"
#include "ice/handler/tests/support/ImpactReplies.h"

#include "ice/feeds/tests/support/FeedClientRig.h"

#include "ice/settings/HandlerSettings.h"

#include "tests/support/LoopbackSockets.h"
#include "tests/support/TempDirectory.h"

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

struct FakeFeeds
{
    const char* liveGroup;
    int livePort;
    const char* snapshotGroup;
    int snapshotPort;
};

constexpr FakeFeeds s_alphaFeeds {"239.255.41.1", 24101, "239.255.41.2", 24102};
constexpr FakeFeeds s_betaFeeds {"239.255.41.3", 24103, "239.255.41.4", 24104};
constexpr FakeFeeds s_gammaFeeds {"239.255.41.7", 24107, "239.255.41.8", 24108};
// Beta's full-order-depth feeds.
constexpr FakeFeeds s_betaOrderFeeds {"239.255.41.5", 24105, "239.255.41.6", 24106};

// A session that logs in and receives the definition of market 100 (type 4)
// and, when asked for, of market 200 (type 5).
inline FakeImpactServer::ConnectionScript definitions(bool withBeta = true)
{
    FakeImpactServer::ConnectionScript script {
        {loginResponse('0', "Welcome", "4,5")}, {futuresProduct(100, '2', 1, 1)}};
    if (withBeta)
        script.push_back({futuresProduct(200, '2', 1, 1)});
    return script;
}

// A session refused at login.
inline FakeImpactServer::ConnectionScript failedLogin()
{
    return {{loginResponse('1', "Invalid password", ""), true}};
}

class FakeExchange
{
public:
    explicit FakeExchange(std::vector<FakeImpactServer::ConnectionScript> sessions)
        : server_(std::move(sessions))
    {
        directory_.writeFile("connectivity.xml", connectivityText(server_.port()));
    }

    // Settings of a live handler at DEBUG logging into the temporary
    // directory, without snapshot attempts unless asked for.
    HandlerSettings settings(int snapshotAttempts = 0) const
    {
        HandlerSettings settings;
        settings.connectivityConfiguration = directory_ / "connectivity.xml";
        settings.logDirectory = directory_.path() + "/logs";
        settings.logLevel = LogLevels::Debug;
        settings.networkInterface = "lo";
        settings.snapshotRecoveryOptions.maximumNumberOfSnaphotRecoveryAttempts = snapshotAttempts;
        settings.snapshotRecoveryOptions.snapshotRecoveryTimeoutInMilliseconds = 10000;
        return settings;
    }

    void publish(const FakeFeeds& feeds, bool snapshot, const Packet& packet)
    {
        sender_.send(snapshot ? feeds.snapshotGroup : feeds.liveGroup, snapshot ? feeds.snapshotPort : feeds.livePort,
            packet.bytes());
    }

    // Any bytes as one datagram of the feed, through the same socket as the
    // packets (so that it comes between them in the order sent).
    void publishBytes(const FakeFeeds& feeds, bool snapshot, const std::string& bytes)
    {
        sender_.send(snapshot ? feeds.snapshotGroup : feeds.liveGroup, snapshot ? feeds.snapshotPort : feeds.livePort,
            bytes);
    }

    FakeImpactServer& server() noexcept { return server_; }
    const Quarn::Testing::TempDirectory& directory() const noexcept { return directory_; }

    // Rewrites the connectivity file with a reconnect budget and wait.
    void setReconnects(int attempts, int waitSeconds)
    {
        directory_.writeFile("connectivity.xml", connectivityText(server_.port(), attempts, waitSeconds));
    }

private:
    static std::string feedsText(const char* node, const FakeFeeds& feeds)
    {
        return std::string("<") + node + "><live ip=\"" + feeds.liveGroup + "\" port=\"" + std::to_string(feeds.livePort)
            + "\"/><snapshot ip=\"" + feeds.snapshotGroup + "\" port=\"" + std::to_string(feeds.snapshotPort)
            + "\"/></" + node + ">";
    }

    static std::string connectivityText(int port, int attempts = 0, int waitSeconds = 0)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<connectivity><tcp><server name=\"fake\"><ip>127.0.0.1</ip>"
               "<port>"
            + std::to_string(port)
            + "</port><userName>trader</userName><password>s3cret</password><options>"
              "<getStripInfoMessages>N</getStripInfoMessages><strategyPreference>New</strategyPreference>"
              "</options></server><settings><reconnectTimeoutInSeconds>"
            + std::to_string(waitSeconds) + "</reconnectTimeoutInSeconds><maximumNumberOfReconnectAttempts>"
            + std::to_string(attempts)
            + "</maximumNumberOfReconnectAttempts></settings></tcp><allMarketTypes>"
              "<marketType code=\"4\" multicastGroup=\"Alpha\" tcpServer=\"fake\"/>"
              "<marketType code=\"5\" multicastGroup=\"Beta\" tcpServer=\"fake\"/>"
              "<marketType code=\"6\" multicastGroup=\"Gamma\" tcpServer=\"fake\"/>"
              "</allMarketTypes><multicast><group name=\"Alpha\">"
            + feedsText("fullOrderDepth", s_alphaFeeds) + "</group><group name=\"Beta\">"
            + feedsText("priceLevel", s_betaFeeds) + feedsText("fullOrderDepth", s_betaOrderFeeds) + "</group><group name=\"Gamma\">"
            + feedsText("topOfBook", s_gammaFeeds)
            + "<top10pl><live ip=\"239.255.41.9\" port=\"\"/><snapshot ip=\"239.255.41.10\" port=\"24110\"/></top10pl>"
              "<fullOrderDepth implied=\"true\"><live ip=\"239.255.41.11\" port=\"24111\"/>"
              "<snapshot ip=\"\" port=\"24112\"/></fullOrderDepth></group></multicast></connectivity>\n";
    }

    FakeImpactServer server_;
    Quarn::Testing::TempDirectory directory_;
    Quarn::Testing::MulticastSender sender_;
};

}
}
}
}
}
